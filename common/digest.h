// SHA-256 digests and Ed25519 signatures (OpenSSL) for checking what is downloaded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlek {

/// SHA-256 of bytes, lowercase hex.
std::string Sha256Hex(const std::string& bytes);
/// SHA-256 of a file's content, lowercase hex; throws FileError when it cannot be read.
std::string Sha256OfFile(const std::filesystem::path& file);
/// SHA-256 fed in pieces, for data too large to hold at once.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(const char* data, size_t len);
    /// The digest of everything added, lowercase hex; the object is then spent.
    std::string Hex();

  private:
    void* ctx_;
};

/// Case-insensitive comparison of two hex digests (surrounding blanks ignored).
[[nodiscard]] bool SameDigest(const std::string& a, const std::string& b);
/// 64 lowercase hex digits: a SHA-256 exactly as Sha256Hex writes it, for records and signed
/// lines that must hold one spelling only.
[[nodiscard]] bool IsSha256Hex(std::string_view text);
/// 64 hex digits in either case: a SHA-256 as a server may write it, compared with SameDigest.
[[nodiscard]] bool IsSha256HexAnyCase(std::string_view text);

struct KeyPair {
    std::string privateKey;  ///< Base64 of the 32-byte Ed25519 seed
    std::string publicKey;   ///< Base64 of the 32-byte public key
};
KeyPair GenerateKeyPair();
/// Base64 Ed25519 signature of `data`.
std::string SignEd25519(const std::string& data, const std::string& privateKeyBase64);
/// True when `signatureBase64` is a valid Ed25519 signature of `data` by the key.
[[nodiscard]] bool VerifyEd25519(const std::string& data, const std::string& signatureBase64,
                                 const std::string& publicKeyBase64);

}  // namespace vorlek
