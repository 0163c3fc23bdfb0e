#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "copy_file_io.h"
#include "file_error.h"

namespace vorlek::update {
namespace {

[[noreturn]] void ThrowIoError(const char* action, const std::filesystem::path& p, int err) {
    throw FileError(action, p, err);
}

// Exclusive sharing as close as Linux allows: an advisory lock that every cooperating opener
// (our own programs, other updaters) honours.
void LockExclusive(int fd, const std::filesystem::path& p) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        ThrowIoError("lock", p, err);
    }
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

void CloseFd(intptr_t& handle) {
    if (handle >= 0) ::close(Fd(handle));
    handle = -1;
}

}  // namespace

ExclusiveSource::ExclusiveSource(const std::filesystem::path& path) : path_(path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowIoError("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        ThrowIoError(err == EISDIR ? "copy" : "open", path, err);
    }
    LockExclusive(fd, path);
    handle_ = fd;
    size_ = st.st_size;
}

ExclusiveSource::~ExclusiveSource() { CloseFd(handle_); }

void ExclusiveSource::ReadExactly(char* buffer, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(Fd(handle_), buffer, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) ThrowIoError("read", path_, r == 0 ? EIO : errno);
        buffer += r;
        n -= static_cast<size_t>(r);
    }
}

void ExclusiveSource::Close() { CloseFd(handle_); }

// A new file may be a program of the release, so it is made executable; an existing file keeps
// its mode. It is truncated only once it is ours: a file another program holds keeps its content.
ExclusiveDestination::ExclusiveDestination(const std::filesystem::path& path) : path_(path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    if (fd < 0) ThrowIoError("create", path, errno);
    LockExclusive(fd, path);
    handle_ = fd;
    if (::ftruncate(fd, 0) != 0) ThrowIoError("truncate", path, errno);
}

ExclusiveDestination::~ExclusiveDestination() { CloseFd(handle_); }

// A running program's file is written in place here; nothing is ever set aside.
void ExclusiveDestination::RestoreSetAside() {}

void ExclusiveDestination::SetLength(int64_t length) {
    if (::ftruncate(Fd(handle_), static_cast<off_t>(length)) != 0)
        ThrowIoError("set the length of", path_, errno);
}

void ExclusiveDestination::WriteExactly(const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(Fd(handle_), data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ThrowIoError("write", path_, w == 0 ? ENOSPC : errno);
        data += w;
        n -= static_cast<size_t>(w);
    }
}

void ExclusiveDestination::Sync() {
    if (::fsync(Fd(handle_)) != 0) ThrowIoError("write", path_, errno);
}

void ExclusiveDestination::Close() {
    int fd = Fd(handle_);
    handle_ = -1;
    if (::close(fd) != 0) ThrowIoError("write", path_, errno);
}

}  // namespace vorlek::update
