// The file's sources: its address and its mirrors. Under a chunk list they serve parts at once,
// each part going to the source the policy picks (source_policy.h), a dead or silent source's
// parts moving at once and a slow one's to faster ones; a chunk that fails its check is laid
// at the door of the source its bytes came from. Without a chunk list nothing could prove two
// sources' bytes belong to one file, so one source serves at a time and the next takes over,
// after a check that its bytes match those on disk. With one address none of this runs.
// On the I/O thread; DropSource also inside callbacks (it only marks).
#include <algorithm>

#include "transfer_loop_impl.h"

namespace vorlek::engine {

void TransferLoop::Impl::DropSource(int i, const std::string& why) {
    TransferSource& s = sched.sources[static_cast<size_t>(i)];
    if (s.dropped) return;
    s.dropped = true;
    s.trouble = why;
    sink->Display("Source " + s.url + " dropped: " + why);
    reschedule = true;
    if (!Parallel() && i == sched.active) switchPending = true;
}

// A request of the source failed without an answer worth having: it rests (PartScheduler::Rest),
// its waiting requests go elsewhere (WatchSources) and it is tried again after the rest.
void TransferLoop::Impl::SourceFailed(int i, const std::string& why) {
    const auto rest = sched.Rest(i, why, Clock::now());
    if (!rest) return;
    sink->Display("Source " + sched.sources[static_cast<size_t>(i)].url + " failed (" + why +
                  "); trying it again in " + std::to_string(rest->count()) + " ms");
    reschedule = true;
    if (!Parallel() && i == sched.active) switchPending = true;
}

// Without a chunk list: the active source failed or went. The next one takes over; before a
// byte from it is written, samples of what is on disk are fetched from it and compared
// (transfer_samples.cpp), and a mismatch drops it.
void TransferLoop::Impl::SwitchSource() {
    switchPending = false;
    const int next = sched.NextSource(Clock::now());
    const TransferSource& current = sched.sources[static_cast<size_t>(sched.active)];
    if (next < 0) {
        fatal =
            TransferEnd::FileChanged("Precondition Failed: every source of the file was dropped (" +
                                     current.trouble + "); download it again");
        return;
    }
    if (next == sched.active) return;  // the only one left: its parts retry as they would alone
    sink->Display("Continuing from " + sched.sources[static_cast<size_t>(next)].url +
                  " instead of " + current.url);
    sched.active = next;
    for (auto& p : sched.parts) CloseRequest(multi, *p);
    // The check starts again at the new source, but its failures so far still count: sources
    // that all fail must end the transfer as one failing address would.
    const int failures = samples.Clear();
    if (sched.Received() > 0) StartSamples(failures);
    reschedule = true;
}

// Every quarter second: the sources' speeds, and under a chunk list the requests that should
// run elsewhere (PartScheduler::MoveOf).
void TransferLoop::Impl::WatchSources() {
    if (!Mirrored()) return;
    sched.MeasureSources();
    if (!Parallel()) return;
    const auto now = Clock::now();
    for (auto& p : sched.parts) {
        const auto move = sched.MoveOf(*p, now, latency);
        if (move == PartScheduler::Move::Stay) continue;
        TransferSource& s = sched.sources[static_cast<size_t>(p->source)];
        if (move == PartScheduler::Move::Silent)
            SourceFailed(p->source, "no answer within " +
                                        std::to_string(AnswerLimit(latency).count()) + " ms");
        if (move == PartScheduler::Move::Slow && !s.slowSaid) {
            s.slowSaid = true;
            sink->Display("Source " + s.url + " is slow (" +
                          std::to_string(static_cast<int64_t>(s.rate / 1024)) +
                          " KiB/s per connection): its parts move to faster sources");
        }
        CloseRequest(multi, *p);
        p->nextTry = now;
        reschedule = true;
    }
    if (Part* victim = sched.TrialVictim(now)) {
        CloseRequest(multi, *victim);
        victim->nextTry = now;
        reschedule = true;
    }
}

// Before the length is known: while no first request has been answered for a while (the
// address may be silent rather than refusing), the next source not yet asked is asked too.
void TransferLoop::Impl::ProbeOtherSources() {
    if (!Mirrored() || lengthKnown || fatal || probes.empty()) return;
    const auto now = Clock::now();
    if (!heldSources.empty() && !addressFailed) {
        const auto address = std::find_if(probes.begin(), probes.end(),
                                          [](const auto& q) { return q->source == 0; });
        if (address != probes.end() && !(*address)->judged &&
            now - (*address)->askedAt >= tuning.stallTimeout) {
            sink->Display("No answer from " + sched.sources[0].url + " within " +
                          std::to_string(tuning.stallTimeout.count()) +
                          " ms; asking the mirrors that answered again");
            addressFailed = true;
            ReleaseHeldSources();
            return;
        }
    }
    const auto limit = AnswerLimit(0);
    for (const auto& p : probes)
        if (p->judged || now - p->askedAt < limit) return;
    for (size_t i = 0; i < sched.sources.size(); ++i) {
        if (sched.sources[i].probed || sched.sources[i].dropped) continue;
        sink->Display("No answer from " + sched.sources[probes.back()->source].url + " within " +
                      std::to_string(limit.count()) + " ms; asking " + sched.sources[i].url +
                      " too");
        return StartProbe(static_cast<int>(i), true);
    }
}

// A first request failed. Under several sources the next one not yet asked is asked, and the
// transfer fails only when every source has failed, with the address's own failure.
bool TransferLoop::Impl::ProbeFailed(const Part& p, TransferEnd failure) {
    if (!Mirrored()) return false;
    TransferSource& s = sched.sources[static_cast<size_t>(p.source)];
    s.trouble = failure.Reason();
    if (p.source == 0 || !firstFailure) firstFailure = failure;
    sink->Display("Source " + s.url + " failed: " + failure.Reason());
    if (p.source == 0) {
        addressFailed = true;
        if (!heldSources.empty()) {
            ReleaseHeldSources();
            return true;
        }
    }
    for (size_t i = 0; i < sched.sources.size(); ++i) {
        if (sched.sources[i].probed || sched.sources[i].dropped) continue;
        StartProbe(static_cast<int>(i), true);
        return true;
    }
    if (!probes.empty()) return true;  // another source may still answer
    fatal = firstFailure;
    return true;
}

// Without a chunk list nothing proves that a mirror serves the address's file: while the
// address may still answer, a mirror's first answer does not decide the length (a nearer
// mirror of another file would otherwise win the race); its source waits for the address.
bool TransferLoop::Impl::WaitsForAddress(int source) const {
    return source != 0 && !chunks && !addressFailed && !sched.sources[0].dropped;
}

// The address failed or stayed silent: the mirrors held back are asked again, in order, and
// the first to answer decides as it would have alone.
void TransferLoop::Impl::ReleaseHeldSources() {
    if (heldSources.empty()) return;
    std::sort(heldSources.begin(), heldSources.end());
    for (int i : heldSources) sched.sources[static_cast<size_t>(i)].probed = false;
    const int first = heldSources.front();
    heldSources.clear();
    StartProbe(first, true);
}

// What each source served, for the log: the user sees one download.
void TransferLoop::Impl::ReportSources() {
    if (!Mirrored()) return;
    for (const TransferSource& s : sched.sources)
        sink->Display("Source " + s.url + ": " + std::to_string(s.served) + " bytes" +
                      (s.dropped ? " (dropped: " + s.trouble + ")" : std::string()));
}

std::unique_ptr<Part> TransferLoop::Impl::TakeProbe(Part* p) {
    auto it = std::find_if(probes.begin(), probes.end(), [&](auto& q) { return q.get() == p; });
    if (it == probes.end()) return nullptr;
    std::unique_ptr<Part> owned = std::move(*it);
    probes.erase(it);
    return owned;
}

}  // namespace vorlek::engine
