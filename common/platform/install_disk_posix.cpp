/*
 * POSIX file access for the install work. Every call opens its own descriptor, held by Fd so it
 * closes on any exit. Each failure throws FileError with the action, the path and errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../file_error.h"
#include "../install_disk.h"

namespace vorlek {
namespace {

[[noreturn]] void Fail(const char* action, const std::filesystem::path& p, int err) {
    throw FileError(action, p, err);
}

// Owns one descriptor and closes it unless it is negative; release hands it back so its close can
// be checked.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

class PosixInstallDisk : public InstallDisk {
  public:
    bool Exists(const std::filesystem::path& file) override {
        struct stat st {};
        // Uses lstat, so a symbolic link counts as present even when what it points to is missing.
        return ::lstat(file.c_str(), &st) == 0;
    }

    std::optional<std::string> Read(const std::filesystem::path& file, size_t max) override {
        // Without waiting: a pipe in the file's place would hold the start that reads it until
        // someone writes, and only a regular file is read.
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            // A missing file is the one failure read as "no file"; any other open error throws.
            if (errno == ENOENT) return std::nullopt;
            Fail("open", file, errno);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) Fail("read", file, errno);
        // Anything but a regular file, a folder or a device included, fails with EINVAL.
        if (!S_ISREG(st.st_mode)) Fail("read", file, EINVAL);
        std::string bytes;
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail("read", file, errno);
            if (n == 0) return bytes;
            // Checked before appending, so the text never exceeds max. With max 10, reads of 8 and
            // 4 bytes fail at 12, while a file of exactly 10 bytes is returned.
            if (bytes.size() + static_cast<size_t>(n) > max) Fail("read", file, EFBIG);
            bytes.append(buffer, static_cast<size_t>(n));
        }
    }

    void Write(const std::filesystem::path& file, std::string_view bytes) override {
        Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0) Fail("create", file, errno);
        while (!bytes.empty()) {
            ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes is taken as a full disk, so the loop cannot spin.
            if (n <= 0) Fail("write", file, n == 0 ? ENOSPC : errno);
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        // Released first so Fd does not close it again; a failed close, which can carry a delayed
        // write error, is reported.
        if (::close(fd.release()) != 0) Fail("write", file, errno);
    }

    void SyncFile(const std::filesystem::path& file) override {
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0) Fail("sync", file, errno);
    }

    void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) Fail("rename", from, errno);
    }

    void Remove(const std::filesystem::path& file) override {
        // A file already gone counts as removed.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) Fail("remove", file, errno);
    }

    void SyncFolder(const std::filesystem::path& folder) override {
        Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0) Fail("sync", folder, errno);
    }
};

}  // namespace

InstallDisk& SystemInstallDisk() {
    static PosixInstallDisk disk;
    return disk;
}

}  // namespace vorlek
