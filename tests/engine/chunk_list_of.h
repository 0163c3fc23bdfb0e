// A chunk list made in memory for a test body.
#pragma once

#include <memory>
#include <string>

#include "chunk_list.h"
#include "digest.h"

namespace vorlek::test {

inline std::shared_ptr<const ChunkList> ListOf(const std::string& body, int64_t chunk = 64 << 10) {
    auto l = std::make_shared<ChunkList>();
    l->size = static_cast<int64_t>(body.size());
    l->chunkSize = chunk;
    for (int64_t at = 0; at < l->size; at += chunk)
        l->digests.push_back(Sha256Hex(body.substr(static_cast<size_t>(at), chunk)));
    return l;
}

}  // namespace vorlek::test
