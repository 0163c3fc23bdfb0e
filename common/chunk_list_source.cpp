/*
 * Gets a chunk list's text from a web address or a local file, checks its SHA-256 against the
 * expected one, and only then parses it.
 */
#include "chunk_list_source.h"

#include "digest.h"
#include "http_client.h"
#include "paths.h"

namespace vorlek {

FetchedChunkList FetchChunkList(const std::string& source, const std::string& expectedSha256,
                                const std::atomic<bool>* cancel) {
    std::string text;
    try {
        if (IsWebAddress(source)) {
            HttpOptions o;
            o.followRedirects = true;
            o.maxBodyBytes = static_cast<uint64_t>(ChunkList::kMaxTextBytes);
            o.cancel = cancel;
            text = HttpClient(o).Get(source);
        } else {
            ReadChunkListFile(PathFromUtf8(source), &text);
        }
        // The digest first: a list that is not the one named is not worth parsing.
        const std::string sha256 = Sha256Hex(text);
        // An empty expected digest skips the check.
        if (!expectedSha256.empty() && !SameDigest(sha256, expectedSha256))
            throw ChunkListError("its SHA-256 is " + sha256 + ", not " + expectedSha256);
        return {ParseChunkList(text), sha256};
    } catch (const std::exception& e) {
        throw ChunkListError("the chunk list " + source + " cannot be used: " + e.what());
    }
}

}  // namespace vorlek
