#include "connection_limit.h"

#include <algorithm>

namespace vorlek::engine {

ConnectionLimit::ConnectionLimit(int most, std::chrono::milliseconds firstProbe,
                                 std::chrono::milliseconds maxProbe)
    : most_(std::max(1, most)),
      limit_(most_),
      firstProbe_(firstProbe),
      maxProbe_(maxProbe),
      probeEvery_(firstProbe) {}

int ConnectionLimit::Allowed(Clock::time_point now) const {
    return limit_ < most_ && now >= nextProbe_ ? limit_ + 1 : limit_;
}

void ConnectionLimit::TurnedAway(int delivering, Clock::time_point now,
                                 Clock::time_point notBefore) {
    ++refusals_;
    if (delivering <= 0) {
        nextProbe_ = std::max(nextProbe_, notBefore);
        return;
    }
    // Turned away while a try of one more was allowed: that try failed, the next waits longer.
    // Refusals of requests opened before the limit came down say nothing new.
    const bool tryFailed = limit_ < most_ && now >= nextProbe_;
    if (tryFailed) probeEvery_ = std::min(probeEvery_ * 2, maxProbe_);
    const bool lowered = delivering < limit_;
    limit_ = std::min(limit_, delivering);
    if (tryFailed || lowered) nextProbe_ = now + probeEvery_;
    nextProbe_ = std::max(nextProbe_, notBefore);
}

void ConnectionLimit::Answered(int running, Clock::time_point now) {
    if (running <= limit_) return;
    limit_ = std::min(most_, running);
    probeEvery_ = firstProbe_;
    nextProbe_ = now + probeEvery_;
}

}  // namespace vorlek::engine
