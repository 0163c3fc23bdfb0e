/*
 * Wraps OpenSSL's EVP interface for SHA-256, whole or in pieces, and for raw Ed25519 keys,
 * signatures and checks, passing digests as lowercase hex and keys and signatures as Base64. Small
 * guard structs free the OpenSSL objects on every exit, throws included.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ascii_case.h"
#include "atomic_file.h"
#include "base64.h"
#include "hex_text.h"

namespace vorlek {
namespace {

std::string Hex(const unsigned char* md, unsigned len) {
    return HexOf(std::string(reinterpret_cast<const char*>(md), len));
}

// With capitals false only the lowercase spelling counts, so IsSha256Hex refuses a digest that
// IsSha256HexAnyCase takes.
bool HexOfLength(std::string_view text, size_t length, bool capitals) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [capitals](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                      (capitals && c >= 'A' && c <= 'F');
           });
}

struct MdCtx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(p); }
};
struct PKey {
    EVP_PKEY* p = nullptr;
    ~PKey() { EVP_PKEY_free(p); }
};

// Strips blanks and line ends at both ends; all-blank text becomes empty.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    return Hex(md, len);
}

std::string Sha256OfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FileError("open", file, errno);
    Sha256 digest;
    std::vector<char> buf(1 << 20);
    // The last read comes up short and ends the loop, but its gcount bytes are still added; a 2.5
    // MiB file is fed as 1, 1 and 0.5 MiB.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        digest.Add(buf.data(), static_cast<size_t>(in.gcount()));
    }
    // bad() tells a read error apart from the end of the file, which only sets eof and fail.
    if (in.bad()) throw FileError("read", file, errno);
    return digest.Hex();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Throws rather than leaving an object whose Add and Hex would work on no context.
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Add(const char* data, size_t len) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, len);
}

std::string Sha256::Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
    return vorlek::Hex(md, len);
}

bool SameDigest(const std::string& a, const std::string& b) {
    const std::string x = Trim(a), y = Trim(b);
    // Empty after trimming counts as no digest, so two blank strings never match, while " ABCD"
    // and "abcd" do.
    return !x.empty() && SameIgnoringAsciiCase(x, y);
}

bool IsSha256Hex(std::string_view text) { return HexOfLength(text, 64, false); }

bool IsSha256HexAnyCase(std::string_view text) { return HexOfLength(text, 64, true); }

KeyPair GenerateKeyPair() {
    unsigned char seed[32];
    if (RAND_bytes(seed, sizeof seed) != 1) throw std::runtime_error("no random bytes for a key");
    PKey key;
    // Thirty-two random bytes serve directly as the Ed25519 private key; the public key is derived
    // from it, and both are returned as Base64.
    key.p = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    unsigned char pub[32];
    size_t publen = sizeof pub;
    if (!key.p || EVP_PKEY_get_raw_public_key(key.p, pub, &publen) != 1)
        throw std::runtime_error("cannot make a key");
    return {Base64Encode(std::string(reinterpret_cast<char*>(seed), 32)),
            Base64Encode(std::string(reinterpret_cast<char*>(pub), publen))};
}

std::string SignEd25519(const std::string& data, const std::string& privateKeyBase64) {
    std::string seed = Base64Decode(privateKeyBase64);
    PKey key;
    // A decoded seed of the wrong length makes this fail, which is reported as no Ed25519 key.
    key.p = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(seed.data()),
                                         seed.size());
    if (!key.p) throw std::runtime_error("the private key is not an Ed25519 key");
    MdCtx ctx;
    unsigned char sig[64];
    size_t siglen = sizeof sig;
    // Ed25519 signs the whole message in one call with no separate digest, so the digest argument
    // is null.
    if (EVP_DigestSignInit(ctx.p, nullptr, nullptr, nullptr, key.p) != 1 ||
        EVP_DigestSign(ctx.p, sig, &siglen, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1)
        throw std::runtime_error("signing failed");
    return Base64Encode(std::string(reinterpret_cast<char*>(sig), siglen));
}

bool VerifyEd25519(const std::string& data, const std::string& signatureBase64,
                   const std::string& publicKeyBase64) {
    std::string pub = Base64Decode(publicKeyBase64);
    std::string sig = Base64Decode(signatureBase64);
    // Lengths are checked first, and every failure returns false rather than throwing, so a
    // malformed key or signature reads as a bad signature.
    if (pub.size() != 32 || sig.size() != 64) return false;
    PKey key;
    key.p = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
    if (!key.p) return false;
    MdCtx ctx;
    if (EVP_DigestVerifyInit(ctx.p, nullptr, nullptr, nullptr, key.p) != 1) return false;
    return EVP_DigestVerify(ctx.p, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace vorlek
