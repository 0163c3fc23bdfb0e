#include "rate_cap.h"

#include <algorithm>
#include <cmath>

namespace vorlek::engine {

int64_t RateCap::Burst() const { return std::max<int64_t>(rate_ / 10, kBlock); }

void RateCap::SetRate(int64_t bytesPerSecond, Time now) {
    const bool wasLimited = Limited();
    Refill(now);  // the time so far ran at the old rate
    rate_ = std::max<int64_t>(bytesPerSecond, 0);
    // A new cap starts with one block: the transfer goes on at once, and the first second
    // carries no more than the rate.
    if (!wasLimited) tokens_ = static_cast<double>(kBlock);
    tokens_ = std::min(tokens_, static_cast<double>(Burst()));
    last_ = now;
}

void RateCap::Refill(Time now) {
    if (!Limited() || now <= last_) return;
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ =
        std::min(tokens_ + seconds * static_cast<double>(rate_), static_cast<double>(Burst()));
    last_ = now;
}

bool RateCap::TryTake(int64_t bytes, Time now) {
    if (!Limited()) return true;
    // Blocks taken since the last refill came out of what had been saved up by then: the time
    // they arrived at must not be credited again by a later refill over the whole interval.
    Refill(now);
    if (tokens_ <= 0) return false;
    tokens_ -= static_cast<double>(bytes);
    return true;
}

std::chrono::milliseconds RateCap::Wait() const {
    if (Open()) return std::chrono::milliseconds(0);
    const double ms = std::ceil(-tokens_ * 1000.0 / static_cast<double>(rate_));
    return std::chrono::milliseconds(std::max<int64_t>(1, static_cast<int64_t>(ms)));
}

double CappedRate(double rate, int64_t cap, int parts) {
    if (cap <= 0 || parts <= 0) return rate;
    return std::min(rate, static_cast<double>(cap) / parts);
}

int ReceiveBufferFor(int64_t cap, int parts) {
    if (cap <= 0 || parts <= 0) return 0;
    return static_cast<int>(std::clamp<int64_t>(cap / 4 / parts, 16 << 10, 1 << 20));
}

double CappedSpeedFloor(double floor, int64_t cap, int parts) {
    if (cap <= 0 || parts <= 0) return floor;
    return std::min(floor, static_cast<double>(cap) / parts / 4);
}

}  // namespace vorlek::engine
