/*
 * Runs the resume check's samples. Start turns each range from SampleRanges into a Sample part
 * owned here. Pending asks the due ones through the Mediator. Judge compares what came back with
 * the bytes on disk. Watch restarts samples that stall or crawl, and ends the check once
 * checkLimit has passed since Start. startedAt_ is set only when Start made samples. trouble_
 * carries the last reason a sample was restarted into the timeout message.
 */
#include "resume_samples.h"

#include <algorithm>

#include "resume_check.h"

namespace vorlek::engine {

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void ResumeSamples::Start(const std::vector<PartState>& parts, int source,
                          const std::string& target, int failures) {
    for (const RangeAsk& r : SampleRanges(parts, limits_.sampleBytes)) {
        auto s = std::make_unique<Part>();
        s->kind = Part::Kind::Sample;
        s->source = source;
        s->url = target;
        s->start = s->reached = r.first;
        s->end = r.last;
        samples_.push_back(std::move(s));
    }
    // With nothing done on disk, no sample exists, startedAt_ stays unset and nothing is
    // displayed.
    if (samples_.empty()) return;
    startedAt_ = Clock::now();
    sink_->Display("Comparing " + std::to_string(samples_.size()) +
                   " samples of the file on disk with the server's before resuming");
    for (auto& s : samples_) s->failures = failures;
}

int ResumeSamples::Clear() {
    int failures = 0;
    for (auto& s : samples_) {
        loop_.CloseSample(*s);
        // The highest failure count is handed back so that the source taking the check over can
        // start from it.
        failures = std::max(failures, s->failures);
    }
    samples_.clear();
    return failures;
}

void ResumeSamples::CloseAll() {
    for (auto& s : samples_) loop_.CloseSample(*s);
}

bool ResumeSamples::Pending(Clock::time_point now) {
    bool pending = false;
    for (auto& s : samples_) {
        if (s->Complete()) continue;
        pending = true;
        // A finished sample is skipped. An unfinished one counts as pending even while it waits
        // for its nextTry, and it is asked again only once that time has come and no request runs.
        if (!s->Running() && s->nextTry <= now) loop_.AskSample(*s);
    }
    return pending;
}

ResumeSamples::Outcome ResumeSamples::Judge(Part& s, bool ok, const OutputFile& file) const {
    const int64_t span = s.end - s.start + 1;
    if (s.judged && s.judged->verdict == Verdict::WholeFile) {
        s.received = span;  // ranges are ignored: the one stream will fetch every byte anew
        return Outcome::Checked;
    }
    // Anything but a clean Range answer of exactly span bytes, such as a libcurl error, a refusal
    // or a short body, counts as Failed and is asked again.
    const bool got = ok && s.refusal.empty() && s.judged && s.judged->verdict == Verdict::Range &&
                     static_cast<int64_t>(s.sample.size()) == span;
    if (!got) return Outcome::Failed;
    std::string disk(s.sample.size(), '\0');
    const size_t read = file.ReadAt(s.start, disk.data(), disk.size());
    // A short read of the file also counts as Differs, not as Failed.
    if (read != disk.size() || disk != s.sample) return Outcome::Differs;
    s.received = span;  // checked
    return Outcome::Checked;
}

// Why a running sample is asked again: the stall rule of the parts, and the speed floor once
// its bytes have flowed for a stall time. A part that crawls is taken over; a sample can only
// be asked again, and fails the resume when that keeps happening.
std::optional<std::string> ResumeSamples::Trouble(const Part& s, Clock::time_point now) const {
    if (auto stall = loop_.SampleStall(s, now)) return stall;
    // The speed floor applies only to a running sample that has received bytes, and only once its
    // first byte is at least stallTime old.
    if (!s.Running() || !s.progressed || now - s.firstByteAt < limits_.stallTime)
        return std::nullopt;
    // Example: 8192 bytes in 4 s give 2048 B/s, which is under the default 4096 floor, so the
    // sample is restarted.
    const double rate = static_cast<double>(s.sample.size()) / Seconds(now - s.firstByteAt);
    if (rate >= limits_.speedFloor) return std::nullopt;
    return "the server sends the resume check's sample too slowly (" +
           std::to_string(static_cast<int64_t>(rate)) + " B/s, under " +
           std::to_string(static_cast<int64_t>(limits_.speedFloor)) + " B/s)";
}

std::optional<TransferEnd> ResumeSamples::Watch(Clock::time_point now) {
    bool pending = false;
    for (auto& s : samples_) {
        pending = pending || !s->Complete();
        const auto why = Trouble(*s, now);
        if (!why) continue;
        loop_.CloseSample(*s);
        const TransferEnd failure = TransferEnd::TimedOut(*why);
        trouble_ = failure.Reason();
        // When RetrySample ends the transfer, Watch returns at once and leaves the remaining
        // samples unexamined.
        if (loop_.RetrySample(*s, failure)) return std::nullopt;  // the loop has its end
    }
    // The timeout fires only while some sample is still incomplete.
    if (!pending || now - startedAt_ < limits_.checkLimit) return std::nullopt;
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(limits_.checkLimit);
    return TransferEnd::TimedOut(
        "The check of the file on disk against the server did not finish within " +
        std::to_string(limit.count()) + " s" + (trouble_.empty() ? "" : " (" + trouble_ + ")") +
        "; the download state is kept: resume later or download again");
}

}  // namespace vorlek::engine
