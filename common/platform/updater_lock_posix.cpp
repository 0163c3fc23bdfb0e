#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../updater_lock.h"

namespace vorlek {

std::unique_ptr<UpdaterLock> UpdaterLock::TryTake(const std::filesystem::path& programDir) {
    const std::filesystem::path file = programDir / "update.lock";
    // The holder removes the file before it closes it, so a lock won on a file that has just
    // been removed is no lock: whoever opens the name next makes a new file and locks that too.
    // The lock counts only when it is on the file the name still gives; a few tries are plenty,
    // since each lost race means another updater came and went.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return std::unique_ptr<UpdaterLock>(new UpdaterLock(file, fd));
        ::close(fd);
    }
    return nullptr;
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
