/*
 * Applies the owner's bandwidth setting to the RateCap bucket and decides, block by block, whether
 * a request's bytes may pass. A part that is refused is marked held, and Release later frees held
 * parts in turn while the bucket has room. The return value of Release tells the loop how long it
 * may sleep.
 */
#include "cap_gate.h"

#include <algorithm>
#include <string>

namespace vorlek::engine {

void CapGate::Follow(std::shared_ptr<const std::atomic<int64_t>> setting, Clock::time_point now) {
    setting_ = std::move(setting);
    cap_.SetRate(setting_->load(), now);
    if (cap_.Limited())
        sink_->Display("Bandwidth cap: " + std::to_string(cap_.Rate()) + " bytes per second");
}

bool CapGate::FollowSetting(Clock::time_point now) {
    // Without a followed setting, the wanted rate is 0, which means no cap.
    const int64_t want = setting_ ? setting_->load() : 0;
    if (want == cap_.Rate()) return false;
    cap_.SetRate(want, now);
    sink_->Display(want > 0 ? "Bandwidth cap: " + std::to_string(want) + " bytes per second"
                            : "Bandwidth cap lifted");
    return true;
}

bool CapGate::MayPass(Part& p, size_t n, Clock::time_point now) {
    if (cap_.TryTake(static_cast<int64_t>(n), now)) return true;
    p.held = true;
    return false;
}

int CapGate::Release(const std::vector<Part*>& held, Clock::time_point now,
                     const std::function<void(Part*)>& resume) {
    cap_.Refill(now);
    if (held.empty()) return 100;
    size_t first = 0;
    while (first < held.size() && held[first]->index <= lastReleased_) ++first;
    for (size_t k = 0; k < held.size(); ++k) {
        Part* p = held[(first + k) % held.size()];
        if (!cap_.Open()) {
            // A part that stays held has its silence clock restarted, so that time spent waiting
            // for the cap is not counted as a stalled server.
            p->lastByteAt = now;
            continue;
        }
        p->held = false;
        lastReleased_ = p->index;
        resume(p);
    }
    // The wait is capped at 100 ms, so a change of the setting is still seen soon.
    return cap_.Open() ? 100 : static_cast<int>(std::min<int64_t>(cap_.Wait().count(), 100));
}

}  // namespace vorlek::engine
