#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "../file_error.h"
#include "file_lock.h"

namespace vorlek::platform {

// flock, not fcntl: its lock belongs to the open file, so two threads of one process exclude
// each other as two processes do.
// The lock file is never written: one this user may only read (left by a run under another
// account) still takes the lock, where refusing it would leave the record unkept for good.
FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("lock", path, errno);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            throw FileError("lock", path,
                            err == EWOULDBLOCK ? "another program holds it" : std::strerror(err));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
}

FileLock::~FileLock() {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle_));
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

}  // namespace vorlek::platform
