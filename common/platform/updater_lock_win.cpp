#include <windows.h>

#include "../updater_lock.h"

namespace vorlek {

// Share mode 0: no other open succeeds while the lock is held; the system removes the file
// when the handle closes, also when the process is killed.
std::unique_ptr<UpdaterLock> UpdaterLock::TryTake(const std::filesystem::path& programDir) {
    const std::filesystem::path file = programDir / "update.lock";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<UpdaterLock>(new UpdaterLock(file, reinterpret_cast<intptr_t>(h)));
}

bool UpdaterLock::HeldElsewhere(const std::filesystem::path& programDir) {
    HANDLE h = CreateFileW((programDir / "update.lock").c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

UpdaterLock::~UpdaterLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace vorlek
