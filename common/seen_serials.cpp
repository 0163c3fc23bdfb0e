#include "seen_serials.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "atomic_file.h"
#include "digest.h"
#include "paths.h"
#include "platform/file_lock.h"

namespace vorlek {
namespace {

// "serial=" and at most 20 digits, "sha256=" and 64 hex digits, each line ending in LF: no
// record is longer, so nothing past one byte more is ever read.
constexpr size_t kMaxRecordBytes = 7 + 20 + 1 + 7 + 64 + 1;
// Two programs starting at once each hold the lock for a read and a small write.
constexpr std::chrono::milliseconds kLockWait{5000};

std::filesystem::path LockFileOf(std::filesystem::path record) { return record += ".lock"; }

// The record in `file`. A record whose first line is a serial but whose rest is damaged, too
// long or missing still gives that serial: lower ones stay refused. `problem` says what is
// wrong with a file that is there but is not a whole record.
SeenSerial ReadRecord(const std::filesystem::path& file, std::string& problem) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status)) return {};
    // A device or a pipe in its place would feed or hold the reader for as long as it likes.
    if (!std::filesystem::is_regular_file(status)) {
        problem = "the record " + Utf8Of(file) + " is not a regular file";
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxRecordBytes + 1, '\0');
    if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in && !in.eof()) {
        problem = CannotMessage("read", file, std::strerror(errno));
        return {};
    }
    text.resize(static_cast<size_t>(in.gcount()));
    // The record is two lines, "serial=N" and "sha256=HEX", as RememberSerial writes them.
    SeenSerial seen;
    const size_t lineEnd = text.find('\n');
    const std::string digestKey = "sha256=";
    if (text.rfind("serial=", 0) != 0 || lineEnd == std::string::npos ||
        !ParseSerial(text.substr(7, lineEnd - 7), seen.serial)) {
        problem = "the record " + Utf8Of(file) + " is not a serial and a sha256";
        return {};
    }
    seen.any = true;
    if (text.compare(lineEnd + 1, digestKey.size(), digestKey) == 0 &&
        text.size() == lineEnd + 1 + digestKey.size() + 65 && text.back() == '\n') {
        seen.sha256 = text.substr(lineEnd + 1 + digestKey.size(), 64);
        if (IsSha256Hex(seen.sha256)) return seen;
        seen.sha256.clear();
    }
    problem = "the record " + Utf8Of(file) + " is damaged after its serial " +
              std::to_string(seen.serial) + " (lower serials are still refused)";
    return seen;
}

}  // namespace

std::filesystem::path SeenSerialFile(const std::filesystem::path& programDir,
                                     const std::string& document) {
    return programDir / PathFromUtf8(document + ".serial");
}

SeenSerial ReadSeenSerial(const std::filesystem::path& programDir, const std::string& document,
                          std::string& problem) {
    return ReadRecord(SeenSerialFile(programDir, document), problem);
}

void RememberSerial(const std::filesystem::path& programDir, const SignatureFields& fields) {
    const std::filesystem::path file = SeenSerialFile(programDir, fields.document);
    // Read, compare and replace under one lock: two programs that accepted two serials at
    // once must leave the higher one, whichever writes last.
    platform::FileLock lock(LockFileOf(file), kLockWait);
    std::string problem;
    const SeenSerial now = ReadRecord(file, problem);
    if (now.any && (now.serial > fields.serial || (now.serial == fields.serial && problem.empty())))
        return;
    WriteFileAtomically(
        file, "serial=" + std::to_string(fields.serial) + "\nsha256=" + fields.sha256 + "\n");
}

}  // namespace vorlek
