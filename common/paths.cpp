#include "paths.h"

#include <algorithm>

namespace vorlek {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    std::u8string text(utf8.begin(), utf8.end());
    return std::filesystem::path(text);
}

std::string Utf8Of(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path NativePath(const std::string& windowsStyle) {
    std::string s = windowsStyle;
    std::replace(s.begin(), s.end(), '\\', '/');
    return PathFromUtf8(s);
}

bool StaysInside(const std::filesystem::path& base, const std::filesystem::path& path,
                 bool allowBase) {
    for (const auto& part : path)
        if (part == "..") return false;  // never climb, even when the result would land inside
    auto b = base.lexically_normal();
    auto p = path.lexically_normal();
    auto bi = b.begin(), pi = p.begin();
    for (; bi != b.end(); ++bi, ++pi) {
        if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator of base
        if (pi == p.end() || *bi != *pi) return false;
    }
    bool below = false;
    for (; pi != p.end(); ++pi) {
        if (pi->empty()) continue;
        // Native text, so that a Chinese name is never pushed through a code page. A drive or
        // stream (':') is refused, and so is a name ending in a dot or a space: Windows drops
        // those, so ".. " would climb there.
        const auto& name = pi->native();
        if (name.find(':') != name.npos || name.back() == '.' || name.back() == ' ') return false;
        below = true;
    }
    return below || allowBase;
}

}  // namespace vorlek
