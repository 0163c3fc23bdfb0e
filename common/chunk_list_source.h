// Fetching a chunk list from where it is published (an http or https address, or a local
// file) and checking it against the digest that names it.
#pragma once

#include <string>

#include "chunk_list.h"

namespace vorlek {

struct FetchedChunkList {
    ChunkList list;
    std::string sha256;  ///< the list text's own SHA-256, lowercase hex
};

/// Reads the list at `source` (at most ChunkList::kMaxTextBytes) and, when `expectedSha256`
/// is not empty, checks that the text has that digest. Throws ChunkListError naming the
/// source and what did not fit (unreachable, malformed, another digest).
FetchedChunkList FetchChunkList(const std::string& source, const std::string& expectedSha256);

}  // namespace vorlek
