#include "seen_serials.h"

#include <system_error>

#include "atomic_file.h"
#include "paths.h"

namespace vorlek {

std::filesystem::path SeenSerialFile(const std::filesystem::path& programDir,
                                     const std::string& document) {
    return programDir / PathFromUtf8(document + ".serial");
}

SeenSerial ReadSeenSerial(const std::filesystem::path& programDir, const std::string& document,
                          std::string& problem) {
    const std::filesystem::path file = SeenSerialFile(programDir, document);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {};
    std::string text;
    try {
        text = ReadWholeFile(file);
    } catch (const std::exception& e) {
        problem = e.what();
        return {};
    }
    // The record is two lines, "serial=N" and "sha256=HEX", as written below.
    SeenSerial seen;
    const size_t lineEnd = text.find('\n');
    const std::string digestKey = "sha256=";
    seen.any = text.rfind("serial=", 0) == 0 && lineEnd != std::string::npos &&
               ParseSerial(text.substr(7, lineEnd - 7), seen.serial) &&
               text.compare(lineEnd + 1, digestKey.size(), digestKey) == 0 &&
               text.size() == lineEnd + 1 + digestKey.size() + 65 && text.back() == '\n';
    if (seen.any) {
        seen.sha256 = text.substr(lineEnd + 1 + digestKey.size(), 64);
        seen.any = IsSha256Hex(seen.sha256);
    }
    if (!seen.any) {
        problem = "the record " + Utf8Of(file) + " is not a serial and a sha256";
        return {};
    }
    return seen;
}

void RememberSerial(const std::filesystem::path& programDir, const SignatureFields& fields) {
    WriteFileAtomically(
        SeenSerialFile(programDir, fields.document),
        "serial=" + std::to_string(fields.serial) + "\nsha256=" + fields.sha256 + "\n");
}

}  // namespace vorlek
