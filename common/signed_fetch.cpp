#include "signed_fetch.h"

#include <optional>

#include "seen_serials.h"
#include "signing_keys.h"

namespace vorlek {

SignatureCheck VerifyFetchedDocument(const HttpOptions& options, const std::string& url,
                                     const std::string& document, const std::string& bytes,
                                     const std::string& publicKey,
                                     const std::filesystem::path& programDir) {
    HttpOptions small = options;
    small.maxBodyBytes = kMaxSignatureFileBytes;
    std::optional<std::string> signature;
    try {
        HttpClient client(small);
        signature = client.Get(url + ".sig");
    } catch (const HttpTooLarge& e) {
        SignatureCheck c;
        c.refusal = Refusal::Malformed;
        c.reason = "签名文件格式错误";
        c.detail = std::string("the signature file is malformed: ") + e.what();
        return c;
    } catch (const HttpError& e) {
        if (e.status() != 404 && e.status() != 410) {
            SignatureCheck c;
            c.refusal = Refusal::Unreadable;
            c.reason = "无法下载签名文件 " + document + ".sig，请检查网络连接";
            c.detail = e.what();
            return c;
        }
    }
    std::string problem;
    const SeenSerial seen = ReadSeenSerial(programDir, document, problem);
    std::string keyProblem;
    const SigningKeys keys = ReadSigningKeys(programDir, document, publicKey, keyProblem);
    std::string signedBy = keys.current;
    SignatureCheck check =
        CheckSignedDocument(document, bytes, signature, keys.current, UtcNow(), seen);
    if (!check && check.refusal == Refusal::BadSignature && !keys.next.empty()) {
        SignatureCheck byNext =
            CheckSignedDocument(document, bytes, signature, keys.next, UtcNow(), seen);
        if (byNext) {
            check = byNext;
            signedBy = keys.next;
        }
    }
    if (!check) return check;
    if (!problem.empty()) check.detail = "taken as no serial seen before: " + problem;
    if (!keyProblem.empty())
        check.detail += std::string(check.detail.empty() ? "" : "; ") + keyProblem;
    const SigningKeys after = KeysAfterAccepting(keys, signedBy, NextKeyNamedIn(bytes));
    if (after.current != keys.current || after.next != keys.next) {
        try {
            RememberSigningKeys(programDir, document, publicKey, after);
        } catch (const std::exception& e) {
            check.detail += std::string(check.detail.empty() ? "" : "; ") +
                            "the signing keys could not be kept: " + e.what();
        }
    }
    if (!seen.any || check.fields.serial > seen.serial || !problem.empty()) {
        try {
            RememberSerial(programDir, check.fields);
        } catch (const std::exception& e) {
            check.detail += std::string(check.detail.empty() ? "" : "; ") +
                            "the serial could not be kept: " + e.what();
        }
    }
    return check;
}

}  // namespace vorlek
