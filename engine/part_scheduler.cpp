/*
 * Keeps the parts of a transfer and the sink's segments in step, packs the parts into the state
 * file's limit, and decides where each request goes and when it should move, stop or be cut.
 * AddPart, SetEnd, GiveUp and TakeWholeFile are the only places that change a range, and each
 * tells the sink, so the segments keep covering the file. The source decisions share the sources'
 * proven, rate and restUntil fields: MeasureSources sets the rates and the best speed seen, Rest
 * sets the rests, and PickSource, MoveOf and TrialVictim read them.
 */
#include "part_scheduler.h"

#include <algorithm>

#include "rate_cap.h"
#include "source_policy.h"
#include "stall_policy.h"
#include "transfer_meter.h"

namespace vorlek::engine {

namespace {
// How many blocks a part must have seen before its measured gap between blocks is trusted by
// StallLimit.
constexpr int kRhythmBlocks = 32;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

// A reused part keeps every field not assigned here, such as a request already in flight, its pin
// and its failure count.
Part* PartScheduler::AddPart(int64_t start, int64_t end, int64_t received, const std::string& url,
                             int source, std::unique_ptr<Part> reuse) {
    auto p = reuse ? std::move(reuse) : std::make_unique<Part>();
    p->kind = Part::Kind::Range;
    p->loop = owner_;
    p->start = start;
    p->end = end;
    p->received = received;
    p->url = url;
    p->source = source;
    // Indexes come from a counter that only grows, so no two segments announced to the sink share
    // one.
    p->index = nextIndex_++;
    // Progress and the shown position start at bytes already on disk, so resumed bytes are not
    // counted as new progress.
    p->shownPos = p->reached = p->Pos();
    sink_->AddSegment(start, end - start + 1, p->Pos());
    parts.push_back(std::move(p));
    return parts.back().get();
}

void PartScheduler::SetEnd(Part* p, int64_t end) {
    p->end = end;
    sink_->SetSpan(p->index, end - p->start + 1);
}

void PartScheduler::SplitEvenly(int64_t length, const Part& answered, std::unique_ptr<Part> first) {
    // A file shorter than the connection count gets one part per byte. Example: length 10 with 4
    // connections gives size 2 and parts 0-1, 2-3, 4-5, and the last takes the remainder, 6-9.
    const int64_t n = std::min<int64_t>(connections_, length);
    const int64_t size = n > 0 ? length / n : 0;
    for (int64_t i = 0; i < n; ++i)
        AddPart(i * size, i == n - 1 ? length - 1 : (i + 1) * size - 1, 0, answered.url,
                answered.source, i == 0 ? std::move(first) : nullptr);
}

std::vector<Part*> PartScheduler::GiveUp(Part* from, int64_t at, int pieces, int failures) {
    // The ends are cumulative integer divisions, so the pieces meet with no gap or overlap.
    // Example: at 100, end 109, 3 pieces gives 100-102, 103-105 and 106-109.
    const int64_t give = from->end - at + 1;
    // The old part shrinks before the new segments are announced, so no byte is covered twice.
    SetEnd(from, at - 1);
    std::vector<Part*> added;
    for (int i = 0; i < pieces; ++i) {
        added.push_back(AddPart(at + give * i / pieces, at + give * (i + 1) / pieces - 1, 0,
                                from->url, from->source));
        added.back()->failures = failures;
        // A chunk's repair from one source stays with it, however its range is shared out.
        added.back()->pinned = from->pinned;
    }
    return added;
}

void PartScheduler::TakeWholeFile(Part* stream, int64_t length) {
    // Each listed part is left with an empty range (end = start - 1), so it counts as complete and
    // SavedParts skips it.
    for (auto& q : parts) {
        q->received = 0;
        SetEnd(q.get(), q->start - 1);
    }
    stream->start = stream->reached = 0;
    stream->end = length - 1;
    // A fresh index makes the whole-file range a new segment rather than growing an old one.
    stream->index = nextIndex_++;
    stream->shownPos = 0;
    sink_->AddSegment(0, length, 0);
}

std::vector<std::pair<int64_t, int64_t>> PartScheduler::Unwritten() const {
    std::vector<std::pair<int64_t, int64_t>> missing;
    // Ranges come in the list's order, which is the order parts were added, not sorted by offset.
    for (const auto& p : parts)
        if (p->Pos() <= p->end) missing.emplace_back(p->Pos(), p->end);
    return missing;
}

bool PartScheduler::RunsOver(int64_t first, int64_t last) const {
    return std::any_of(parts.begin(), parts.end(), [&](const auto& p) {
        // Overlap is tested against the part's whole range, bytes already written included.
        return p->Running() && p->start <= last && p->end >= first;
    });
}

int64_t PartScheduler::Received() const {
    int64_t sum = 0;
    for (const auto& p : parts) sum += p->received;
    return sum;
}

bool PartScheduler::PartsComplete() const {
    return std::all_of(parts.begin(), parts.end(), [](const auto& p) { return p->Complete(); });
}

int PartScheduler::Unfinished() const {
    int n = 0;
    for (const auto& p : parts) n += !p->Complete();
    return n;
}

std::vector<PartState> PartScheduler::SavedParts() const {
    std::vector<PartState> spans;
    // Parts emptied by TakeWholeFile, or cut down to nothing, are left out; received is capped at
    // the span's size.
    for (const auto& p : parts)
        if (p->end >= p->start)
            spans.push_back(
                {p->start, p->end, std::min(p->received, p->end - p->start + 1), p->url});
    std::sort(spans.begin(), spans.end(),
              [](const PartState& a, const PartState& b) { return a.startOffset < b.startOffset; });
    auto done = [](const PartState& s) { return s.dataCount == s.endOffset - s.startOffset + 1; };
    std::vector<PartState> saved;
    for (const PartState& s : spans) {
        // A finished span absorbs the adjacent one after it, and its bytes stay contiguous from
        // the start. Example: 0-99 with 100 done followed by 100-199 with 30 done becomes 0-199
        // with 130.
        if (!saved.empty() && done(saved.back()) && saved.back().endOffset + 1 == s.startOffset) {
            PartState& g = saved.back();
            g.dataCount += s.dataCount;
            g.endOffset = s.endOffset;
            g.url = s.url;
            continue;
        }
        saved.push_back(s);
    }
    while (saved.size() > static_cast<size_t>(kMaxParts)) {
        // The search starts at 1 because the span folded away needs a neighbour before it, so the
        // first span always stays.
        size_t least = 1;
        for (size_t i = 2; i < saved.size(); ++i)
            if (saved[i].dataCount < saved[least].dataCount) least = i;
        PartState& before = saved[least - 1];
        // When the neighbour before is unfinished, the folded span's bytes no longer follow on
        // from its own and are lost. Only the range is taken over.
        if (done(before)) {  // its bytes follow on from the merged part's
            before.dataCount += saved[least].dataCount;
            before.url = saved[least].url;
        }
        before.endOffset = saved[least].endOffset;
        saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(least));
    }
    return saved;
}

int PartScheduler::RunningCount() const {
    int n = 0;
    for (const auto& p : parts) n += p->Running();
    return n;
}

bool PartScheduler::Usable(int i, Clock::time_point now) const {
    const TransferSource& s = sources[static_cast<size_t>(i)];
    return !s.dropped && s.restUntil <= now;
}

bool PartScheduler::OtherUsable(int i, Clock::time_point now) const {
    for (size_t k = 0; k < sources.size(); ++k)
        if (static_cast<int>(k) != i && Usable(static_cast<int>(k), now)) return true;
    return false;
}

bool PartScheduler::CanDrop(int i) const {
    // A single-source transfer never drops its one address.
    if (!Mirrored()) return false;
    for (size_t k = 0; k < sources.size(); ++k)
        if (static_cast<int>(k) != i && !sources[k].dropped) return true;
    return false;
}

int PartScheduler::PickSource(const Part& p, Clock::time_point now, bool parallel) const {
    if (!Mirrored()) return p.source;
    if (!parallel) return active;
    // A pinned part goes elsewhere only while its pinned source is unusable.
    if (p.pinned >= 0 && Usable(p.pinned, now)) return p.pinned;
    // A part the best source would finish within a second is no trial: a dead or silent
    // source would hold the end of the download up.
    double best = 0;
    for (size_t i = 0; i < sources.size(); ++i)
        if (Usable(static_cast<int>(i), now) && sources[i].proven)
            best = std::max(best, sources[i].rate);
    // best is bytes per second, so a Left below it means under a second of work. Example: best
    // 2,000,000 and Left 500,000 marks it tail, and unproven sources are offered as unusable.
    const bool tail = best > 0 && static_cast<double>(p.Left()) < best;
    std::vector<SourceView> views;
    for (size_t i = 0; i < sources.size(); ++i) {
        int running = 0;
        bool answered = true;
        for (const auto& q : parts) {
            if (!q->Running() || q->source != static_cast<int>(i)) continue;
            ++running;
            // A source counts as answered only if every one of its running requests has had its
            // head judged.
            answered = answered && q->judged;
        }
        const bool usable = Usable(static_cast<int>(i), now) && (sources[i].proven || !tail);
        views.push_back({usable, sources[i].proven, sources[i].rate, running, answered});
    }
    return ChooseSource(views, connections_);
}

std::optional<std::chrono::milliseconds> PartScheduler::Rest(int i, const std::string& why,
                                                             Clock::time_point now) {
    TransferSource& s = sources[static_cast<size_t>(i)];
    // A request's failure during an existing rest adds no failure count, so one outage is counted
    // once.
    if (!Mirrored() || s.dropped || s.restUntil > now) return std::nullopt;
    ++s.failures;
    s.proven = false;
    s.trouble = why;
    // Nothing near the best speed seen is left: every source is tried again soon, this one too.
    const double best = std::max(bestRateSeen_, s.rate);
    bool fastLeft = false;
    for (size_t k = 0; k < sources.size(); ++k)
        fastLeft = fastLeft || (static_cast<int>(k) != i && Usable(static_cast<int>(k), now) &&
                                sources[k].proven && !Outpaced(sources[k].rate, best));
    // Backoff grows with the source's failures only while a fast proven source remains. Otherwise
    // it gets the one-failure rest, and every other source's rest is cut to at most that.
    const auto rest = fastLeft ? SourceRest(s.failures) : SourceRest(1);
    s.restUntil = now + rest;
    if (!fastLeft)
        for (size_t k = 0; k < sources.size(); ++k)
            if (static_cast<int>(k) != i)
                sources[k].restUntil = std::min(sources[k].restUntil, now + SourceRest(1));
    return rest;
}

int PartScheduler::NextSource(Clock::time_point now) const {
    const int n = static_cast<int>(sources.size());
    int next = -1;
    // Candidates run from active + 1 round to active itself last. The first one not dropped is
    // kept unless a later one is not resting while it is. Example: 3 sources with active 0 are
    // tried in the order 1, 2, 0.
    for (int k = 1; k <= n; ++k) {
        const int i = (active + k) % n;
        const TransferSource& s = sources[static_cast<size_t>(i)];
        if (s.dropped) continue;
        if (next < 0 || (s.restUntil <= now && sources[static_cast<size_t>(next)].restUntil > now))
            next = i;
    }
    return next;
}

void PartScheduler::MeasureSources() {
    std::vector<double> sum(sources.size(), 0);
    std::vector<int> count(sources.size(), 0);
    for (const auto& p : parts) {
        const double rate = TransferMeter::Rate(*p);
        if (!p->Running() || !p->judged || rate <= 0) continue;
        sum[static_cast<size_t>(p->source)] += rate;
        ++count[static_cast<size_t>(p->source)];
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        // A source with no running answered request keeps its previous rate. bestRateSeen_ only
        // grows.
        if (count[i] > 0) sources[i].rate = sum[i] / count[i];
        bestRateSeen_ = std::max(bestRateSeen_, sources[i].rate);
    }
}

Part* PartScheduler::TrialVictim(Clock::time_point now) const {
    // A trial is forced only when no connection is free; otherwise PickSource can give the
    // unproven source a part.
    if (RunningCount() < connections_) return nullptr;
    bool trialDue = false;
    double best = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const TransferSource& s = sources[i];
        if (!Usable(static_cast<int>(i), now)) continue;
        if (s.proven) best = std::max(best, s.rate);
        bool running = false;
        for (const auto& p : parts)
            running = running || (p->Running() && p->source == static_cast<int>(i));
        trialDue = trialDue || (!s.proven && !running);
    }
    if (!trialDue || !Outpaced(best, bestRateSeen_)) return nullptr;
    Part* victim = nullptr;
    for (const auto& p : parts)
        if (p->Running() && (!victim || sources[static_cast<size_t>(p->source)].rate <
                                            sources[static_cast<size_t>(victim->source)].rate))
            victim = p.get();
    return victim;
}

