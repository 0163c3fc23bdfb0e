// The bandwidth cap inside the loop: a part whose block finds the bucket empty is paused
// (libcurl keeps the block and stops reading its socket, so the server is slowed by TCP), and
// the loop releases held parts in turn as the bucket refills. A held part is waiting for the
// cap, not for its server: its silence clock does not run, so neither the stall rule nor the
// speed floor takes it for a slow connection, and libcurl's own low-speed check skips paused
// transfers.
#include "transfer_loop_impl.h"

namespace vorlek::engine {

bool TransferLoop::Impl::MayPass(Part* p, size_t n) {
    if (cap.TryTake(static_cast<int64_t>(n), Clock::now())) return true;
    p->held = true;
    return false;
}

// Follows the owner's setting, releases held parts while the bucket has room, starting after
// the one released last so that every part gets its turn, and answers how long the loop may
// wait for its sockets before the bucket has room again.
int TransferLoop::Impl::ReleaseHeld() {
    const auto now = Clock::now();
    const int64_t want = capSetting ? capSetting->load() : 0;
    if (want != cap.Rate()) {
        cap.SetRate(want, now);
        settings.receiveBuffer = ReceiveBufferFor(want, partCount);
        sink->Display(want > 0 ? "Bandwidth cap: " + std::to_string(want) + " bytes per second"
                               : "Bandwidth cap lifted");
    }
    cap.Refill(now);
    std::vector<Part*> held;
    for (auto& p : probes)
        if (p->held) held.push_back(p.get());
    for (auto& p : sched.parts)
        if (p->held) held.push_back(p.get());
    if (held.empty()) return 100;
    size_t first = 0;
    while (first < held.size() && held[first]->index <= lastReleased) ++first;
    for (size_t k = 0; k < held.size(); ++k) {
        Part* p = held[(first + k) % held.size()];
        if (!cap.Open()) {
            p->lastByteAt = now;
            continue;
        }
        p->held = false;
        lastReleased = p->index;
        const bool isProbe = p->kind == Part::Kind::Probe;
        // Hands the kept block to Body at once; a block Body refuses ends the request here.
        const CURLcode rc = curl_easy_pause(p->easy, CURLPAUSE_CONT);
        if (rc == CURLE_OK) continue;
        if (isProbe)
            ProbeDone(p, rc);
        else
            PartDone(p, rc);
    }
    return cap.Open() ? 100 : static_cast<int>(std::min<int64_t>(cap.Wait().count(), 100));
}

}  // namespace vorlek::engine
