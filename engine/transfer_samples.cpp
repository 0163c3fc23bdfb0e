// The resume check of a download without validators: its samples' requests, what their bytes
// prove, and the limits that keep a slow or silent server from holding the resume up for ever.
// On the I/O thread, outside callbacks.
#include "resume_check.h"
#include "transfer_loop_impl.h"

namespace vorlek::engine {

void TransferLoop::Impl::StartSamples() {
    for (const RangeAsk& r : SampleRanges(Snapshot().parts, tuning.sampleBytes)) {
        auto s = std::make_unique<Part>();
        s->kind = Part::Kind::Sample;
        s->loop = this;
        s->source = active;
        s->url = sources[static_cast<size_t>(active)].target;
        s->start = s->reached = r.first;
        s->end = r.last;
        samples.push_back(std::move(s));
    }
    if (samples.empty()) return;
    checkStartedAt = Clock::now();
    sink->Display("Comparing " + std::to_string(samples.size()) +
                  " samples of the file on disk with the server's before resuming");
}

bool TransferLoop::Impl::SamplesPending() {
    bool pending = false;
    for (auto& s : samples) {
        if (s->Complete()) continue;
        pending = true;
        if (!s->Running() && s->nextTry <= Clock::now()) Open(s.get(), {s->start, s->end});
    }
    return pending;
}

// A sample's request failed: noted as the cause, should the check run out of time.
void TransferLoop::Impl::SampleFailed(Part* s, const TransferEnd& failure, bool atOnce) {
    checkTrouble = failure.Reason();
    Failed(s, failure, atOnce);
}

void TransferLoop::Impl::SampleDone(Part* s, CURLcode rc, const TransferEnd& failure) {
    const bool whole = s->judged && s->judged->verdict == Verdict::WholeFile;
    const bool got = rc == CURLE_OK && s->refusal.empty() && s->judged &&
                     s->judged->verdict == Verdict::Range &&
                     static_cast<int64_t>(s->sample.size()) == s->end - s->start + 1;
    if (fatal) return;
    if (whole) {  // ranges are ignored: the one stream will fetch every byte anew
        s->received = s->end - s->start + 1;
        return;
    }
    if (!got) {
        if (Mirrored()) SourceFailed(s->source, failure.Reason());
        return SampleFailed(s, failure, Mirrored());
    }
    std::string disk(s->sample.size(), '\0');
    size_t read = 0;
    try {
        read = file->ReadAt(s->start, disk.data(), disk.size());
    } catch (const OutputFileError& e) {
        fatal = TransferEnd::DiskError(e.error(), e.what());
        return;
    }
    if ((read != disk.size() || disk != s->sample) && CanDrop(s->source)) {
        // A mirror whose bytes differ from those on disk serves another file: the download
        // goes on from another source, never mixing the two.
        DropSource(s->source, "its bytes " + std::to_string(s->start) + "-" +
                                  std::to_string(s->end) + " differ from those on disk");
        return;
    }
    if (read != disk.size() || disk != s->sample) {
        fatal = TransferEnd::FileChanged(
            "Precondition Failed: the file on the server has changed since "
            "the download began (bytes " +
            std::to_string(s->start) + "-" + std::to_string(s->end) +
            " differ); download it again");
        return;
    }
    s->received = s->end - s->start + 1;  // checked
}

// Why a running sample is asked again: the stall rule of the parts, and the speed floor once
// its bytes have flowed for a stall time. A part that crawls is taken over; a sample can only
// be asked again, and fails the resume when that keeps happening.
std::optional<std::string> TransferLoop::Impl::SampleTrouble(const Part& s,
                                                             Clock::time_point now) const {
    if (Stalled(s, now)) return StallText(StallLimit(s));
    if (!s.Running() || !s.progressed || now - s.firstByteAt < tuning.stallTimeout)
        return std::nullopt;
    const double rate = static_cast<double>(s.sample.size()) / Seconds(now - s.firstByteAt);
    if (rate >= tuning.speedFloor) return std::nullopt;
    return "the server sends the resume check's sample too slowly (" +
           std::to_string(static_cast<int64_t>(rate)) + " B/s, under " +
           std::to_string(static_cast<int64_t>(tuning.speedFloor)) + " B/s)";
}

void TransferLoop::Impl::WatchSamples() {
    const auto now = Clock::now();
    bool pending = false;
    for (auto& s : samples) {
        pending = pending || !s->Complete();
        const auto why = SampleTrouble(*s, now);
        if (!why) continue;
        CloseRequest(multi, *s);
        SampleFailed(s.get(), TransferEnd::TimedOut(*why), true);
        if (fatal) return;
        reschedule = true;
    }
    if (!pending || now - checkStartedAt < tuning.resumeCheckLimit) return;
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(tuning.resumeCheckLimit);
    fatal = TransferEnd::TimedOut(
        "The check of the file on disk against the server did not finish within " +
        std::to_string(limit.count()) + " s" +
        (checkTrouble.empty() ? "" : " (" + checkTrouble + ")") +
        "; the download state is kept: resume later or download again");
}

}  // namespace vorlek::engine
