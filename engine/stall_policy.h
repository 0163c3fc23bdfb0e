// When a request that sends nothing has stalled: judged against the other parts as well as by a
// fixed time, so that one connection silent on a mirror that serves the others well is
// restarted soon, while a server slow to every request is waited for. Pure arithmetic.
#pragma once

#include <chrono>

namespace vorlek::engine {

struct StallView {
    bool progressed = false;     ///< this request has written a byte
    int failures = 0;            ///< the part's failures since its last progress
    bool othersFlowing = false;  ///< another request received bytes just now
    /// The request's usual gap between blocks, in seconds, once enough were seen; 0 unknown.
    double usualGap = 0;
};

/// Silence this many usual gaps long is a stop, not a pause...
inline constexpr double kRhythmGaps = 20;
/// ...but never less than this, nor than four first-byte waits: a lost packet's repair takes
/// a round trip or two, and a new request costs more than that.
inline constexpr std::chrono::milliseconds kRhythmFloor{500};

/// A request silent this long while others flow has stopped, not slowed.
inline constexpr std::chrono::milliseconds kSilentAmongFlowing{1500};

/// How long the request may go without a byte. A request still waiting for its first byte:
/// three times the usual wait for a first byte once one has been measured (at least a second,
/// at most the stall time), else the stall time: a connection the server holds back is given
/// up long before the stall time on a distant mirror, also at the end of the download when no
/// other request flows. A request that has sent bytes: kSilentAmongFlowing while others flow,
/// or less when its own rhythm says it has stopped (kRhythmGaps usual gaps, at least
/// kRhythmFloor and four first-byte waits), else the stall time. A request that stalls again
/// without a byte in between waits twice as long each time (up to eight times): a server that is
/// merely slow to answer must not be asked again and again.
std::chrono::milliseconds StallLimit(const StallView& v, std::chrono::milliseconds stallTime,
                                     double latencySeconds);

}  // namespace vorlek::engine
