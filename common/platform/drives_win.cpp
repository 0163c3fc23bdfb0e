/*
 * Windows defaults: the real drives D to Z as roots such as "E:\", and the executable's folder
 * taken from its module path.
 */
#include <windows.h>

#include <string>

#include "drives.h"

namespace vorlek::platform {

std::map<char, std::filesystem::path> SystemDriveRoots() {
    std::map<char, std::filesystem::path> roots;
    DWORD mask = GetLogicalDrives();
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        // Bit 0 of the mask is A, so D is bit 3.
        if (mask & (1u << (letter - 'A'))) roots[letter] = std::string(1, letter) + ":\\";
    }
    return roots;
}

bool SystemHasDriveLetters() { return true; }

std::filesystem::path ExecutableDir() {
    // Grows the buffer until the whole path fits: program folders may be long.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::filesystem::current_path();
        // A path that fills the buffer may have been cut short, so only a shorter result is taken;
        // otherwise the buffer doubles, 260 to 520 and on.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableName(const std::string& program) { return program + ".exe"; }

}  // namespace vorlek::platform
