// Signature files of the server's documents: who signed the exact bytes, which document they
// were signed as, how fresh they are (a serial the publisher raises with every change, and an
// expiry), so that an old document cannot be replayed and a captured one does not last for
// ever.
//
// A signature file is six lines, each "key=value" and a line feed, in this order:
//   format=1
//   document=down.xml            the name the bytes were signed as
//   serial=1765843200            a whole number, 0 to 2^64-1, no leading zeros
//   expires=2027-01-14T22:50:30Z UTC, to the second
//   sha256=<64 lowercase hex>    of the document's exact bytes
//   signature=<Base64>           Ed25519 over the five lines above, as they stand
// Nothing else is allowed: no other key, no blank line, no carriage return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vorlek {

/// A signature file longer than this is refused unread.
inline constexpr size_t kMaxSignatureFileBytes = 4096;

/// What a signature file says, once it has been read.
struct SignatureFields {
    std::string document;
    uint64_t serial = 0;
    int64_t expires = 0;  ///< seconds since 1970-01-01 UTC
    std::string sha256;
    std::string signature;
};

/// The highest serial accepted so far for a document, and the digest of the bytes it came with.
struct SeenSerial {
    bool any = false;
    uint64_t serial = 0;
    std::string sha256;
};

/// Why a signed document was refused.
enum class Refusal {
    None,
    NoKey,          ///< the configured public key is not an Ed25519 key in Base64
    Missing,        ///< the server has no signature file
    Unreadable,     ///< the signature file could not be fetched
    Malformed,      ///< oversized, control characters, wrong lines or values
    OtherDocument,  ///< signed as another document
    BadSignature,   ///< the bytes or the lines are not what the key signed
    Expired,
    Replayed,  ///< a lower serial than one accepted, or the same serial with other bytes
};

struct SignatureCheck {
    Refusal refusal = Refusal::None;
    SignatureFields fields;  ///< what the file says, as far as it was read
    /// Why, in words a user reads (Chinese); empty when accepted.
    std::string reason;
    /// Why, for the log (English); empty when accepted.
    std::string detail;
    explicit operator bool() const { return refusal == Refusal::None; }
};

/// The signature file for `bytes` signed as `document`. Throws std::runtime_error when the key
/// is not a Base64 Ed25519 seed or the name cannot be held on one line.
std::string MakeSignatureFile(const std::string& document, const std::string& bytes,
                              uint64_t serial, int64_t expires,
                              const std::string& privateKeyBase64);

/// Checks `bytes` received as `document` against its signature file (nullopt: the server has
/// none) by `publicKeyBase64`, at `now` (seconds since 1970 UTC), given the serial seen before.
SignatureCheck CheckSignedDocument(const std::string& document, const std::string& bytes,
                                   const std::optional<std::string>& signatureFile,
                                   const std::string& publicKeyBase64, int64_t now,
                                   const SeenSerial& seen);

/// Reads a signature file's lines without checking the signature; `error` says what is wrong.
[[nodiscard]] bool ParseSignatureFile(const std::string& text, SignatureFields& out,
                                      std::string& error);

/// A serial as the file writes it: decimal digits without leading zeros, below 2^64.
[[nodiscard]] bool ParseSerial(const std::string& text, uint64_t& out);
/// An Ed25519 public key exactly as the programs write one: 32 bytes in padded Base64.
[[nodiscard]] bool IsEd25519PublicKey(const std::string& base64);

/// "2027-01-14T22:50:30Z" for seconds since 1970 UTC, and back; false for anything else.
std::string UtcStamp(int64_t seconds);
[[nodiscard]] bool ParseUtcStamp(const std::string& text, int64_t& seconds);
/// "2027-01-14 22:50:30 UTC", as messages show a time.
std::string UtcForDisplay(int64_t seconds);
/// The system clock, seconds since 1970 UTC.
int64_t UtcNow();

}  // namespace vorlek
