// The bandwidth cap over one transfer's requests: a request whose block finds the bucket empty
// is held (libcurl keeps the block and stops reading its socket, so the server is slowed by
// TCP), and the held ones are let go in turn as the bucket refills. A held request waits for
// the cap, not for its server: its silence clock does not run, so neither the stall rule nor
// the speed floor takes it for a slow connection (libcurl's own low-speed check skips paused
// transfers). The bucket itself is RateCap's; this keeps the owner's setting, the turn and
// the holds, and leaves pausing and resuming requests to the loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "part_request.h"
#include "rate_cap.h"
#include "transfer_sink.h"

namespace vorlek::engine {

class CapGate {
  public:
    /// A change of the cap is told to `sink`; `parts` share it.
    CapGate(TransferSink* sink, int parts) : sink_(sink), parts_(parts) {}

    /// Before the transfer, on the owner's thread: the cap in bytes per second (0: none), read
    /// from `setting` while the transfer runs. Holds from the first byte on; a cap is told.
    void Follow(std::shared_ptr<const std::atomic<int64_t>> setting, Clock::time_point now);
    /// Takes up a change of the owner's setting, and tells it. True when the rate changed.
    bool FollowSetting(Clock::time_point now);

    int64_t Rate() const { return cap_.Rate(); }
    bool Limited() const { return cap_.Limited(); }
    /// The receive buffer of new connections under the present rate (ReceiveBufferFor).
    int ReceiveBuffer() const { return ReceiveBufferFor(cap_.Rate(), parts_); }

    /// Inside the body callback: whether `n` bytes of `p` pass now. A request refused is held.
    bool MayPass(Part& p, size_t n, Clock::time_point now);
    /// Lets go of the `held` requests while the bucket has room, starting after the one let go
    /// last so that every one gets its turn: `resume` is called for each, and may hand its kept
    /// block over at once. Those still held have their silence clock set to `now`. Answers how
    /// long, in milliseconds, the loop may wait for its sockets before the bucket has room.
    int Release(const std::vector<Part*>& held, Clock::time_point now,
                const std::function<void(Part*)>& resume);

  private:
    TransferSink* sink_;
    int parts_;
    std::shared_ptr<const std::atomic<int64_t>> setting_;  // written by the owner's thread
    RateCap cap_;
    int lastReleased_ = -1;  // the part let go last: the next round starts after it
};

}  // namespace vorlek::engine
