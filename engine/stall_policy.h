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
};

/// A request silent this long while others flow has stopped, not slowed.
inline constexpr std::chrono::milliseconds kSilentAmongFlowing{1500};

/// How long the request may go without a byte. A request still waiting for its first byte:
/// three times the usual wait for a first byte once one has been measured (at least a second,
/// at most the stall time), else the stall time: a connection the server holds back is given
/// up long before the stall time on a distant mirror, also at the end of the download when no
/// other request flows. A request that has sent bytes: kSilentAmongFlowing while others flow,
/// else the stall time. A request that stalls again without a byte in between waits twice as
/// long each time (up to eight times): a server that is merely slow to answer must not be
/// asked again and again.
std::chrono::milliseconds StallLimit(const StallView& v, std::chrono::milliseconds stallTime,
                                     double latencySeconds);

}  // namespace vorlek::engine
