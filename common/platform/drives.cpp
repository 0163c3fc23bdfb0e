/*
 * Parses the setting into letter roots. Only an empty setting falls back to the system's drives,
 * so a setting with no valid item maps nothing.
 */
#include "drives.h"

#include <cctype>

#include "../paths.h"
#include "../settings.h"

namespace vorlek::platform {

Drives::Drives(const std::string& map) {
    size_t i = 0;
    // The `<=` lets the item after the last ';' be read before i passes the end; "D=/a;" yields
    // "D=/a" and then an empty item that is skipped.
    while (i <= map.size()) {
        size_t j = map.find(';', i);
        if (j == std::string::npos) j = map.size();
        std::string item = map.substr(i, j - i);
        // Letters A to C, other characters and a bare "D=" are skipped; a repeated letter keeps
        // its last root.
        if (item.size() > 2 && item[1] == '=') {
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
            if (letter >= 'D' && letter <= 'Z') roots_[letter] = PathFromUtf8(item.substr(2));
        }
        i = j + 1;
    }
    if (map.empty()) roots_ = SystemDriveRoots();
}

Drives Drives::FromSettings() { return Drives(settings::Drives()); }

bool Drives::Exists(char letter) const {
    auto root = Root(letter);
    std::error_code ec;
    return root && std::filesystem::is_directory(*root, ec);
}

std::optional<std::filesystem::path> Drives::Root(char letter) const {
    auto it = roots_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    if (it == roots_.end()) return std::nullopt;
    return it->second;
}

}  // namespace vorlek::platform
