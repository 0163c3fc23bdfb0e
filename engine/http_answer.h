// The parts of an HTTP answer's head the downloader checks before it writes a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlek::engine {

struct AnswerHead {
    long status = 0;
    std::string reason;
    std::string contentRange;
    std::string etag;
    std::string lastModified;
    int64_t contentLength = -1;

    /// Feeds one header line as libcurl hands it over; a status line starts a new head
    /// (redirects and interim answers come first).
    void Feed(std::string_view line);
};

struct ContentRange {
    int64_t first, last, total;
};
/// "bytes a-b/total"; none when malformed or the total is unknown ("*").
std::optional<ContentRange> ParseContentRange(const std::string& value);

}  // namespace vorlek::engine
