/*
 * Implements the source policy as pure functions over the measured views. These pick the source
 * for a new request, tell when a part should move to a faster source, and give the rest time after
 * failures and the wait allowed for an answer.
 */
#include "source_policy.h"

#include <algorithm>

namespace vorlek::engine {

int ChooseSource(const std::vector<SourceView>& sources, int connections) {
    const int n = static_cast<int>(sources.size());
    int usable = 0;
    bool anyProven = false, trialUnderWay = false;
    for (const SourceView& s : sources) {
        if (!s.usable) continue;
        ++usable;
        anyProven = anyProven || s.proven;
        // A trial is under way when a usable unproven source has a request still waiting for its
        // answer.
        trialUnderWay = trialUnderWay || (!s.proven && !s.answered);
    }
    int best = -1;
    auto fewer = [&](int i) { return best < 0 || sources[i].running < sources[best].running; };
    // With nothing proven, the usable source with the fewest running requests wins; -1 when none
    // is usable.
    if (!anyProven) {
        for (int i = 0; i < n; ++i)
            if (sources[i].usable && fewer(i)) best = i;
        return best;
    }
    for (int i = 0; i < n; ++i)
        if (sources[i].usable && !sources[i].proven && sources[i].running < kTrialRequests)
            return i;
    // Ceiling of connections over usable sources, for example 8 connections over 3 sources gives
    // 3.
    const int share = (connections + usable - 1) / std::max(usable, 1);
    // An unmeasured proven source outranks every measured one.
    auto score = [&](int i) { return sources[i].rate > 0 ? sources[i].rate : 1e300; };
    for (int i = 0; i < n; ++i) {
        if (!sources[i].usable || !sources[i].proven) continue;
        // During a trial, a proven source already at its share is passed over, so the result can
        // be -1 even though sources are usable.
        if (trialUnderWay && sources[i].running >= share) continue;
        if (best < 0 || score(i) > score(best) || (score(i) == score(best) && fewer(i))) best = i;
    }
    return best;
}

bool Outpaced(double rate, double bestRate) {
    // An unmeasured rate (0) never counts as outpaced. Example: 100 × 4 = 400 < 500, so a part at
    // 100 B/s moves when the best is 500.
    return rate > 0 && bestRate > 0 && rate * kOutpacedFactor < bestRate;
}

std::chrono::milliseconds SourceRest(int failures) {
    // Failures 1, 2, 3 and 4 or more give 250, 500, 1000 and 2000 ms; zero or negative counts give
    // 250.
    const int doublings = std::clamp(failures - 1, 0, 3);
    return std::chrono::milliseconds(250) * (1 << doublings);
}

std::chrono::milliseconds AnswerLimit(double latencySeconds) {
    // Three first-byte waits, clamped to between 800 and 3000 ms; an unmeasured latency of 0 gives
    // 800.
    const auto limit = std::chrono::milliseconds(static_cast<long>(latencySeconds * 3000));
    return std::clamp<std::chrono::milliseconds>(limit, std::chrono::milliseconds(800),
                                                 std::chrono::milliseconds(3000));
}

}  // namespace vorlek::engine
