/*
 * Backs the keygen, sign and verify commands. WriteNewKey creates the private-key file exclusively
 * with owner-only mode and returns the public half. SignFile reads the key back from that file and
 * writes a signature file with a serial and an expiry time. VerifyFile reads FILE.sig when it
 * exists, checks it with CheckSignedDocument at the current time, and prints what it found.
 */
#include "signing_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "atomic_file.h"
#include "digest.h"
#include "signed_document.h"

namespace vorlek::catalogue {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

std::string ReadKeyFile(const std::string& keyFile) {
    std::string key = ReadWholeFile(keyFile);
    // One trailing newline is stripped, the one WriteNewKey appends, so a fresh key reads back
    // exactly as generated.
    if (!key.empty() && key.back() == '\n') key.pop_back();
    return key;
}

}  // namespace

std::string WriteNewKey(const std::string& keyFile) {
    const KeyPair pair = GenerateKeyPair();
    // O_EXCL refuses an existing file, so no key is ever overwritten. Mode 0600 applies only
    // because the file is created here.
    const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create the key file " + keyFile + ": " +
                                 std::strerror(errno));
    const std::string text = pair.privateKey + "\n";
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    // errno is saved before close can change it, so the message names the write or fsync failure.
    const int error = errno;
    // On any failure the file is removed, so no partial key is left to block the next keygen.
    if (::close(fd) != 0 || !written) {
        ::unlink(keyFile.c_str());
        throw std::runtime_error("cannot write the key file " + keyFile + ": " +
                                 std::strerror(written ? errno : error));
    }
    return pair.publicKey;
}

void SignFile(const std::string& file, const std::string& keyFile, std::optional<uint64_t> serial,
              int64_t expiresDays) {
    const int64_t now = UtcNow();
    // A signature of no days has expired as it is written: every program would refuse it.
    if (expiresDays < 1 || expiresDays > (INT64_MAX - now) / kSecondsPerDay)
        throw std::runtime_error("--expires-days must be a whole number of days from 1");
    const std::string bytes = ReadWholeFile(file);
    const std::string name = std::filesystem::path(file).filename().string();
    const std::string text =
        MakeSignatureFile(name, bytes, serial.value_or(static_cast<uint64_t>(now)),
                          now + expiresDays * kSecondsPerDay, ReadKeyFile(keyFile));
    WriteFileAtomically(file + ".sig", text);
}

bool VerifyFile(const std::string& file, const std::string& publicKey, std::ostream& out) {
    std::optional<std::string> signature;
    std::error_code ec;
    // A missing .sig leaves signature unset instead of throwing, and the check then reports on it.
    if (std::filesystem::exists(file + ".sig", ec)) signature = ReadWholeFile(file + ".sig");
    const std::string name = std::filesystem::path(file).filename().string();
    const SignatureCheck check =
        CheckSignedDocument(name, ReadWholeFile(file), signature, publicKey, UtcNow(), {});
    // Serial and expiry are printed for every result except these three refusals.
    if (check.refusal != Refusal::Missing && check.refusal != Refusal::Malformed &&
        check.refusal != Refusal::NoKey) {
        out << "serial " << check.fields.serial << "\n";
        out << "expires " << UtcStamp(check.fields.expires) << "\n";
    }
    out << (check ? std::string("OK") : check.detail) << "\n";
    return static_cast<bool>(check);
}

}  // namespace vorlek::catalogue
