/*
 * Helpers around the atomic writer: the name prefix its temporary files share, a sweep that
 * removes temporaries an interrupted write left, and a whole-file reader that reports failures as
 * FileError.
 */
#include "atomic_file.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "paths.h"

namespace vorlek {

std::string TemporaryPrefix(const std::filesystem::path& path) {
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
    std::string prefix(".");
    prefix += Utf8Of(path.filename());
    prefix += ".tmp-";
    return prefix;
}

void RemoveStaleTemporaries(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string prefix = TemporaryPrefix(path);
    // A folder that cannot be listed leaves ec set and the loop empty, so the sweep quietly does
    // nothing; for the path a/cfg.ini it removes the files a/.cfg.ini.tmp-*.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (Utf8Of(e.path().filename()).rfind(prefix, 0) == 0)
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
