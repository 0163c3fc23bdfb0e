// Pieces shared by our HTTP servers (the test fixture and the catalogue server) on top of
// cpp-httplib: a loopback listener that takes many connections at once, and byte-range
// answers that stream only the requested range.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorlek::serving {

/// Binds `server` to 127.0.0.1 (port 0 for a free one) with 64 worker threads and a listen
/// backlog of 128, and returns the port; -1 when binding failed. Call Listen afterwards.
int BindLoopback(httplib::Server& server, int port);

/// A single byte range "bytes=a-b", "bytes=a-" or "bytes=-n" resolved against `length`.
struct ByteRange {
    uint64_t first;
    uint64_t last;  // inclusive
};
/// None when there is no Range header or it holds several ranges (answer the whole body);
/// throws std::out_of_range when the range cannot be satisfied (answer 416).
std::optional<ByteRange> ParseRange(const httplib::Request& req, uint64_t length);

/// Reads `len` bytes at `offset` into `out`; false on a read failure.
using BodyReader = std::function<bool(uint64_t offset, size_t len, std::string& out)>;

struct BodyOptions {
    std::string contentType = "application/octet-stream";
    std::string etag;
    std::string lastModified;
    /// Bytes per second for this answer; 0 for no limit.
    uint64_t bytesPerSecond = 0;
    /// Close the connection after this many body bytes; negative for never.
    int64_t closeAfterBytes = -1;
    /// Answer 200 with the whole body, chunked, even when a range is asked for.
    bool ignoreRange = false;
};

/// Answers a GET or HEAD for a body of `length` bytes read through `reader`: 206 with
/// Content-Range for a satisfiable single range, 416 for an unsatisfiable one, else 200.
/// `onEnd` (may be empty) runs when the answer has been sent or abandoned.
void AnswerBody(const httplib::Request& req, httplib::Response& res, uint64_t length,
                BodyReader reader, const BodyOptions& options, std::function<void()> onEnd = {});

}  // namespace vorlek::serving
