// Fetching a chunk list from where it is published (an http or https address, or a local
// file) and checking it against the digest that names it.
#pragma once

#include <atomic>
#include <string>

#include "chunk_list.h"

namespace vorlek {

struct FetchedChunkList {
    ChunkList list;
    std::string sha256;  ///< the list text's own SHA-256, lowercase hex
};

/// Reads the list at `source` (at most ChunkList::kMaxTextBytes, within the time limit of a
/// document of that size) and, when `expectedSha256` is not empty, checks that the text has
/// that digest. Throws ChunkListError naming the source and what did not fit (unreachable,
/// too slow, malformed, another digest). A fetch ends at once when `cancel` is set.
FetchedChunkList FetchChunkList(const std::string& source, const std::string& expectedSha256,
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace vorlek
