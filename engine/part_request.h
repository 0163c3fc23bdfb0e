// One part of a transfer (a byte range of the file and how much of it is on disk) and the
// HTTP request that fetches it. Parts and their requests belong to the I/O thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "answer_check.h"
#include "http_answer.h"

namespace vorlek::engine {

using Clock = std::chrono::steady_clock;

struct Part {
    enum class Kind {
        Range,  ///< fetches its range into the file
        Probe,  ///< the first request: learns the length, then carries on as part 0
        Sample  ///< fetches a few bytes already on disk to compare them (resume check)
    };
    Kind kind = Kind::Range;
    int64_t start = 0, end = -1;  ///< the range, inclusive; `end` moves down when it is cut
    int64_t received = 0;         ///< bytes on disk, contiguous from `start`
    std::string url;
    int source = 0;       ///< which of the file's sources `url` belongs to (0: its own address)
    int pinned = -1;      ///< the source it must be fetched from (a chunk's repair); -1: any
    std::string ifRange;  ///< the validator its source's requests send as If-Range; empty: none
    int index = -1;       ///< segment number told to the owner; -1 before it is announced
    int64_t shownPos = -1;
    int failures = 0;  ///< failed requests since the last progress
    /// The furthest position a request of this part has reached: progress is getting past it.
    int64_t reached = 0;
    Clock::time_point nextTry{};
    double rate = 0;       ///< bytes per second, smoothed; 0 until measured
    int64_t ratePos = -1;  ///< position when the rate was last measured
    void* loop = nullptr;  ///< the transfer loop, for the callbacks

    // The request in flight, if any.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    RangeAsk ask;
    AnswerHead head;
    std::optional<Judgement> judged;  ///< set once the answer's head has been judged
    int64_t bodyBytes = 0;            ///< body bytes of this answer seen so far
    std::string refusal;              ///< why this answer was refused; empty when it was not
    bool progressed = false;          ///< this request wrote at least one byte
    bool cut = false;                 ///< stopped on purpose at the part's (moved) end
    bool held = false;                ///< paused by the bandwidth cap until it has room
    Clock::time_point askedAt{}, firstByteAt{}, lastByteAt{};
    Clock::time_point answeredAt{};  ///< when its head was accepted
    int64_t askedPos = 0;            ///< the part's position when the request went out
    std::string sample;              ///< a Sample's bytes
    bool askPlain = false;           ///< a Probe: ask again without a range (see ProbeAnswered)
    bool heldBack = false;           ///< a Probe: its answer waits for the address's
    bool outOfDescriptors = false;   ///< its socket could not be made: no file descriptor left
    char curlError[CURL_ERROR_SIZE] = {};  ///< libcurl's own words for a failure

    int64_t Pos() const { return start + received; }
    bool Complete() const { return Pos() > end; }
    int64_t Left() const { return end - Pos() + 1; }
    bool Running() const { return easy != nullptr; }
};

/// What every request of a transfer shares.
struct RequestSettings {
    long connectTimeoutMs = 15000;
    long stallBackstopSeconds = 30;  ///< libcurl gives up on a connection this long silent
    /// The receive buffer of new connections (SO_RCVBUF); 0 leaves the system's own, which
    /// grows to megabytes: under a cap it would take in a burst what the cap then holds back.
    int receiveBuffer = 0;
    size_t (*onHeader)(char*, size_t, size_t, void*) = nullptr;
    size_t (*onBody)(char*, size_t, size_t, void*) = nullptr;
};

/// Sends a GET for `ask` (no Range header when ask.first < 0) of `p.url` on `multi` over HTTP/1.1,
/// one connection per request (never multiplexed). The callbacks get `&p`. Resets what the part
/// knows of its answer.
void OpenRequest(CURLM* multi, Part& p, RangeAsk ask, const RequestSettings& settings);
/// Removes the part's request from `multi` and frees it; the part's counts stay.
void CloseRequest(CURLM* multi, Part& p);
/// libcurl's own words for why a finished request failed ("Failed to connect to ... Connection
/// refused", "Maximum (15) redirects followed").
std::string CurlText(const Part& p, CURLcode rc);

}  // namespace vorlek::engine
