/*
 * Parses the head lines libcurl hands over into AnswerHead, which starts over at each status line.
 * It also reads two header values on their own: Retry-After as seconds or an HTTP date, and
 * Content-Range as its first, last and total. Numbers parse only when the whole text is a number,
 * so trailing text rejects the value.
 */
#include "http_answer.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include "ascii_case.h"
#include "control_chars.h"

namespace vorlek::engine {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Trailing CR and LF are stripped because each line comes with its line end.
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool ParseInt(std::string_view s, int64_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The parse must consume the whole view: "12abc" fails, and so does an empty view.
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

void AnswerHead::Feed(std::string_view line) {
    line = Trim(line);
    // Resetting keeps only the final head: after "HTTP/1.1 301" and its headers, "HTTP/1.1 200 OK"
    // clears them. Here rest is "200 OK", sp2 is 3, status becomes 200 and reason "OK"; "HTTP/2
    // 200" has no second space and leaves reason empty.
    if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
        *this = AnswerHead();
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return;
        std::string_view rest = line.substr(sp + 1);
        size_t sp2 = rest.find(' ');
        int64_t code = 0;
        if (ParseInt(rest.substr(0, sp2), code)) status = static_cast<long>(code);
        if (sp2 != std::string_view::npos) reason = std::string(Trim(rest.substr(sp2 + 1)));
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = line.substr(0, colon);
    std::string_view value = Trim(line.substr(colon + 1));
    auto is = [&](std::string_view n) { return SameIgnoringAsciiCase(name, n); };
    // A value holding a control character (a lone CR libcurl passed through, a NUL) is no
    // value at all: stored, it could cut or add lines in the state file; sent back, it splits a
    // header.
    auto clean = [](std::string_view v) { return HasControl(v) ? std::string() : std::string(v); };
    // Content-Range is not filtered here; ParseContentRange rejects a control character, since
    // each field must be all digits.
    if (is("Content-Range"))
        contentRange = std::string(value);
    else if (is("ETag"))
        etag = clean(value);
    else if (is("Last-Modified"))
        lastModified = clean(value);
    else if (is("Retry-After"))
        retryAfter = clean(value);
    else if (is("Content-Length")) {
        int64_t v = -1;
        if (ParseInt(value, v) && v >= 0) contentLength = v;  // a negative length is none
    }
}

std::optional<std::chrono::seconds> RetryAfterOf(std::string_view value, std::time_t now) {
    value = Trim(value);
    if (value.empty()) return std::nullopt;
    int64_t seconds = -1;
    // A value that is not a number is tried as an HTTP date, with its length bounded before the
    // copy handed to curl_getdate.
    if (!ParseInt(value, seconds)) {
        if (value.size() > 64) return std::nullopt;
        const time_t at = curl_getdate(std::string(value).c_str(), nullptr);
        if (at == -1) return std::nullopt;
        seconds = std::max<int64_t>(0, static_cast<int64_t>(at) - static_cast<int64_t>(now));
    }
    // A negative number such as "-5" gets here and is refused; "900" is capped to 600.
    if (seconds < 0) return std::nullopt;
    return std::chrono::seconds(std::min<int64_t>(seconds, kLongestRetryAfter.count()));
}

std::optional<ContentRange> ParseContentRange(const std::string& value) {
    std::string_view v = value;
    if (v.substr(0, 6) != "bytes ") return std::nullopt;
    v.remove_prefix(6);
    size_t dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    ContentRange r{};
    if (!ParseInt(v.substr(0, dash), r.first) ||
        !ParseInt(v.substr(dash + 1, slash - dash - 1), r.last) ||
        !ParseInt(v.substr(slash + 1), r.total))
        return std::nullopt;
    return r;
}

}  // namespace vorlek::engine
