// The loop's side of the resume check without validators (resume_samples.h holds the check):
// the samples' requests, and what a sample's verdict does to the sources and the transfer.
// On the I/O thread, outside callbacks.
#include "transfer_loop_impl.h"

namespace vorlek::engine {

void TransferLoop::Impl::StartSamples(int failures) {
    samples.Start(Snapshot().parts, sched.active,
                  sched.sources[static_cast<size_t>(sched.active)].target, failures);
}

void TransferLoop::Impl::AskSample(Part& s) {
    s.loop = this;  // for libcurl's callbacks
    Open(&s, {s.start, s.end});
}

bool TransferLoop::Impl::RetrySample(Part& s, const TransferEnd& failure) {
    Failed(&s, failure, true);
    if (fatal) return true;
    reschedule = true;
    return false;
}

std::optional<std::string> TransferLoop::Impl::SampleStall(const Part& s,
                                                           Clock::time_point now) const {
    if (Stalled(s, now)) return StallText(StallLimit(s));
    return std::nullopt;
}

void TransferLoop::Impl::SampleDone(Part* s, CURLcode rc, const TransferEnd& failure) {
    if (fatal) return;
    ResumeSamples::Outcome outcome;
    try {
        outcome = samples.Judge(*s, rc == CURLE_OK, *file);
    } catch (const OutputFileError& e) {
        fatal = TransferEnd::DiskError(e.error(), e.what());
        return;
    }
    if (outcome == ResumeSamples::Outcome::Checked) return;
    if (outcome == ResumeSamples::Outcome::Failed) {
        // A move to another source starts the check there at once; a source that keeps
        // failing is asked again after the retry delay, as one address would be.
        if (Mirrored()) SourceFailed(s->source, failure.Reason());
        samples.NoteTrouble(failure.Reason());
        return Failed(s, failure, switchPending);
    }
    if (sched.CanDrop(s->source)) {
        // A mirror whose bytes differ from those on disk serves another file: the download
        // goes on from another source, never mixing the two.
        DropSource(s->source, "its bytes " + std::to_string(s->start) + "-" +
                                  std::to_string(s->end) + " differ from those on disk");
        return;
    }
    fatal = TransferEnd::FileChanged(
        "Precondition Failed: the file on the server has changed since "
        "the download began (bytes " +
        std::to_string(s->start) + "-" + std::to_string(s->end) + " differ); download it again");
}

}  // namespace vorlek::engine