PartScheduler::Move PartScheduler::MoveOf(const Part& p, Clock::time_point now,
                                          double latency) const {
    if (!p.Running()) return Move::Stay;
    const TransferSource& s = sources[static_cast<size_t>(p.source)];
    const bool waiting = !p.judged;
    // A dropped source loses even requests already flowing. A resting one loses only those still
    // awaiting their head.
    if (s.dropped || (waiting && s.restUntil > now)) return Move::SourceGone;
    double best = 0;
    bool anyProven = false;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!Usable(static_cast<int>(i), now) || !sources[i].proven) continue;
        anyProven = true;
        best = std::max(best, sources[i].rate);
    }
    // Silence is judged only against a proven source, so with none proven every source keeps
    // waiting.
    if (waiting && anyProven && !s.proven && now - p.askedAt >= AnswerLimit(latency))
        return Move::Silent;
    // A quarter second of bytes is enough to tell a trickle from a healthy connection.
    if (!waiting && Outpaced(s.rate, best) && now - p.askedAt >= std::chrono::milliseconds(250))
        return Move::Slow;
    return Move::Stay;
}

std::chrono::milliseconds PartScheduler::StallLimit(const Part& p, Clock::time_point now,
                                                    std::chrono::milliseconds stallTime,
                                                    double latency) const {
    bool othersFlowing = false;
    for (const auto& q : parts)
        othersFlowing = othersFlowing || (q.get() != &p && q->Running() && q->progressed &&
                                          now - q->lastByteAt < std::chrono::milliseconds(500));
    // A few dozen blocks show a connection's rhythm; fewer could be its start's burst.
    const double gap = p.gaps >= kRhythmBlocks ? p.gap : 0;
    return engine::StallLimit({p.progressed, p.failures, othersFlowing, gap}, stallTime, latency);
}

