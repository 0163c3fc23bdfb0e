// The parts' requests: starting them, what a finished or failed one means, stalls, and how
// free connections take work over from slow parts. On the I/O thread, outside callbacks.
#include <algorithm>
#include <ctime>

#include "split_policy.h"
#include "stall_policy.h"
#include "transfer_loop_impl.h"

namespace vorlek::engine {

void TransferLoop::Impl::Open(Part* p, RangeAsk ask) {
    p->ifRange =
        lengthKnown ? IfRangeOf(sched.sources[static_cast<size_t>(p->source)]) : std::string();
    OpenRequest(multi, *p, ask, settings);
}

// Under several sources the part goes to the one the policy picks (transfer_sources.cpp);
// false when none may take it now.
bool TransferLoop::Impl::StartPart(Part* p) {
    const int source = sched.PickSource(*p, Clock::now(), Parallel());
    if (source < 0) {
        p->nextTry = Clock::now() + std::chrono::milliseconds(100);
        return false;
    }
    if (source != p->source) {
        p->source = source;
        p->url = sched.sources[static_cast<size_t>(source)].target;
    }
    Open(p, {p->Pos(), p->end});
    return true;
}

// Asked as a range: a 206 tells the length and its body is already part 0, which saves a
// round trip per download.
void TransferLoop::Impl::StartProbe(int source, bool ranged) {
    auto probe = std::make_unique<Part>();
    probe->kind = Part::Kind::Probe;
    probe->loop = this;
    probe->source = source;
    probe->url = sched.sources[static_cast<size_t>(source)].url;
    sched.sources[static_cast<size_t>(source)].probed = true;
    Open(probe.get(), {ranged ? 0 : -1, -1});
    probes.push_back(std::move(probe));
}

void TransferLoop::Impl::ReleaseAll() {
    if (chunks) chunks->StopChecks();  // before the multi handle it wakes goes
    for (auto& p : probes) CloseRequest(multi, *p);
    samples.CloseAll();
    for (auto& p : sched.parts) CloseRequest(multi, *p);
}

void TransferLoop::Impl::TooManyFiles() {
    fatal = TransferEnd::TooManyFiles(
        "Download failed: cannot open a connection: Too many open files (use "
        "fewer parts or allow more open files)");
}

void TransferLoop::Impl::ProbeDone(Part* p, CURLcode rc) {
    auto owned = TakeProbe(p);
    if (!owned) return;  // it carries on as part 0
    if (rc == CURLE_COULDNT_CONNECT && (p->outOfDescriptors || !file->CanOpenAnother()))
        return TooManyFiles();
    // A head is judged here only when the answer ended with it; one cut short by a time-out or a
    // redirect that went nowhere is no answer to judge.
    if (!p->judged && p->head.status && !fatal && rc == CURLE_OK) Judge(p);
    const std::string curlText = CurlText(*p, rc);
    const TransferEnd requestEnd = RequestEnd(p->easy, rc, "Download failed: " + curlText);
    const long status = p->head.status;
    const std::string refusal = p->refusal;
    const std::string phrase = p->head.reason;
    const bool unanswered = !p->judged && rc != CURLE_OK;
    // Refusals that fail a transfer from one address at once, kept apart under several.
    const bool usable = p->judged && (p->judged->verdict == Verdict::Range ||
                                      p->judged->verdict == Verdict::WholeFile);
    const bool wrongLength = usable && RequiredLength() >= 0 && p->judged->total >= 0 &&
                             p->judged->total != RequiredLength();
    const bool noLength = usable && p->judged->total < 0 && !p->askPlain;
    CloseRequest(multi, *p);
    if (fatal || lengthKnown || p->heldBack) return;
    if (p->askPlain && status == 200) return StartProbe(p->source, false);
    // The first request's failure is reported as the server put it: its status and reason
    // phrase; a refused 200 or 206 says what was wrong with it. A request that got no answer
    // to judge adds libcurl's words for what went wrong (refused, unknown host, too many
    // redirects, timed out).
    if (unanswered || status == 0) sink->Display("The first request failed: " + curlText);
    const TransferEnd failure = [&] {
        if (status == 0) return requestEnd;
        if (unanswered)
            return TransferEnd::HttpStatus(status,
                                           phrase + (phrase.empty() ? "" : ": ") + curlText);
        if (wrongLength) return TransferEnd::WrongLength(refusal);
        if (noLength) return TransferEnd::LengthRequired(refusal);
        if ((status == 200 || status == 206) && !refusal.empty())
            return TransferEnd::HttpStatus(status, refusal);
        return TransferEnd::HttpStatus(status, phrase);
    }();
    if (!ProbeFailed(*p, failure)) fatal = failure;
}

// A redirect target (saved in the state file or reached in this run) that refuses the part
// may have expired where the original address has not.
bool TransferLoop::Impl::TargetExpired(const Part* p) const {
    const long s = p->head.status;
    return p->url != sched.sources[static_cast<size_t>(p->source)].url &&
           (s == 401 || s == 403 || s == 404 || s == 410);
}

// Why a request failed, for a person to read.
std::string TransferLoop::Impl::Describe(const Part* p, CURLcode rc) {
    if (!p->refusal.empty()) return p->refusal;
    return CurlText(*p, rc);
}

// Whether the part got further than any of its requests before, and notes how far it got. A
// request that wrote nothing is no progress, nor is a whole-file stream that starts again from
// byte 0 and breaks off where it broke off before.
bool TransferLoop::Impl::Advanced(Part* p) {
    if (p->Pos() <= p->reached) return false;
    p->reached = p->Pos();
    return true;
}

std::chrono::milliseconds RetryDelay(const TransferTuning& t, int failures) {
    const auto delay = t.firstRetryDelay * (1LL << std::clamp(failures - 1, 0, 20));
    return std::min<std::chrono::milliseconds>(delay, t.maxRetryDelay);
}

// Whether a part other than `p` has brought bytes within the stall time.
bool TransferLoop::Impl::OthersDelivering(const Part* p, Clock::time_point now) const {
    for (const auto& q : sched.parts)
        if (q.get() != p && Live(*q, now)) return true;
    return false;
}

// How long `p` waits after a failure that does not count (patience_policy.h). A server that
// turns a request away while others deliver takes no more connections: the limit comes down
// to those, and the part waits its turn behind it rather than out of a back-off. Otherwise the
// network or the server is down for everyone, and the part waits longer after each try.
std::chrono::milliseconds TransferLoop::Impl::WaitAfter(Part* p, FailureKind kind) {
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    std::optional<std::chrono::seconds> retryAfter;
    if (kind == FailureKind::Busy)
        retryAfter = RetryAfterOf(p->head.retryAfter, std::time(nullptr));
    const milliseconds asked = retryAfter.value_or(std::chrono::seconds(0));
    const bool turnedAway =
        kind == FailureKind::Busy || (kind == FailureKind::NoAnswer && p->turnedAway);
    // A server that said when to come back is taken at its word; any other wait ends as soon
    // as some request is answered again.
    p->awaitsNetwork = kind == FailureKind::NoAnswer || !retryAfter;
    if (turnedAway && !Mirrored()) {
        int delivering = 0;
        for (const auto& q : sched.parts) delivering += q.get() != p && Live(*q, now);
        const int before = limit.Limit();
        limit.TurnedAway(delivering, now, now + asked);
        if (limit.Limit() < before)
            sink->Display("The server takes " + std::to_string(limit.Limit()) +
                          " connections at a time: continuing over that many");
        if (delivering > 0) {
            p->waits = 0;
            p->awaitsNetwork = false;
            return asked;
        }
    }
    return std::max(asked, patience.WaitDelay(++p->waits, p->index));
}

// Counts a failure of `p`. The server's word against it counts, and after too many in a row
// without progress ends the transfer, unless another part delivers; a failure with no answer
// or a busy server's waits, however long it takes.
void TransferLoop::Impl::Failed(Part* p, const TransferEnd& would, bool atOnce) {
    const auto now = Clock::now();
    const std::string& why = would.Reason();
    const bool accepted = p->judged && p->refusal.empty() && p->judged->verdict != Verdict::Failed;
    // A resume check is bounded by its own time limit: every failure of a sample counts.
    const FailureKind kind = p->kind == Part::Kind::Sample
                                 ? FailureKind::Refused
                                 : ClassifyFailure(p->head.status, accepted);
    if (Advanced(p)) p->failures = p->counted = p->waits = 0;
    ++p->failures;
    // The server answers the whole file from byte 0 whatever is asked: that is where the retry
    // starts, and what a pause would have to fetch again.
    if (p == stream) p->received = 0;
    const std::string name = (p->kind == Part::Kind::Sample ? "Check of bytes " : "Part ") +
                             std::to_string(p->kind == Part::Kind::Sample ? p->start : p->index);
    const bool counts = PatiencePolicy::Counts(kind);
    if (counts) {
        ++p->counted;
        p->awaitsNetwork = false;
        const bool others = OthersDelivering(p, now);
        if (patience.Ends(p->counted, others)) {
            fatal = would.Because(name + " failed " + std::to_string(p->counted) +
                                  " times without progress: " + why);
            return;
        }
        if (patience.Ends(p->counted, false)) {
            p->parked = true;
            p->nextTry = Clock::time_point::max();
            sink->Display(name + ": " + why + "; failed " + std::to_string(p->counted) +
                          " times: tried again once the other parts stop delivering");
            return;
        }
    }
    const auto delay = atOnce   ? std::chrono::milliseconds{}
                       : counts ? RetryDelay(tuning, p->failures)
                                : WaitAfter(p, kind);
    p->nextTry = now + delay;
    // A long outage says so now and then, not at every try of every part.
    const bool say = counts || p->waits <= 1 || (p->waits & (p->waits - 1)) == 0;
    if (say)
        sink->Display(name + ": " + why + "; retrying from " + std::to_string(p->Pos()) + " in " +
                      std::to_string(delay.count()) + " ms");
}

// Parts that failed too often while others delivered get their last try once none does.
void TransferLoop::Impl::WakeParked() {
    const auto now = Clock::now();
    for (auto& p : sched.parts) {
        if (!p->parked || OthersDelivering(p.get(), now)) continue;
        p->parked = false;
        p->nextTry = now;
        reschedule = true;
    }
}

void TransferLoop::Impl::PartDone(Part* p, CURLcode rc) {
    if (!p->judged && p->head.status && !fatal) Judge(p);  // answers without a body
    const bool accepted = p->judged && p->refusal.empty() && p->judged->verdict != Verdict::Failed;
    const std::string why = Describe(p, rc);
    const TransferEnd failure = p->head.status && !accepted
                                    ? TransferEnd::HttpStatus(p->head.status, why)
                                    : RequestEnd(p->easy, rc, why);
    const bool tooManyFiles =
        rc == CURLE_COULDNT_CONNECT && (p->outOfDescriptors || !file->CanOpenAnother());
    // Refused, or closed or reset before a head (libcurl's codes: the system's error numbers
    // differ between systems). A time-out or an unknown name is no sign of a limit.
    p->turnedAway = !p->head.status && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_GOT_NOTHING ||
                                        rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR);
    CloseRequest(multi, *p);
    TransferMeter::MeasureRequest(*p);
    if (p->kind == Part::Kind::Sample) return SampleDone(p, rc, failure);
    if (fatal || p->Complete() || p->cut) {
        p->failures = 0;
        return;
    }
    if (tooManyFiles) return TooManyFiles();
    if (!accepted && TargetExpired(p)) {
        // Signed redirect targets expire: the original address gives a fresh one, and its
        // answer is judged like any other (length, validators).
        TransferSource& src = sched.sources[static_cast<size_t>(p->source)];
        const std::string stale = p->url;
        for (auto& q : sched.parts)
            if (q->url == stale) q->url = src.url;
        if (src.target == stale) src.target = src.url;
        return Failed(p, failure.Because(why + "; asking " + src.url + " for a fresh address"),
                      true);
    }
    // A failure with no answer, or an error answer, is its source's under several sources:
    // the part goes on at once from another (or, without a chunk list, from the next).
    if (Mirrored() && !(rc == CURLE_OK && accepted)) {
        SourceFailed(p->source, why);
        // When every source is failing the part waits as it would with one address.
        return Failed(p, failure,
                      Parallel() ? sched.OtherUsable(p->source, Clock::now()) : switchPending);
    }
    if (rc == CURLE_OK && accepted) {
        if (Advanced(p)) {  // a shorter range than asked: ask for the rest at once
            p->failures = 0;
            p->nextTry = Clock::now();
            return;
        }
        // An answer that ends before its first byte, again and again, is a failing server.
        return Failed(p,
                      TransferEnd::HttpStatus(
                          p->head.status, std::to_string(p->head.status) + " " + p->head.reason +
                                              " to bytes=" + std::to_string(p->ask.first) + "-" +
                                              std::to_string(p->ask.last) + " carried no data"),
                      false);
    }
    Failed(p, failure, false);
}

