#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "../updater_lock.h"

namespace vorlek {

std::unique_ptr<UpdaterLock> UpdaterLock::TryTake(const std::filesystem::path& programDir) {
    const std::filesystem::path file = programDir / "update.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<UpdaterLock>(new UpdaterLock(file, fd));
}

bool UpdaterLock::HeldElsewhere(const std::filesystem::path& programDir) {
    int fd = ::open((programDir / "update.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // no updater ever made it, or it has gone
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

UpdaterLock::~UpdaterLock() {
    ::unlink(file_.c_str());
    ::close(static_cast<int>(handle_));
}

}  // namespace vorlek
