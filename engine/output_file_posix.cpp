// The partial image on POSIX: positioned writes, fallocate, fdatasync, and a link count check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "output_file.h"

namespace vorlek::engine {
namespace {

// The message reads "cannot <operation> <path>: <strerror text>"; error() keeps err so callers can
// test ENOSPC or EFBIG.
[[noreturn]] void Fail(const char* what, const std::filesystem::path& p, int err) {
    throw OutputFileError(
        std::string("cannot ") + what + " " + p.string() + ": " + std::strerror(err), err);
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// With SIGXFSZ ignored, a pwrite past the process file-size limit fails with EFBIG, which WriteAt
// throws as "File too large".
void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode) : path_(path) {
    // O_RDWR because ReadAt reads done bytes back; O_TRUNC empties an existing file only under
    // Create.
    int flags = O_RDWR | O_CLOEXEC | (mode == Mode::Create ? O_CREAT | O_TRUNC : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) Fail(mode == Mode::Create ? "create" : "open", path, errno);
    handle_ = fd;
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(Fd(handle_));
}

void OutputFile::WriteAt(int64_t offset, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::pwrite(Fd(handle_), data, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", path_, errno);
        }
        // Zero bytes with no error would loop forever; it is reported as a full disk.
        if (n == 0) Fail("write", path_, ENOSPC);
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
}

size_t OutputFile::ReadAt(int64_t offset, char* out, size_t len) const {
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(Fd(handle_), out + done, len - done, static_cast<off_t>(offset) + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read", path_, errno);
        }
        // End of file stops the loop: 4096 bytes asked 1000 bytes before the end returns 1000.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void OutputFile::Preallocate(int64_t length) {
    if (length <= 0 || Size() >= length) return;
    int rc = ::posix_fallocate(Fd(handle_), 0, static_cast<off_t>(length));
    if (rc == 0) return;
    // Only lack of space ends here; any other refusal falls back to ftruncate, a sparse file of
    // the full length.
    if (rc == ENOSPC || rc == EFBIG) Fail("reserve space for", path_, rc);
    if (::ftruncate(Fd(handle_), static_cast<off_t>(length)) != 0) Fail("extend", path_, errno);
}

void OutputFile::Truncate(int64_t length) {
    if (::ftruncate(Fd(handle_), static_cast<off_t>(length)) != 0) Fail("truncate", path_, errno);
}

void OutputFile::Sync() {
    if (::fdatasync(Fd(handle_)) != 0) Fail("flush", path_, errno);
}

int64_t OutputFile::Size() const {
    struct stat st {};
    if (::fstat(Fd(handle_), &st) != 0) return -1;
    return st.st_size;
}

bool OutputFile::CanOpenAnother() const {
    // Duplicating the image's descriptor probes for a free slot; the copy is closed at once.
    const int fd = ::fcntl(Fd(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) ::close(fd);
    // Only EMFILE or ENFILE count as the limit being reached; any other dup failure answers true.
    return fd >= 0 || (errno != EMFILE && errno != ENFILE);
}

void OutputFile::CheckInPlace() const {
    struct stat open {
    }, named{};
    if (::fstat(Fd(handle_), &open) != 0) Fail("check", path_, errno);
    // Gone when the open file has no links left (deleted), the path no longer resolves, or it
    // resolves to another device and inode (replaced).
    const bool gone = open.st_nlink == 0 || ::stat(path_.c_str(), &named) != 0 ||
                      named.st_dev != open.st_dev || named.st_ino != open.st_ino;
    if (gone)
        throw OutputFileError(
            "the file " + path_.string() + " was removed or replaced during the download", ENOENT);
}

}  // namespace vorlek::engine
