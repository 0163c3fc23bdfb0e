#include "update_records.h"

#include <algorithm>
#include <system_error>

#include "atomic_file.h"
#include "hex_text.h"

namespace vorlek {
namespace {

constexpr const char* kPutOffName = "update-put-off.txt";
constexpr const char* kFailedName = "update-failed.txt";
constexpr size_t kMaxRecordBytes = 64 * 1024;

}  // namespace

void PutOffUpdateOnce(const std::filesystem::path& programDir) {
    WriteFileAtomically(programDir / kPutOffName, "put off for one start\n");
}

bool TakePutOffUpdate(const std::filesystem::path& programDir) {
    std::error_code ec;
    return std::filesystem::remove(programDir / kPutOffName, ec);
}

bool FailedVersion::Same(const std::string& otherVersion, const std::string& otherSerial) const {
    return version == otherVersion && serial == otherSerial;
}

void RecordFailedVersion(const std::filesystem::path& programDir, const FailedVersion& failed) {
    // Versions are any text, line breaks included: the record holds them as hex.
    WriteFileAtomically(programDir / kFailedName,
                        "version=" + HexOf(failed.version) + "\nserial=" + failed.serial + "\n");
}

std::optional<FailedVersion> ReadFailedVersion(const std::filesystem::path& programDir) {
    const std::filesystem::path file = programDir / kFailedName;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxRecordBytes) return std::nullopt;
    std::string text;
    try {
        text = ReadWholeFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const size_t lineEnd = text.find('\n');
    if (text.rfind("version=", 0) != 0 || lineEnd == std::string::npos ||
        text.compare(lineEnd + 1, 7, "serial=") != 0 || text.back() != '\n')
        return std::nullopt;
    FailedVersion failed;
    if (!FromHex(text.substr(8, lineEnd - 8), failed.version)) return std::nullopt;
    failed.serial = text.substr(lineEnd + 8, text.size() - lineEnd - 9);
    if (failed.serial.size() > 20 ||
        !std::all_of(failed.serial.begin(), failed.serial.end(),
                     [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return failed;
}

void ForgetFailedVersion(const std::filesystem::path& programDir) {
    std::error_code ec;
    std::filesystem::remove(programDir / kFailedName, ec);
}

}  // namespace vorlek
