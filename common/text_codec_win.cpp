// The text codec on Windows: code page 936 through the system's own conversion tables, where
// Linux uses iconv. INI files are GBK here too: that is the system code page of the Chinese
// Windows the tool is made for, and the files then read the same on any machine.
#include <windows.h>

#include "platform/utf16_win.h"
#include "text_codec.h"

namespace vorlek::text {
namespace {

constexpr UINT kGbk = 936;
constexpr wchar_t kReplacement = 0xFFFD;

bool Decode(std::string_view bytes, std::wstring& out) {
    int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, bytes.data(),
                                static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return false;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        out.data() + at, n);
    return true;
}

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    std::wstring wide;
    if (gbk.empty() || Decode(gbk, wide)) return platform::Utf16ToUtf8(wide);
    // Something does not decode: go character by character, so that each bad byte alone
    // becomes U+FFFD and the text around it survives.
    wide.clear();
    size_t i = 0;
    while (i < gbk.size()) {
        size_t len = IsLeadByte(static_cast<unsigned char>(gbk[i])) ? 2 : 1;
        if (i + len <= gbk.size() && Decode(gbk.substr(i, len), wide)) {
            i += len;
        } else {
            wide.push_back(kReplacement);
            ++i;
        }
    }
    return platform::Utf16ToUtf8(wide);
}

std::string Utf8ToGbk(std::string_view utf8) {
    std::wstring wide = platform::Utf8ToUtf16(utf8);
    if (wide.empty()) return {};
    // U+FFFD (from malformed UTF-8) and characters GBK lacks both become the default '?'.
    int n = WideCharToMultiByte(kGbk, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                "?", nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(kGbk, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, "?",
                        nullptr);
    return out;
}

std::string SystemToUtf8(std::string_view text) { return GbkToUtf8(text); }

std::string Utf8ToSystem(std::string_view utf8) { return Utf8ToGbk(utf8); }

}  // namespace vorlek::text
