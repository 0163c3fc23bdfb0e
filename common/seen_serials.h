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

/// The record of `document`, read no further than a record can be long; none seen when there
/// is no file. A record whose first line is a serial but whose rest is damaged (or a file far
/// longer than a record) gives that serial without a digest, so lower serials stay refused; a
/// file with no serial to read, or that is no regular file, counts as none seen (the expiry
/// still bounds a replay). `problem` then says what is wrong.
SeenSerial ReadSeenSerial(const std::filesystem::path& programDir, const std::string& document,
                          std::string& problem);

/// Keeps `fields`' serial and digest as the newest accepted, replacing the file atomically,
/// unless the record already holds a higher serial (or this one, undamaged): the record only
/// ever goes up, also when two programs remember at once (the comparison and the replacement
/// are done under a lock on "<record>.lock" beside it). Throws FileError when it cannot be
/// locked or written.
void RememberSerial(const std::filesystem::path& programDir, const SignatureFields& fields);

}  // namespace vorlek