// Drops every part but the one stream.
void TransferLoop::Impl::FinishSwitch() {
    switched = false;
    std::vector<std::unique_ptr<Part>> keep;
    for (auto& p : sched.parts) {
        if (p.get() == stream)
            keep.push_back(std::move(p));
        else
            CloseRequest(multi, *p);
    }
    sched.parts = std::move(keep);
}

// The connections the transfer may run now: its part count, or fewer when its one server takes
// fewer (connection_limit.h). Several sources rest and move instead (transfer_sources.cpp).
int TransferLoop::Impl::AllowedConnections(Clock::time_point now) const {
    return Mirrored() ? partCount : std::min(partCount, limit.Allowed(now));
}

void TransferLoop::Impl::Schedule() {
    reschedule = false;
    if (samples.Pending(Clock::now())) return;
    const auto now = Clock::now();
    const int allowed = AllowedConnections(now);
    int active = sched.RunningCount();
    for (auto& p : sched.parts) {
        if (p->Running() || p->Complete() || active >= allowed || p->nextTry > now) continue;
        active += StartPart(p.get());
    }
    if (stream) return;
    // While parts wait for the network, a stalled request is one more sign of the outage: its
    // range shared out would only fail on more connections, and add parts to save.
    bool outage = false;
    for (const auto& p : sched.parts) outage = outage || (p->awaitsNetwork && p->nextTry > now);
    // A free connection takes over part of the range that will take longest to finish, so
    // one slow or stalled connection cannot hold the whole download up (split_policy.h).
    SplitTuning policy{tuning.minSplitBytes, tuning.minSplitSeconds, Seconds(tuning.stallTimeout),
                       latency, CappedSpeedFloor(tuning.speedFloor, cap.Rate(), partCount)};
    while (active < allowed) {
        const auto plan =
            sched.PlanTakeover(now, allowed - active, policy, tuning.stallTimeout, cap.Rate());
        if (!plan || (plan->stalled && outage)) return;
        Part* from = sched.parts[plan->cut.part].get();
        // The parts to save stay within what a state file may hold: a part taken over whole
        // is done with, a cut one goes on beside the new ones.
        const int room =
            PartScheduler::kMostUnfinished - sched.Unfinished() + (plan->cut.keep == 0 ? 1 : 0);
        if (room < 1) return;
        const int64_t at = from->Pos() + plan->cut.keep;
        int inherited = 0;
        if (plan->cut.keep == 0) {  // taken over whole: its connection goes at once
            CloseRequest(multi, *from);
            --active;
            if (plan->stalled) {
                // A range that stalls on every connection must still fail in the end.
                const std::string why = StallText(StallLimit(*from));
                if (Mirrored()) SourceFailed(from->source, why);
                Failed(from, TransferEnd::TimedOut(why), true);
                if (fatal) return;
                inherited = from->failures;
            }
        }
        // The free connections share what the part gives up (the cut was placed for that),
        // each from its own new part: one new part alone would be unmeasured, and so not
        // cut again, for a while.
        const int pieces = static_cast<int>(std::clamp<int64_t>(
            (from->end - at + 1) / tuning.minSplitBytes, 1, std::min(allowed - active, room)));
        for (Part* added : sched.GiveUp(from, at, pieces, inherited)) active += StartPart(added);
    }
}

std::string TransferLoop::Impl::StallText(std::chrono::milliseconds silent) {
    return "no data for " + std::to_string(silent.count()) + " ms";
}

// A request silent for its stall time is restarted where it stopped; free connections take
// its range over when there are any (Schedule, which sees it stalled first).
void TransferLoop::Impl::RestartStalled() {
    const auto now = Clock::now();
    for (auto& p : sched.parts) {
        if (!Stalled(*p, now)) continue;
        const auto limit = StallLimit(*p);
        CloseRequest(multi, *p);
        if (Mirrored()) SourceFailed(p->source, StallText(limit));
        Failed(p.get(), TransferEnd::TimedOut(StallText(limit)), true);
        reschedule = true;
    }
}

}  // namespace vorlek::engine
