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

bool TransferLoop::Impl::Usable(int i, Clock::time_point now) const {
    const Source& s = sources[static_cast<size_t>(i)];
    return !s.dropped && s.restUntil <= now;
}

// Whether a source other than `i` could take a request now.
bool TransferLoop::Impl::OtherUsable(int i) const {
    const auto now = Clock::now();
    for (size_t k = 0; k < sources.size(); ++k)
        if (static_cast<int>(k) != i && Usable(static_cast<int>(k), now)) return true;
    return false;
}

// A source may go only while another remains: the last one standing fails the transfer the
// way the one address would.
bool TransferLoop::Impl::CanDrop(int i) const {
    if (!Mirrored()) return false;
    for (size_t k = 0; k < sources.size(); ++k)
        if (static_cast<int>(k) != i && !sources[k].dropped) return true;
    return false;
}

void TransferLoop::Impl::DropSource(int i, const std::string& why) {
    Source& s = sources[static_cast<size_t>(i)];
    if (s.dropped) return;
    s.dropped = true;
    s.trouble = why;
    sink->Display("Source " + s.url + " dropped: " + why);
    reschedule = true;
    if (!Parallel() && i == active) switchPending = true;
}

// A request of the source failed without an answer worth having. The source rests, its
// waiting requests go elsewhere (WatchSources) and it is tried again after the rest; failures
// of requests it had running before the rest began add nothing.
void TransferLoop::Impl::SourceFailed(int i, const std::string& why) {
    if (!Mirrored()) return;
    Source& s = sources[static_cast<size_t>(i)];
    const auto now = Clock::now();
    if (s.dropped || s.restUntil > now) return;
    ++s.failures;
    s.proven = false;
    s.trouble = why;
    const auto rest = SourceRest(s.failures);
    s.restUntil = now + rest;
    sink->Display("Source " + s.url + " failed (" + why + "); trying it again in " +
                  std::to_string(rest.count()) + " ms");
    reschedule = true;
    // With it gone and nothing near its speed left, the resting sources are tried at once: a
    // trial costs one request, a wait for the fastest one the whole line.
    bool fastLeft = false;
    for (size_t k = 0; k < sources.size(); ++k)
        fastLeft = fastLeft || (static_cast<int>(k) != i && Usable(static_cast<int>(k), now) &&
                                sources[k].proven && !Outpaced(sources[k].rate, s.rate));
    if (!fastLeft)
        for (size_t k = 0; k < sources.size(); ++k)
            if (static_cast<int>(k) != i)
                sources[k].restUntil = std::min(sources[k].restUntil, now + SourceRest(1));
    if (!Parallel() && i == active) switchPending = true;
}

int TransferLoop::Impl::PickSource(const Part& p) const {
    if (!Mirrored()) return p.source;
    if (!Parallel()) return active;
    const auto now = Clock::now();
    if (p.pinned >= 0 && Usable(p.pinned, now)) return p.pinned;
    std::vector<SourceView> views;
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        int running = 0;
        bool answered = true;
        for (const auto& q : parts) {
            if (!q->Running() || q->source != static_cast<int>(i)) continue;
            ++running;
            answered = answered && q->judged;
        }
        views.push_back({Usable(static_cast<int>(i), now), s.proven, s.rate, running, answered});
    }
    return ChooseSource(views, partCount);
}

// Without a chunk list: the active source failed or went. The next one in order takes over,
// preferring one that is not resting; before a byte from it is written, samples of what is on
// disk are fetched from it and compared (transfer_samples.cpp), and a mismatch drops it.
void TransferLoop::Impl::SwitchSource() {
    switchPending = false;
    const auto now = Clock::now();
    const int n = static_cast<int>(sources.size());
    int next = -1;
    for (int k = 1; k <= n; ++k) {
        const int i = (active + k) % n;
        const Source& s = sources[static_cast<size_t>(i)];
        if (s.dropped) continue;
        if (next < 0 || (s.restUntil <= now && sources[static_cast<size_t>(next)].restUntil > now))
            next = i;
    }
    if (next < 0) {
        fatal = TransferEnd::FileChanged(
            "Precondition Failed: every source of the file was dropped (" +
            sources[static_cast<size_t>(active)].trouble + "); download it again");
        return;
    }
    if (next == active) return;  // the only one left: its parts retry as they would alone
    sink->Display("Continuing from " + sources[static_cast<size_t>(next)].url + " instead of " +
                  sources[static_cast<size_t>(active)].url);
    active = next;
    for (auto& p : parts) CloseRequest(multi, *p);
    for (auto& s : samples) CloseRequest(multi, *s);
    samples.clear();
    if (Received() > 0) StartSamples();
    reschedule = true;
}

