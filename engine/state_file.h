// The downloader's state file: INI text with a GLOBAL section and one PART_n section per part,
// written when a transfer pauses (and periodically while it runs) and read to resume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlek::engine {

/// The most parts a transfer may use (each is a connection and a file descriptor), and so the
/// most a state file may hold.
inline constexpr int kMaxParts = 64;

/// The longest value (an address, a validator) the state file keeps as it is. A server may
/// send a redirect target or an ETag as long as a header can be; kept for every part and
/// mirror, such values would make a file larger than its reader takes.
inline constexpr size_t kMaxStateValueBytes = 32u << 10;

/// True for a value the state file can hold and give back as it is: no control character
/// (which would add or cut lines) and at most kMaxStateValueBytes.
bool StateFileKeeps(const std::string& value);

class StateFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PartState {
    int64_t startOffset = 0;
    int64_t endOffset = -1;  ///< last byte of the range, inclusive
    int64_t dataCount = 0;   ///< bytes written contiguously from startOffset
    std::string url;
};

/// A further address of the same file and the validators its own first answer gave (empty
/// until it has answered): mirrors have ETags of their own.
struct MirrorState {
    std::string url;
    std::string etag;
    std::string lastModified;
};

/// The most further addresses a download may have (extra keys Mirror1..Mirror15).
inline constexpr int kMaxMirrors = 15;

struct DownloadState {
    std::string url;
    int64_t contentLength = 0;
    int partCount = 0;
    std::string etag;          ///< validator of the version being fetched (extra key)
    std::string lastModified;  ///< likewise
    std::vector<PartState> parts;
    /// The partial image the state was saved for (extra keys; see output_identity.h): its size
    /// (-1: not recorded) and "first-last:sha256" of its first done bytes.
    int64_t outputSize = -1;
    std::string outputSample;
    /// The chunk list the download is checked against (extra keys, only when there is one):
    /// its address or file and its own SHA-256.
    std::string chunksUrl;
    std::string chunksSha256;
    /// Further addresses of the same file (extra keys, only when there are any).
    std::vector<MirrorState> mirrors;
};

/// Writes the whole state atomically (old sections are gone). Throws on failure, and for an
/// address the file cannot keep (StateFileKeeps). A validator, mirror or part address it cannot
/// keep is left out (a part then names the address), so the file stays one its reader takes.
void WriteStateFile(const std::filesystem::path& path, const DownloadState& state);
/// Reads and checks a state file; throws StateFileError naming what is wrong, also for more
/// than kMaxParts parts.
DownloadState ReadStateFile(const std::filesystem::path& path);

}  // namespace vorlek::engine
