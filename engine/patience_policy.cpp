#include "patience_policy.h"

#include <algorithm>

namespace vorlek::engine {

FailureKind ClassifyFailure(long status, bool accepted) {
    if (accepted) return FailureKind::Refused;  // it got its say, and no further
    if (status == 0) return FailureKind::NoAnswer;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
        return FailureKind::Busy;
    return FailureKind::Refused;
}

std::chrono::milliseconds PatiencePolicy::WaitDelay(int waits, int part) const {
    using std::chrono::milliseconds;
    const int doublings = std::clamp(waits - 1, 0, 30);
    const auto full = std::min<milliseconds>(
        tuning_.maxWait,
        milliseconds(std::min<long long>(tuning_.firstWait.count() << std::min(doublings, 20),
                                         tuning_.maxWait.count())));
    // Parts spread over [3/4, 1] of the wait by their number: a fixed pattern, no randomness.
    const long long spread = full.count() / 4 * (static_cast<unsigned>(part) * 7 % 16) / 15;
    return milliseconds(full.count() - spread);
}

}  // namespace vorlek::engine
