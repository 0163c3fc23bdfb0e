/*
 * Linux defaults: D is $HOME/Downloads, or /tmp/Downloads when HOME is unset. The executable's
 * folder comes from /proc/self/exe, or is the working folder when that link cannot be read.
 */
#include <cstdlib>
#include <string>

#include "drives.h"

namespace vorlek::platform {

std::map<char, std::filesystem::path> SystemDriveRoots() {
    const char* home = std::getenv("HOME");
    return {{'D', std::filesystem::path(home ? home : "/tmp") / "Downloads"}};
}

bool SystemHasDriveLetters() { return false; }

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::string ExecutableName(const std::string& program) { return program; }

}  // namespace vorlek::platform
