/*
 * Serves files over loopback HTTP and answers byte-range requests without loading whole bodies
 * into memory. BindLoopback sets up a listener with a thread pool and a larger backlog. AnswerBody
 * sets validator headers and resolves the Range header through ParseRange, which may throw to
 * signal a 416. It then picks one of three answers: a chunked whole body, an empty body, or a
 * sized content provider that cpp-httplib narrows to the range. Each provider call goes through
 * one shared Streamer, whose byte count and start time carry the rate limit and cut-off across
 * calls.
 */
#include "http_serving.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vorlek::serving {

int BindLoopback(httplib::Server& server, int port) {
    // cpp-httplib builds each task queue from this factory, so every connection is handled on one
    // of 64 pooled threads.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // cpp-httplib listens with a backlog of 5; twenty parts connecting at once would see
    // dropped SYNs and one-second retries, so the backlog is raised after the bind.
    auto fd = std::make_shared<socket_t>(INVALID_SOCKET);
    // The callback records the socket in a shared cell so the code below can reach it after the
    // bind returns.
    server.set_socket_options([fd](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
        *fd = sock;
    });
    // bind_to_any_port returns the chosen port, or -1 on failure; a fixed port maps to itself or
    // -1.
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                          : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    // Calling listen again on the socket replaces its backlog; a failure here is ignored and
    // leaves the old backlog.
    if (bound > 0 && *fd != INVALID_SOCKET) ::listen(*fd, 128);
    return bound;
}

std::optional<ByteRange> ParseRange(const httplib::Request& req, uint64_t length) {
    if (!req.has_header("Range")) return std::nullopt;
    std::string v = req.get_header_value("Range");
    // Other units and comma-separated lists return none rather than an error, so the whole body is
    // sent.
    if (v.rfind("bytes=", 0) != 0 || v.find(',') != std::string::npos) return std::nullopt;
    std::string bounds = v.substr(6);
    size_t dash = bounds.find('-');
    if (dash == std::string::npos) throw std::out_of_range("bad range");
    std::string a = bounds.substr(0, dash), b = bounds.substr(dash + 1);
    try {
        if (a.empty()) {  // suffix range
            // An empty suffix ("bytes=-") makes stoull throw invalid_argument, which ends as "bad
            // range".
            uint64_t n = std::stoull(b);
            if (n == 0 || length == 0) throw std::out_of_range("empty suffix");
            // With length 1000, "bytes=-300" gives {700, 999} and "bytes=-5000" gives {0, 999}.
            return ByteRange{n >= length ? 0 : length - n, length - 1};
        }
        uint64_t first = std::stoull(a);
        // "bytes=100-" with length 1000 gives last 999; on an empty body the subtraction wraps,
        // but the next check throws because first >= 0.
        uint64_t last = b.empty() ? length - 1 : std::stoull(b);
        if (first >= length || last < first) throw std::out_of_range("unsatisfiable");
        // An end past the body is clamped: "bytes=0-5000" with length 1000 gives {0, 999}.
        if (last >= length) last = length - 1;
        return ByteRange{first, last};
    } catch (const std::invalid_argument&) {
        throw std::out_of_range("bad range");
    }
}

namespace {

// Streams [first, first+count) to the sink in blocks, honouring the rate and the cut.
struct Streamer {
    BodyReader reader;
    BodyOptions options;
    uint64_t sent = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Sends at most one block per call and returns false to make cpp-httplib drop the connection.
    bool Write(uint64_t offset, size_t len, httplib::DataSink& sink) {
        size_t block = 64 * 1024;
        // Each block holds about 50 ms of data, with a floor of 1 KiB: at 100000 B/s a block is
        // 5000 bytes.
        if (options.bytesPerSecond)
            block =
                std::min<uint64_t>(block, std::max<uint64_t>(1024, options.bytesPerSecond / 20));
        len = std::min(len, block);
        if (options.closeAfterBytes >= 0) {
            // With closeAfterBytes 100000 and 64 KiB blocks, the first call sends 65536, the
            // second 34464, and the third returns false.
            uint64_t left = static_cast<uint64_t>(options.closeAfterBytes) > sent
                                ? options.closeAfterBytes - sent
                                : 0;
            if (left == 0) return false;
            len = std::min<uint64_t>(len, left);
        }
        std::string buf;
        if (!reader(offset, len, buf) || buf.size() != len) return false;
        if (!sink.write(buf.data(), buf.size())) return false;
        sent += len;
        if (options.bytesPerSecond) {
            // Pacing is measured from start over the total sent, so read time counts toward the
            // rate: 5000 bytes at 100000 B/s are due 50 ms after start.
            auto due = start + std::chrono::microseconds(sent * 1000000 / options.bytesPerSecond);
            std::this_thread::sleep_until(due);
        }
        return true;
    }
};

}  // namespace

void AnswerBody(const httplib::Request& req, httplib::Response& res, uint64_t length,
                BodyReader reader, const BodyOptions& options, std::function<void()> onEnd) {
    if (!options.etag.empty()) res.set_header("ETag", options.etag);
    if (!options.lastModified.empty()) res.set_header("Last-Modified", options.lastModified);
    res.set_header("Accept-Ranges", "bytes");
    std::optional<ByteRange> range;
    try {
        range = ParseRange(req, length);
    } catch (const std::out_of_range&) {
        // No provider is set on this path, so onEnd must run here.
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(length));
        if (onEnd) onEnd();
        return;
    }
    // If-Range with a validator that no longer matches: the whole new body.
    if (range && req.has_header("If-Range")) {
        std::string ir = req.get_header_value("If-Range");
        // The comparison is exact, so a weak or reformatted validator also drops the range.
        if (ir != options.etag && ir != options.lastModified) range.reset();
    }
    // One Streamer is shared by every provider call, so sent and start persist for the whole
    // answer.
    auto streamer = std::make_shared<Streamer>(Streamer{std::move(reader), options});
    // cpp-httplib calls this once the provider is finished, whether or not it succeeded, so onEnd
    // runs on an abandoned answer too.
    auto releaser = [onEnd](bool) {
        if (onEnd) onEnd();
    };
    // A range we will not honour (ignored on purpose, several ranges, or a stale If-Range)
    // must still be answered whole: cpp-httplib would otherwise apply the request's ranges.
    if (req.has_header("Range") && (options.ignoreRange || !range)) {
        res.status = 200;
        res.set_chunked_content_provider(
            options.contentType,
            [streamer, length](size_t offset, httplib::DataSink& sink) {
                // The chunked provider's offset is the number of bytes already sent, so reaching
                // length means the body is complete.
                if (offset >= length) {
                    sink.done();
                    return true;
                }
                return streamer->Write(offset, length - offset, sink);
            },
            releaser);
        return;
    }
    // With a single range, cpp-httplib hands the provider offsets inside that range.
    if (length == 0) {
        // With nothing to stream, onEnd runs at once.
        res.set_content("", options.contentType);
        if (onEnd) onEnd();
        return;
    }
    res.set_content_provider(
        length, options.contentType,
        [streamer](size_t offset, size_t len, httplib::DataSink& sink) {
            return streamer->Write(offset, len, sink);
        },
        releaser);
}

}  // namespace vorlek::serving
