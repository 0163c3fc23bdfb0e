#include "signing_keys.h"

#include <system_error>

#include "atomic_file.h"
#include "paths.h"
#include "signed_document.h"
#include "u_xml.h"

namespace vorlek {
namespace {

constexpr size_t kMaxRecordBytes = 4096;

// "key=value" for each of the three lines, in this order, nothing else.
bool ParseRecord(const std::string& text, std::string& configured, SigningKeys& keys) {
    const char* names[] = {"configured=", "current=", "next="};
    std::string* values[] = {&configured, &keys.current, &keys.next};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string name = names[i];
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || text.compare(at, name.size(), name) != 0) return false;
        *values[i] = text.substr(at + name.size(), end - at - name.size());
        at = end + 1;
    }
    return at == text.size() && IsEd25519PublicKey(configured) &&
           IsEd25519PublicKey(keys.current) && (keys.next.empty() || IsEd25519PublicKey(keys.next));
}

}  // namespace

std::filesystem::path SigningKeysFile(const std::filesystem::path& programDir,
                                      const std::string& document) {
    return programDir / PathFromUtf8(document + ".keys");
}

SigningKeys ReadSigningKeys(const std::filesystem::path& programDir, const std::string& document,
                            const std::string& configuredKey, std::string& problem) {
    const SigningKeys built{configuredKey, ""};
    const std::filesystem::path file = SigningKeysFile(programDir, document);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return built;
    const auto size = std::filesystem::file_size(file, ec);
    std::string text;
    try {
        if (ec || size > kMaxRecordBytes) throw std::runtime_error("it is not a small file");
        text = ReadWholeFile(file);
    } catch (const std::exception& e) {
        problem = "the key record " + Utf8Of(file) + " cannot be read: " + e.what();
        return built;
    }
    std::string configured;
    SigningKeys keys;
    if (!ParseRecord(text, configured, keys)) {
        problem = "the key record " + Utf8Of(file) + " is not three keys";
        return built;
    }
    // A build with another key is a new start by its publisher; the old rotation is not its.
    if (configured != configuredKey) return built;
    return keys;
}

void RememberSigningKeys(const std::filesystem::path& programDir, const std::string& document,
                         const std::string& configuredKey, const SigningKeys& keys) {
    WriteFileAtomically(
        SigningKeysFile(programDir, document),
        "configured=" + configuredKey + "\ncurrent=" + keys.current + "\nnext=" + keys.next + "\n");
}

std::string NextKeyNamedIn(const std::string& documentBytes) {
    try {
        const auto doc = xml::LoadXmlText(documentBytes);
        const std::string named = doc->document_element().attribute("nextkey").as_string();
        return IsEd25519PublicKey(named) ? named : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

SigningKeys KeysAfterAccepting(const SigningKeys& keys, const std::string& signedBy,
                               const std::string& named) {
    SigningKeys after = keys;
    if (!keys.next.empty() && signedBy == keys.next) after = {keys.next, ""};
    if (!named.empty() && named != after.current) after.next = named;
    return after;
}

}  // namespace vorlek
