// The one error type of the common library for files and folders, and the one wording of its
// messages: "cannot <action> <path>: <reason>".
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlek {

/// "cannot <action> <path>: <reason>"; without a reason, "cannot <action> <path>". Other error
/// types that name a file (HTTP, the updater's workers) word their messages with it too.
std::string CannotMessage(std::string_view action, const std::filesystem::path& path,
                          std::string_view reason);

/// A file or folder that could not be read, written, created or used; what() names the action,
/// the path and the cause.
class FileError : public std::runtime_error {
  public:
    FileError(std::string_view action, const std::filesystem::path& path, std::string_view reason);
    /// The reason is the system's text for `err` (an errno value).
    FileError(std::string_view action, const std::filesystem::path& path, int err);
};

}  // namespace vorlek
