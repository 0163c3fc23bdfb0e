// How many connections the transfer may run when its server takes fewer than it has parts:
// lowered to what the server accepts when it turns a request away while others deliver, and
// raised by one now and then to see whether it takes more. Pure bookkeeping over the times it
// is told; the transfer loop asks it before it opens a request.
#pragma once

#include <chrono>

namespace vorlek::engine {

class ConnectionLimit {
  public:
    using Clock = std::chrono::steady_clock;

    /// `most`: the transfer's own number of connections, never exceeded. `firstProbe`: how
    /// long after the limit came down one more is tried; each refused try doubles it, up to
    /// `maxProbe`, and an accepted one starts it over.
    explicit ConnectionLimit(int most,
                             std::chrono::milliseconds firstProbe = std::chrono::seconds(2),
                             std::chrono::milliseconds maxProbe = std::chrono::seconds(60));

    /// The connections the transfer may run now: the limit, one more while a try is due.
    int Allowed(Clock::time_point now) const;
    /// The limit itself.
    int Limit() const { return limit_; }
    /// Requests turned away so far (all of them, counted or not).
    int Refusals() const { return refusals_; }

    /// A request was turned away (503, 429, or refused or reset before its head) while
    /// `delivering` other requests brought bytes; `notBefore`: when the server said it would
    /// take more (Retry-After), else any time. With none delivering the limit stays: the
    /// server or the network is down for everyone, and the patience rules wait that out.
    void TurnedAway(int delivering, Clock::time_point now, Clock::time_point notBefore = {});
    /// A request was answered while `running` requests ran (itself included): above the limit
    /// that was the try of one more, and the server takes it.
    void Answered(int running, Clock::time_point now);

  private:
    int most_;
    int limit_;
    std::chrono::milliseconds firstProbe_, maxProbe_, probeEvery_;
    Clock::time_point nextProbe_{};
    int refusals_ = 0;
};

}  // namespace vorlek::engine
