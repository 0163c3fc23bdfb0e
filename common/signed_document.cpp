#include "signed_document.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "base64.h"
#include "control_chars.h"
#include "digest.h"

namespace vorlek {
namespace {

constexpr const char* kKeys[] = {"format", "document", "serial", "expires", "sha256", "signature"};
constexpr size_t kMaxNameBytes = 255;
// Years 1970 to 9999: four digits in the stamp.
constexpr int64_t kLastSecond = 253402300799;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool Digits(const std::string& s, size_t from, size_t count, int& out) {
    if (from + count > s.size()) return false;
    out = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Base64 exactly as Base64Encode writes it for `bytes` bytes: the decoder skips what it does not
// know, so without this a signature could carry hidden characters.
bool CanonicalBase64(const std::string& text, size_t bytes, std::string& decoded) {
    decoded = Base64Decode(text);
    return decoded.size() == bytes && Base64Encode(decoded) == text;
}

bool PrintableName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes && !HasControl(name);
}

// The five signed lines.
std::string SignedLines(const SignatureFields& f) {
    return "format=1\ndocument=" + f.document + "\nserial=" + std::to_string(f.serial) +
           "\nexpires=" + UtcStamp(f.expires) + "\nsha256=" + f.sha256 + "\n";
}

SignatureCheck Refuse(Refusal r, SignatureFields fields, std::string reason, std::string detail) {
    SignatureCheck c;
    c.refusal = r;
    c.fields = std::move(fields);
    c.reason = std::move(reason);
    c.detail = std::move(detail);
    return c;
}

}  // namespace

bool ParseSerial(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

std::string UtcStamp(int64_t seconds) {
    if (seconds < 0 || seconds > kLastSecond) return "";
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(seconds / 86400, y, m, d);
    const int64_t s = seconds % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

bool ParseUtcStamp(const std::string& text, int64_t& seconds) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return false;
    if (!Digits(text, 0, 4, y) || !Digits(text, 5, 2, mo) || !Digits(text, 8, 2, d) ||
        !Digits(text, 11, 2, h) || !Digits(text, 14, 2, mi) || !Digits(text, 17, 2, s))
        return false;
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
    const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // A day past the month's end (2027-02-30) comes back as another date.
    int64_t yy = 0;
    unsigned mm = 0, dd = 0;
    CivilFromDays(days, yy, mm, dd);
    if (yy != y || static_cast<int>(mm) != mo || static_cast<int>(dd) != d) return false;
    seconds = days * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

std::string UtcForDisplay(int64_t seconds) {
    std::string stamp = UtcStamp(seconds);
    if (stamp.empty()) return std::to_string(seconds);
    stamp[10] = ' ';
    stamp.pop_back();
    return stamp + " UTC";
}

int64_t UtcNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool ParseSignatureFile(const std::string& text, SignatureFields& out, std::string& error) {
    if (text.size() > kMaxSignatureFileBytes) {
        error = "it is longer than " + std::to_string(kMaxSignatureFileBytes) + " bytes";
        return false;
    }
    if (HasControlBesides(text, '\n')) {
        error = "it holds a control character";
        return false;
    }
    if (text.empty() || text.back() != '\n') {
        error = "its last line is not ended by a line feed";
        return false;
    }
    std::vector<std::string> values;
    size_t at = 0;
    for (const char* key : kKeys) {
        const std::string prefix = std::string(key) + "=";
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || text.compare(at, prefix.size(), prefix) != 0) {
            error = "line " + std::to_string(values.size() + 1) + " is not \"" + prefix + "...\"";
            return false;
        }
        values.push_back(text.substr(at + prefix.size(), end - at - prefix.size()));
        at = end + 1;
    }
    if (at != text.size()) {
        error = "it has more than six lines";
        return false;
    }
    std::string decoded;
    if (values[0] != "1")
        error = "its format is not 1";
    else if (!PrintableName(values[1]))
        error = "its document name is empty or too long";
    else if (!ParseSerial(values[2], out.serial))
        error = "its serial is not a whole number below 2^64";
    else if (!ParseUtcStamp(values[3], out.expires))
        error = "its expiry is not a UTC time";
    else if (!IsSha256Hex(values[4]))
        error = "its sha256 is not 64 lowercase hex digits";
    else if (!CanonicalBase64(values[5], 64, decoded))
        error = "its signature is not 64 bytes in Base64";
    if (!error.empty()) return false;
    out.document = values[1];
    out.sha256 = values[4];
    out.signature = values[5];
    return true;
}

std::string MakeSignatureFile(const std::string& document, const std::string& bytes,
                              uint64_t serial, int64_t expires,
                              const std::string& privateKeyBase64) {
    std::string seed;
    if (!CanonicalBase64(privateKeyBase64, 32, seed))
        throw std::runtime_error("the private key is not an Ed25519 key in Base64");
    if (!PrintableName(document))
        throw std::runtime_error("the document name \"" + document +
                                 "\" is empty, too long or holds a control character");
    if (UtcStamp(expires).empty())
        throw std::runtime_error("the expiry lies outside the years 1970 to 9999");
    SignatureFields f;
    f.document = document;
    f.serial = serial;
    f.expires = expires;
    f.sha256 = Sha256Hex(bytes);
    const std::string lines = SignedLines(f);
    return lines + "signature=" + SignEd25519(lines, privateKeyBase64) + "\n";
}

bool IsEd25519PublicKey(const std::string& base64) {
    std::string key;
    return CanonicalBase64(base64, 32, key);
}

SignatureCheck CheckSignedDocument(const std::string& document, const std::string& bytes,
                                   const std::optional<std::string>& signatureFile,
                                   const std::string& publicKeyBase64, int64_t now,
                                   const SeenSerial& seen) {
    std::string key;
    if (!CanonicalBase64(publicKeyBase64, 32, key))
        return Refuse(Refusal::NoKey, {}, "程序设置的公钥无效，无法验证签名",
                      "the configured public key is not an Ed25519 key in Base64");
    if (!signatureFile)
        return Refuse(Refusal::Missing, {}, "服务器上没有签名文件 " + document + ".sig",
                      "the server has no " + document + ".sig");
    SignatureFields f;
    std::string error;
    if (!ParseSignatureFile(*signatureFile, f, error))
        return Refuse(Refusal::Malformed, f, "签名文件格式错误",
                      "the signature file is malformed: " + error);
    if (!VerifyEd25519(SignedLines(f), f.signature, publicKeyBase64))
        return Refuse(Refusal::BadSignature, f, "签名不是发布者的密钥所签",
                      "the signature is not the publisher's key's");
    if (f.document != document)
        return Refuse(Refusal::OtherDocument, f, "签名属于另一个文件（" + f.document + "）",
                      "the signature was made for " + f.document + ", not " + document);
    if (f.sha256 != Sha256Hex(bytes))
        return Refuse(Refusal::BadSignature, f, "文件内容与签名不符，可能已被篡改",
                      "the document's bytes are not the ones signed");
    if (now >= f.expires)
        return Refuse(Refusal::Expired, f,
                      "签名已于 " + UtcForDisplay(f.expires) + " 过期（本机时间 " +
                          UtcForDisplay(now) + "）。如果本机的日期和时间不对，请先改正",
                      "the signature expired at " + UtcStamp(f.expires) + "; the clock says " +
                          UtcStamp(now));
    if (seen.any && (f.serial < seen.serial ||
                     (f.serial == seen.serial && !seen.sha256.empty() && f.sha256 != seen.sha256)))
        return Refuse(Refusal::Replayed, f,
                      "版本序号 " + std::to_string(f.serial) + " 不高于已经用过的 " +
                          std::to_string(seen.serial) + "，可能是旧文件被重放",
                      "serial " + std::to_string(f.serial) + " after serial " +
                          std::to_string(seen.serial) + " of other bytes (a replay or rollback)");
    SignatureCheck ok;
    ok.fields = f;
    return ok;
}

}  // namespace vorlek
