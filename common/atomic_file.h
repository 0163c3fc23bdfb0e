// Replacing a file's content so that a crash or power cut leaves either the old or the new
// content, never a torn mixture.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "file_error.h"

namespace vorlek {

/// Writes `data` to a temporary file in the same folder, fsyncs it, renames it over `path`
/// and fsyncs the folder. Throws FileError naming the file and the cause; the old file is
/// then untouched and the temporary file removed.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view data);

/// The name prefix of WriteFileAtomically's temporary files for `path`.
std::string TemporaryPrefix(const std::filesystem::path& path);

/// Removes temporary files that an interrupted WriteFileAtomically of `path` left behind.
void RemoveStaleTemporaries(const std::filesystem::path& path);

/// Reads a whole file; throws FileError when it cannot be opened or read.
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace vorlek
