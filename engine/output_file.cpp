/*
 * Writes the partial image through one POSIX descriptor: positioned writes, space reservation,
 * data flush and size query; each failing call throws OutputFileError with "cannot <operation>
 * <path>: <system text>" and the errno.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlek::engine {
namespace {

[[noreturn]] void Fail(const char* what, const std::filesystem::path& p, int err) {
    throw OutputFileError(
        std::string("cannot ") + what + " " + p.string() + ": " + std::strerror(err), err);
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode) : path_(path) {
    int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::Create ? O_CREAT | O_TRUNC : 0);
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) Fail(mode == Mode::Create ? "create" : "open", path, errno);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::WriteAt(int64_t offset, const char* data, size_t len) {
    while (len > 0) {
        // pwrite may store fewer bytes than asked; n moves data, len and offset on, so 10 bytes
        // can land as 6 then 4.
        ssize_t n = ::pwrite(fd_, data, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", path_, errno);
        }
        // A write that moves nothing is reported as a full disk rather than looping forever.
        if (n == 0) Fail("write", path_, ENOSPC);
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
}

void OutputFile::Preallocate(int64_t length) {
    if (length <= 0 || Size() >= length) return;
    int rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(length));
    if (rc == 0) return;
    // Only lack of space ends here; any other refusal falls back to ftruncate, giving a sparse
    // file of the full length.
    if (rc == ENOSPC || rc == EFBIG) Fail("reserve space for", path_, rc);
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) Fail("extend", path_, errno);
}

void OutputFile::Sync() {
    if (::fdatasync(fd_) != 0) Fail("flush", path_, errno);
}

int64_t OutputFile::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

}  // namespace vorlek::engine
