#include "u_copyfilethread.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "file_error.h"
#include "paths.h"

namespace vorlek::update {
namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    int get() const { return fd_; }
    int Close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

[[noreturn]] void ThrowIoError(const char* action, const std::filesystem::path& p, int err) {
    throw FileError(action, p, err);
}

// Exclusive sharing as close as Linux allows: an advisory lock that every cooperating opener
// (our own programs, other updaters) honours.
void LockExclusive(const Fd& fd, const std::filesystem::path& p) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        ThrowIoError("lock", p, errno == EWOULDBLOCK ? EBUSY : errno);
}

void ReadExactly(int fd, char* buf, size_t n, const std::filesystem::path& p) {
    while (n > 0) {
        ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) ThrowIoError("read", p, r == 0 ? EIO : errno);
        buf += r;
        n -= static_cast<size_t>(r);
    }
}

void WriteExactly(int fd, const char* buf, size_t n, const std::filesystem::path& p) {
    while (n > 0) {
        ssize_t w = ::write(fd, buf, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ThrowIoError("write", p, w == 0 ? ENOSPC : errno);
        buf += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

TCopyFileThread::TCopyFileThread(const StringList& downDirs, const StringList& copyDirs,
                                 const StringList& fileNames)
    : FDownDirs(downDirs), FCopyDirs(copyDirs), FFileNames(fileNames) {}

void TCopyFileThread::Execute() {
    for (size_t i = 0; i < FDownDirs.size(); ++i) {
        try {
            CopyOne(i);
        } catch (const std::exception& e) {
            Fail(e.what());
            return;  // parks; FIndex and FPercent never show the last entry at 100
        }
    }
}

void TCopyFileThread::CopyOne(size_t i) {
    const std::filesystem::path src = NativePath(FDownDirs[i]) / FFileNames[i];
    const std::filesystem::path dir = NativePath(FCopyDirs[i]);
    const std::filesystem::path dst = dir / FFileNames[i];
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) ThrowIoError("open", src, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) ThrowIoError("open", src, errno);
    if (!S_ISREG(st.st_mode)) ThrowIoError("copy", src, EISDIR);
    LockExclusive(in, src);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec) && !std::filesystem::create_directory(dir, ec))
        throw FileError("create folder", dir, ec.message());
    // A new file may be a program of the release, so it is made executable; an existing file
    // keeps its mode. The destination is truncated below: when it is the source itself, that
    // would destroy the file, so the same file is refused first (it is held open, as on Windows).
    if (std::filesystem::equivalent(src, dst, ec)) ThrowIoError("create", dst, EBUSY);
    // Truncated only once it is ours: a file another program holds keeps its content.
    Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
    if (out.get() < 0) ThrowIoError("create", dst, errno);
    LockExclusive(out, dst);
    const int64_t size = st.st_size;
    if (::ftruncate(out.get(), 0) != 0 || ::ftruncate(out.get(), size) != 0)
        ThrowIoError("set the length of", dst, errno);
    int64_t chunk = size / 100;
    if (chunk == 0) chunk = size;
    std::vector<char> buffer(
        static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(chunk, 1), kMaxBuffer)));
    const auto index = static_cast<int32_t>(i);
    progress_.Store(index, 0);
    int64_t remaining = size;
    while (remaining > 0) {
        int64_t count = std::min(chunk, remaining);
        for (int64_t done = 0; done < count;) {
            size_t piece = static_cast<size_t>(
                std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size())));
            ReadExactly(in.get(), buffer.data(), piece, src);
            WriteExactly(out.get(), buffer.data(), piece, dst);
            done += static_cast<int64_t>(piece);
        }
        progress_.Store(
            index, static_cast<int32_t>(100.0 * (1.0 - static_cast<double>(remaining) / size)));
        remaining -= count;
    }
    if (out.Close() != 0) ThrowIoError("write", dst, errno);
    in.Close();
    progress_.Store(index, 100);
}

}  // namespace vorlek::update
