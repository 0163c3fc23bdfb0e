// The chunk list published beside an image: its size, the chunk size and the SHA-256 of every
// chunk, so that a download can check each chunk as it lands and fetch again only what is bad.
//
// The text, every line ending in LF and nothing else in it:
//   vorlek-chunks 1
//   size <bytes>
//   chunk-size <bytes>
//   <sha256 of chunk 0, 64 hex digits>
//   ...                               (one line per chunk, the last chunk short)
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlek {

/// A chunk list that cannot be read or used; what() says what is wrong with it.
class ChunkListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ChunkList {
    /// Bounds of what a list may describe. A list is read whole into memory, so its length is
    /// capped; the chunk size is capped so that one chunk can be checked in memory-sized reads.
    static constexpr int64_t kMinChunkSize = 4096;
    static constexpr int64_t kMaxChunkSize = int64_t{1} << 30;
    static constexpr int64_t kDefaultChunkSize = int64_t{4} << 20;
    static constexpr int64_t kMaxChunks = int64_t{1} << 17;
    /// The longest text a list of kMaxChunks chunks can be.
    static constexpr int64_t kMaxTextBytes = 128 + kMaxChunks * 65;

    int64_t size = 0;
    int64_t chunkSize = kDefaultChunkSize;
    std::vector<std::string> digests;  ///< lowercase hex, one per chunk

    int64_t Count() const { return static_cast<int64_t>(digests.size()); }
    int64_t First(int64_t index) const { return index * chunkSize; }
    /// The last byte of chunk `index`, inclusive.
    int64_t Last(int64_t index) const { return std::min(size, (index + 1) * chunkSize) - 1; }
};

/// Reads a list's text; throws ChunkListError naming the first thing that does not fit (a
/// count that does not match the size, a digest that is not 64 hex digits, a CR or another
/// control byte, a text over kMaxTextBytes). Digests are stored in lowercase.
ChunkList ParseChunkList(std::string_view text);
/// The text of a list, as ParseChunkList reads it.
std::string FormatChunkList(const ChunkList& list);
/// Reads a list file of at most kMaxTextBytes; throws ChunkListError, also for a path that is
/// no regular file (a pipe, a device, a folder).
ChunkList ReadChunkListFile(const std::filesystem::path& path, std::string* text = nullptr);
/// Hashes an image chunk by chunk; throws ChunkListError when the file cannot be read or the
/// chunk size or the file's size is out of bounds.
ChunkList MakeChunkList(const std::filesystem::path& image,
                        int64_t chunkSize = ChunkList::kDefaultChunkSize);

}  // namespace vorlek
