// The publisher's commands for signed documents: a key pair, a signature file beside a
// document, and a check of one. The private key lives in a file only: a key on a command line
// shows in the process list and the shell history.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace vorlek::catalogue {

/// Writes a new private key to `keyFile`, readable by its owner only, never over an existing
/// file; returns the public key (Base64). Throws std::runtime_error, writing nothing, on failure.
std::string WriteNewKey(const std::string& keyFile);

/// Writes FILE + ".sig" for `file`'s exact bytes, signed as its file name with the key in
/// `keyFile`: `serial` (by default the current UNIX time), expiring `expiresDays` whole days
/// from now. Throws std::runtime_error, writing nothing, on failure.
void SignFile(const std::string& file, const std::string& keyFile, std::optional<uint64_t> serial,
              int64_t expiresDays);

/// Checks `file` against FILE + ".sig" and the public key at the current time; prints the
/// serial, the expiry and "OK" or the reason to `out`. True when it holds.
[[nodiscard]] bool VerifyFile(const std::string& file, const std::string& publicKey,
                              std::ostream& out);

}  // namespace vorlek::catalogue
