/*
 * Computes how long a request may stay silent. The base is the stall time, shortened when others
 * flow and the request has progressed, or set from the first-byte latency before the first byte
 * arrives. Before any progress, the base is then multiplied by repeated failures.
 */
#include "stall_policy.h"

#include <algorithm>

namespace vorlek::engine {

std::chrono::milliseconds StallLimit(const StallView& v, std::chrono::milliseconds stallTime,
                                     double latencySeconds) {
    using std::chrono::milliseconds;
    milliseconds base = stallTime;
    if (v.othersFlowing && v.progressed) {
        base = std::min(stallTime, kSilentAmongFlowing);
        if (v.usualGap > 0) {
            const double rhythm = std::max({kRhythmGaps * v.usualGap, 4 * latencySeconds,
                                            std::chrono::duration<double>(kRhythmFloor).count()});
            base = std::min(base, milliseconds(static_cast<long>(rhythm * 1000)));
        }
    }
    // Example: 0.2 s latency gives 600 ms, raised to 1000 ms when stallTime is at least that.
    if (!v.progressed && latencySeconds > 0)
        base = std::clamp(milliseconds(static_cast<long>(latencySeconds * 3000)),
                          std::min(milliseconds(1000), stallTime), stallTime);
    // Failures 1, 2 and 3 or more multiply the limit by 2, 4 and 8; once a byte has arrived the
    // base applies unchanged.
    const int strikes = v.progressed ? 0 : std::clamp(v.failures, 0, 3);
    return base * (1 << strikes);
}

}  // namespace vorlek::engine
