#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlek {
namespace {

std::string TempPrefix(const std::filesystem::path& path) {
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
    std::string prefix(".");
    prefix += path.filename().string();
    prefix += ".tmp-";
    return prefix;
}

[[noreturn]] void Fail(const char* action, const std::filesystem::path& p, int err) {
    throw FileError(action, p, err);
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / (TempPrefix(path) + "XXXXXX")).string();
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

void RemoveStaleTemporaries(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string prefix = TempPrefix(path);
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            std::filesystem::remove(e.path(), ec);
    }
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw FileError("read", path, "it is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError("open", path, errno);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw FileError("read", path, errno);
    return ss.str();
}

}  // namespace vorlek