// Every quarter second, under a chunk list: the sources' speeds, and the requests that should
// run elsewhere: those of a dropped source, those still waiting for an answer from a resting
// or silent one, and those of a source far slower per connection than the best.
void TransferLoop::Impl::WatchSources() {
    if (!Mirrored()) return;
    std::vector<double> sum(sources.size(), 0);
    std::vector<int> count(sources.size(), 0);
    for (const auto& p : parts) {
        const double rate = TransferMeter::Rate(*p);
        if (!p->Running() || !p->judged || rate <= 0) continue;
        sum[static_cast<size_t>(p->source)] += rate;
        ++count[static_cast<size_t>(p->source)];
    }
    for (size_t i = 0; i < sources.size(); ++i)
        if (count[i] > 0) sources[i].rate = sum[i] / count[i];
    if (!Parallel()) return;
    const auto now = Clock::now();
    double best = 0;
    bool anyProven = false;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!Usable(static_cast<int>(i), now) || !sources[i].proven) continue;
        anyProven = true;
        best = std::max(best, sources[i].rate);
    }
    const auto answerLimit = AnswerLimit(latency);
    for (auto& p : parts) {
        if (!p->Running()) continue;
        Source& s = sources[static_cast<size_t>(p->source)];
        const bool waiting = !p->judged;
        bool move = s.dropped || (waiting && s.restUntil > now);
        if (!move && waiting && anyProven && !s.proven && now - p->askedAt >= answerLimit) {
            SourceFailed(p->source,
                         "no answer within " + std::to_string(answerLimit.count()) + " ms");
            move = true;
        }
        if (!move && !waiting && Outpaced(s.rate, best) &&
            now - p->askedAt >= std::chrono::milliseconds(500)) {
            if (!s.slowSaid)
                sink->Display("Source " + s.url + " is slow (" +
                              std::to_string(static_cast<int64_t>(s.rate / 1024)) +
                              " KiB/s per connection): its parts move to faster sources");
            s.slowSaid = true;
            move = true;
        }
        if (!move) continue;
        CloseRequest(multi, *p);
        p->nextTry = now;
        reschedule = true;
    }
}

// Before the length is known: while no first request has been answered for a while (the
// address may be silent rather than refusing), the next source not yet asked is asked too.
void TransferLoop::Impl::ProbeOtherSources() {
    if (!Mirrored() || lengthKnown || fatal || probes.empty()) return;
    const auto now = Clock::now();
    const auto limit = AnswerLimit(0);
    for (const auto& p : probes)
        if (p->judged || now - p->askedAt < limit) return;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].probed || sources[i].dropped) continue;
        sink->Display("No answer from " + sources[probes.back()->source].url + " within " +
                      std::to_string(limit.count()) + " ms; asking " + sources[i].url + " too");
        return StartProbe(static_cast<int>(i), true);
    }
}

// A first request failed. Under several sources the next one not yet asked is asked, and the
// transfer fails only when every source has failed, with the address's own failure.
bool TransferLoop::Impl::ProbeFailed(const Part& p, TransferEnd failure) {
    if (!Mirrored()) return false;
    Source& s = sources[static_cast<size_t>(p.source)];
    s.trouble = failure.Reason();
    if (p.source == 0 || !firstFailure) firstFailure = failure;
    sink->Display("Source " + s.url + " failed: " + failure.Reason());
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].probed || sources[i].dropped) continue;
        StartProbe(static_cast<int>(i), true);
        return true;
    }
    if (!probes.empty()) return true;  // another source may still answer
    fatal = firstFailure;
    return true;
}

// What each source served, for the log: the user sees one download.
void TransferLoop::Impl::ReportSources() {
    if (!Mirrored()) return;
    for (const Source& s : sources)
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