bool PartScheduler::Stalled(const Part& p, Clock::time_point now,
                            std::chrono::milliseconds stallTime, double latency) const {
    // Silence is measured from the last byte, against a limit that depends on the other parts.
    return p.Running() && now - p.lastByteAt >= StallLimit(p, now, stallTime, latency);
}

std::optional<PartScheduler::Takeover> PartScheduler::PlanTakeover(
    Clock::time_point now, int free, SplitTuning tuning, std::chrono::milliseconds stallTime,
    int64_t capRate) const {
    // With connections free, a request to a source that has answered before, still waiting for
    // its first byte well past the usual wait, is given up now: its server is holding it back,
    // and the free connections can fetch its range sooner than it will start (the end of a
    // download on a distant mirror). It counts as a stall, so that a server holding back every
    // request still fails the transfer in the end; a silent source's requests are MoveOf's.
    auto heldBack = [&](const Part& p) {
        return p.Running() && !p.progressed && tuning.latencySeconds > 0 &&
               sources[static_cast<size_t>(p.source)].proven &&
               Seconds(now - p.lastByteAt) >= std::max(0.5, 2 * tuning.latencySeconds + 0.2);
    };
    std::vector<PartView> views;
    // views follow parts index for index, so cut->part names both the view and the part to cut.
    for (const auto& p : parts)
        views.push_back({p->Running(), p->judged && p->refusal.empty(), p->Left(),
                         CappedRate(TransferMeter::Rate(*p), capRate, connections_),
                         Stalled(*p, now, stallTime, tuning.latencySeconds) || heldBack(*p),
                         Seconds(now - p->askedAt)});
    auto cut = PlanCut(views, free, tuning);
    if (!cut) return std::nullopt;
    return Takeover{*cut, views[cut->part].stalled};
}

}  // namespace vorlek::engine
