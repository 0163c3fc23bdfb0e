// The highest serial accepted for each signed document, kept in the program folder so that a
// document older than one already used is refused at every later start, an update included.
#pragma once

#include <filesystem>
#include <string>

#include "signed_document.h"

namespace vorlek {

/// "<programDir>/<document>.serial": one small file per document, so that the two programs
/// never rewrite each other's record.
std::filesystem::path SeenSerialFile(const std::filesystem::path& programDir,
                                     const std::string& document);

/// The record of `document`; none seen when there is no file. A file that exists but cannot be
/// read as a record also counts as none seen (the expiry still bounds a replay), and `problem`
/// then says why.
SeenSerial ReadSeenSerial(const std::filesystem::path& programDir, const std::string& document,
                          std::string& problem);

/// Keeps `fields`' serial and digest as the newest accepted, replacing the file atomically.
/// Throws FileError when it cannot be written.
void RememberSerial(const std::filesystem::path& programDir, const SignatureFields& fields);

}  // namespace vorlek
