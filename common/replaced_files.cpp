#include "replaced_files.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

#include "paths.h"

namespace vorlek {
namespace {

constexpr const char* kMarker = ".replaced-";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsSetAside(const std::filesystem::path& file) {
    std::string name = Utf8Of(file.filename());
    size_t at = name.rfind(kMarker);
    if (at == std::string::npos) return false;
    std::string number = name.substr(at + std::char_traits<char>::length(kMarker));
    return !number.empty() && std::all_of(number.begin(), number.end(), [](unsigned char c) {
        return std::isdigit(c);
    }) && IsProgramFile(PathFromUtf8(name.substr(0, at)));
}

}  // namespace

bool IsProgramFile(const std::filesystem::path& file) {
    std::string ext = Lower(Utf8Of(file.extension()));
    return ext == ".exe" || ext == ".dll";
}

std::filesystem::path SetAsideName(const std::filesystem::path& file) {
    std::error_code ec;
    for (int n = 1;; ++n) {
        std::filesystem::path candidate = file;
        candidate += kMarker + std::to_string(n);
        // When the check itself fails, the rename that follows reports the cause.
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

void RemoveSetAsideFiles(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        try {
            if (it->is_regular_file(ignored) && IsSetAside(it->path()))
                std::filesystem::remove(it->path(), ignored);
        } catch (const std::exception&) {
            // A name that is no valid text (NTFS allows lone surrogates) was never set aside
            // by us; it must not stop the program at its start.
        }
    }
}

}  // namespace vorlek
