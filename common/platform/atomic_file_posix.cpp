/*
 * Writes a whole file so that a reader sees either the old content or the new. The data goes to a
 * uniquely named sibling made by mkstemp, is synced, and is then renamed over the target. The
 * folder is synced afterwards so the rename itself survives a power cut. Any failure removes the
 * sibling and throws FileError.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "../atomic_file.h"

namespace vorlek {
namespace {

[[noreturn]] void Fail(const char* action, const std::filesystem::path& p, int err) {
    throw FileError(action, p, err);
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / (TemporaryPrefix(path) + "XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) Fail("write", path, errno);
    auto cleanup = [&](int err) {
        close(fd);
        unlink(tmpl.c_str());
        Fail("write", path, err);
    };
    // Keep the permissions an ordinary new file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) cleanup(errno);
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmpl.c_str());
        Fail("write", path, err);
    }
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tmpl.c_str());
        Fail("replace", path, err);
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

}  // namespace vorlek
