// The bandwidth cap of a transfer: one token bucket that the bytes of every part pass through,
// so whatever a slow part leaves unused goes to the others, and the speed floor that still
// makes sense when each part's share of the cap is small. Pure arithmetic: the caller brings
// the time, and nothing here knows of connections.
#pragma once

#include <chrono>
#include <cstdint>

namespace vorlek::engine {

class RateCap {
  public:
    using Time = std::chrono::steady_clock::time_point;

    /// The bytes one delivery of a connection may bring at most (libcurl's write block): the
    /// bucket always holds at least this much, so that a block can pass at all.
    static constexpr int64_t kBlock = 16 << 10;

    /// Bytes per second; 0 lifts the cap. The new rate counts from `now`; what was saved up
    /// under the old rate is kept only up to the new bucket's size, so a lower cap holds at
    /// once. A cap where there was none starts with one block in the bucket.
    void SetRate(int64_t bytesPerSecond, Time now);
    int64_t Rate() const { return rate_; }
    bool Limited() const { return rate_ > 0; }
    /// Adds what the rate allows since the last refill, up to the bucket's size.
    void Refill(Time now);
    /// Whether a block of `bytes` may pass at `now`; when it may, it is taken from the bucket,
    /// refilled up to `now` first. A block is never split, so the bucket may go below zero by
    /// less than one block; the debt is paid before the next block passes. So within any time
    /// d no more than Burst() + kBlock + d × the rate passes, however seldom Refill is called.
    bool TryTake(int64_t bytes, Time now);
    /// Whether the next block would pass.
    bool Open() const { return rate_ <= 0 || tokens_ > 0; }
    /// How long until the bucket opens again; zero when it is open.
    std::chrono::milliseconds Wait() const;
    /// The bucket's size: a tenth of a second of the rate, at least one block. Small, so that
    /// every second carries the rate and no burst after a quiet moment.
    int64_t Burst() const;

  private:
    int64_t rate_ = 0;
    double tokens_ = 0;
    Time last_{};
};

/// A part's speed as the takeover policy should compare it: under a cap no part is faster than
/// an even share of it, whatever it showed in a moment the others were held, so a part held to
/// its share never looks far behind one that was just released; only a part its server keeps
/// well below the share does. `rate` unchanged without a cap.
double CappedRate(double rate, int64_t cap, int parts);

/// The receive buffer for a new connection under a cap: all parts' buffers together hold no
/// more than a quarter second of it, so the line carries the cap and not a burst the cap then
/// holds back; at least 16 KiB, at most 1 MiB. 0 (the system's own) without a cap.
int ReceiveBufferFor(int64_t cap, int parts);

/// The speed below which a part that has run for the stall time counts as crawling and is
/// taken over. Under a cap the parts share it, and a part held back to its share is no slow
/// server: the floor drops to a quarter of an even share when that is lower. `floor` unchanged
/// without a cap.
double CappedSpeedFloor(double floor, int64_t cap, int parts);

}  // namespace vorlek::engine
