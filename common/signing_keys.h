// Key rotation for signed documents: a document signed by the current key may name the next
// key in its root element's "nextkey" attribute. From then on a document signed by either is
// taken, and once one signed by the next key has been, only that key: the publisher replaces a
// key without every user reinstalling. Kept per document beside its serial record.
#pragma once

#include <filesystem>
#include <string>

namespace vorlek {

/// The keys a document may be signed by now.
struct SigningKeys {
    std::string current;  ///< Base64 Ed25519 public key
    std::string next;     ///< named by an accepted document; empty for none
};

/// "<programDir>/<document>.keys".
std::filesystem::path SigningKeysFile(const std::filesystem::path& programDir,
                                      const std::string& document);

/// The keys for `document` under the build's `configuredKey`: the configured key alone when
/// there is no record, or the record was made under another configured key, or it cannot be
/// read (then `problem` says why). Never throws.
SigningKeys ReadSigningKeys(const std::filesystem::path& programDir, const std::string& document,
                            const std::string& configuredKey, std::string& problem);

/// Keeps `keys` for `document` under `configuredKey`, replacing the record atomically. Throws
/// FileError when it cannot be written.
void RememberSigningKeys(const std::filesystem::path& programDir, const std::string& document,
                         const std::string& configuredKey, const SigningKeys& keys);

/// The next key the document names (attribute "nextkey" of its root element); empty when it
/// names none, or nothing that is an Ed25519 public key, or does not parse.
std::string NextKeyNamedIn(const std::string& documentBytes);

/// The keys after `accepted` was taken, signed by `signedBy` (one of `keys`) and naming
/// `named` (may be empty): a document signed by the next key makes it the only one.
SigningKeys KeysAfterAccepting(const SigningKeys& keys, const std::string& signedBy,
                               const std::string& named);

}  // namespace vorlek
