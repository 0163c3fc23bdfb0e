/*
 * Builds FileError's message, "cannot <action> <path>" followed by ": <reason>" when there is one,
 * such as "cannot read a/b: it is a folder".
 */
#include "file_error.h"

#include <cstring>

#include "paths.h"

namespace vorlek {

std::string CannotMessage(std::string_view action, const std::filesystem::path& path,
                          std::string_view reason) {
    std::string m("cannot ");
    m += action;
    m += ' ';
    m += Utf8Of(path);
    if (!reason.empty()) {
        m += ": ";
        m += reason;
    }
    return m;
}

FileError::FileError(std::string_view action, const std::filesystem::path& path,
                     std::string_view reason)
    : std::runtime_error(CannotMessage(action, path, reason)) {}

FileError::FileError(std::string_view action, const std::filesystem::path& path, int err)
    : FileError(action, path, std::string_view(err ? std::strerror(err) : "unknown error")) {}

}  // namespace vorlek
