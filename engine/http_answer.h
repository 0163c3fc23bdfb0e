// The parts of an HTTP answer's head the downloader checks before it writes a byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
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
    std::string retryAfter;  ///< as sent; see RetryAfterOf

    /// Feeds one header line as libcurl hands it over; a status line starts a new head
    /// (redirects and interim answers come first).
    void Feed(std::string_view line);
};

struct ContentRange {
    int64_t first, last, total;
};
/// The most a Retry-After is honoured: a server that asks for days is asked again sooner.
inline constexpr std::chrono::seconds kLongestRetryAfter{600};

/// How long from `now` a Retry-After value ("120", or an HTTP date) asks the client to wait,
/// at most kLongestRetryAfter; none when the value is neither (or empty), zero for a past date.
std::optional<std::chrono::seconds> RetryAfterOf(std::string_view value, std::time_t now);

/// "bytes a-b/total"; none when malformed or the total is unknown ("*").
std::optional<ContentRange> ParseContentRange(const std::string& value);

}  // namespace vorlek::engine
