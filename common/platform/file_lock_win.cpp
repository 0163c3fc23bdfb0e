#include <windows.h>

#include <string>
#include <thread>

#include "../file_error.h"
#include "file_lock.h"

namespace vorlek::platform {

// The lock file is never written: a read-only one (left by a run under another account, or
// marked so) still takes the lock, where refusing it would leave the record unkept for good.
FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        h = ::CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw FileError("lock", path, "error " + std::to_string(::GetLastError()));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        OVERLAPPED at{};
        if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            break;
        const DWORD err = ::GetLastError();
        if (err != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
            ::CloseHandle(h);
            throw FileError("lock", path,
                            err == ERROR_LOCK_VIOLATION ? std::string("another program holds it")
                                                        : "error " + std::to_string(err));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handle_ = h;
}

FileLock::~FileLock() {
    OVERLAPPED at{};
    ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
    ::CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace vorlek::platform
