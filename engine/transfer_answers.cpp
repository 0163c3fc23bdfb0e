// What an answer is worth (judged once its head is complete) and where its body goes.
// Runs inside libcurl's callbacks on the I/O thread: it may create parts and announce segments,
// but never adds or removes transfers (the loop does that once the callbacks return).

#include "transfer_loop_impl.h"

namespace vorlek::engine {

void TransferLoop::Impl::SetLength(const Judgement& j, Part* p) {
    TransferSource& src = sched.sources[static_cast<size_t>(p->source)];
    state.contentLength = j.total;
    known.total = j.total;
    lengthKnown = true;
    NoteAnswer(p);
    if (src.etag.empty() && src.lastModified.empty())
        sink->Display(
            "The server gives this file no validator (ETag or Last-Modified): a change of "
            "the file on the server can only be noticed by comparing samples on resume");
}

// The length every source's file must have, when something other than the first answer knows
// it: the owner, or the chunk list, which says what the file must be (a mirror that answers
// first with an error page must not decide the length and so discard the list; one address
// that serves another size serves another file); -1 when nothing does.
int64_t TransferLoop::Impl::RequiredLength() const {
    if (expectedLength >= 0) return expectedLength;
    return chunks ? chunks->Size() : -1;
}

// If-Range takes only a strong ETag; with a weak one the date has to do.
std::string TransferLoop::Impl::IfRangeOf(const TransferSource& src) const {
    const bool strongTag = !src.etag.empty() && src.etag.rfind("W/", 0) != 0;
    return strongTag ? src.etag : src.lastModified;
}

// What an answer from the part's source is judged against: the file's length, and that
// source's own validators (a mirror's ETag is not the address's).
KnownFile TransferLoop::Impl::KnownFor(const Part& p) const {
    const TransferSource& src = sched.sources[static_cast<size_t>(p.source)];
    KnownFile k = known;
    k.etag = src.etag;
    k.lastModified = src.lastModified;
    k.rangesHonoured = src.rangesHonoured;
    return k;
}

// An accepted answer: its source has proven itself, and its first one gives its validators.
void TransferLoop::Impl::NoteAnswer(Part* p) {
    TransferSource& src = sched.sources[static_cast<size_t>(p->source)];
    if (!src.agreed) {
        src.agreed = true;
        src.etag = p->head.etag;
        src.lastModified = p->head.lastModified;
        if (p->source == 0) {
            state.etag = src.etag;
            state.lastModified = src.lastModified;
        }
    }
    src.proven = true;
    src.failures = 0;
}

size_t TransferLoop::Impl::OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* p = static_cast<Part*>(user);
    std::string_view line(data, size * n);
    p->head.Feed(line);
    if (line.find_first_not_of("\r\n") != std::string_view::npos) return size * n;
    // The blank line ends a head. Interim and redirect heads are followed by the real one.
    const long s = p->head.status;
    if ((s >= 100 && s < 200) || (s >= 300 && s < 400) || p->judged) return size * n;
    if (!static_cast<Impl*>(p->loop)->Judge(p)) return 0;
    p->answeredAt = Clock::now();
    return size * n;
}

size_t TransferLoop::Impl::OnBody(char* data, size_t size, size_t n, void* user) {
    auto* p = static_cast<Part*>(user);
    return static_cast<Impl*>(p->loop)->Body(p, data, size * n);
}

// Decides, before a byte of the body is written, what this answer is worth.
bool TransferLoop::Impl::Judge(Part* p) {
    p->judged = JudgeAnswer(p->ask, p->head, KnownFor(*p));
    const Judgement& j = *p->judged;
    if (j.verdict == Verdict::Changed) {
        // A mirror that serves another length or version goes; the last source standing
        // fails the transfer, as the one address would.
        if (sched.CanDrop(p->source)) {
            const TransferSource& src = sched.sources[static_cast<size_t>(p->source)];
            const std::string why = src.agreed || j.total < 0
                                        ? j.reason
                                        : "it gives the file's length as " +
                                              std::to_string(j.total) + " bytes, not " +
                                              std::to_string(known.total);
            DropSource(p->source, why);
            p->refusal = "its source was dropped: " + why;
            return false;
        }
        fatal =
            TransferEnd::FileChanged("Precondition Failed: " + j.reason + "; download it again");
        return false;
    }
    if (j.verdict == Verdict::Failed) {
        p->refusal = j.reason;
        return false;
    }
    if (p->kind == Part::Kind::Probe) return ProbeAnswered(p, j);
    TransferSource& src = sched.sources[static_cast<size_t>(p->source)];
    if (p->kind == Part::Kind::Range && p->url == src.url) {
        // Asked at the original address for a fresh target: the next requests go there.
        char* eff = nullptr;
        curl_easy_getinfo(p->easy, CURLINFO_EFFECTIVE_URL, &eff);
        if (eff) p->url = src.target = eff;
    }
    if (j.verdict == Verdict::Range) {
        NoteAnswer(p);
        Answered(p);
        src.rangesHonoured = true;
        return true;
    }
    if (p->kind == Part::Kind::Sample) return false;  // see SampleDone
    // Parts from several sources need ranges: a source that ignores them goes while another
    // can serve the file.
    if (sched.CanDrop(p->source)) {
        DropSource(p->source, "it ignores range requests");
        p->refusal = "its source ignores range requests";
        return false;
    }
    NoteAnswer(p);
    Answered(p);
    return TakeWholeFile(p);
}

// A part's answer was accepted: the network is there. Every part that waits for it tries
// again now, and an answer above the connection limit raises it.
void TransferLoop::Impl::Answered(Part* p) {
    const auto now = Clock::now();
    p->waits = 0;
    p->awaitsNetwork = false;
    for (auto& q : sched.parts) {
        if (!q->awaitsNetwork) continue;
        q->awaitsNetwork = false;
        q->waits = 0;
        q->nextTry = std::min(q->nextTry, now);
        reschedule = true;
    }
    if (!Mirrored()) limit.Answered(sched.RunningCount(), now);
}

bool TransferLoop::Impl::ProbeAnswered(Part* p, const Judgement& j) {
    // Another source told the length first: this answer only shows that its source agrees
    // (Judge dropped it if not). Its body is not wanted.
    if (lengthKnown) {
        if (j.verdict == Verdict::Range) NoteAnswer(p);
        p->refusal = "another source answered first";
        return false;
    }
    if (j.total < 0 && p->ask.first >= 0) {
        // Some servers stream a whole file without its length when a range is asked for;
        // asked plainly they state it.
        p->askPlain = true;
        return false;
    }
    if (j.total < 0) {
        p->refusal = "Length Required: the server did not declare the file's length";
        if (Mirrored()) return false;  // ProbeDone tries the other sources
        fatal = TransferEnd::LengthRequired(p->refusal);
        return false;
    }
    const int64_t must = RequiredLength();
    if (must >= 0 && j.total != must) {
        p->refusal = "the server's file is " + std::to_string(j.total) + " bytes long, not the " +
                     std::to_string(must) + " bytes it must have";
        sched.sources[static_cast<size_t>(p->source)].dropped = Mirrored();
        if (Mirrored()) return false;
        fatal = TransferEnd::WrongLength(p->refusal);
        return false;
    }
    if (WaitsForAddress(p->source)) {
        heldSources.push_back(p->source);
        p->heldBack = true;
        p->refusal = "held until " + sched.sources[0].url + " answers";
        return false;
    }
    SetLength(j, p);
    char* eff = nullptr;
    curl_easy_getinfo(p->easy, CURLINFO_EFFECTIVE_URL, &eff);
    TransferSource& src = sched.sources[static_cast<size_t>(p->source)];
    p->url = src.target = eff ? eff : src.url;
    sched.active = p->source;
    const bool carryOn = j.verdict == Verdict::Range && j.total > 0;
    if (carryOn) src.rangesHonoured = true;
    // The parts exist before the space is reserved, so a state file saved after a failed
    // reservation still describes the download.
    sched.SplitEvenly(state.contentLength, *p, carryOn ? TakeProbe(p) : nullptr);
    reschedule = true;
    if (!Reserve()) return false;
    sink->Stats(Figures());
    // A 200's body is abandoned: the parts fetch the file by ranges.
    return carryOn;
}

// Reserves the image's length on disk; a failure is the transfer's (a full drive). While parts
// run the file keeps that one length, so each save's record of it still holds after a crash.
bool TransferLoop::Impl::Reserve() {
    try {
        file->Preallocate(state.contentLength);
        return true;
    } catch (const OutputFileError& err) {
        fatal = TransferEnd::DiskError(err.error(), std::string("Write failed: ") + err.what());
        return false;
    }
}

// A credible 200 to a range request: the server ignores ranges, so this answer becomes
// the one stream from byte 0 and the other parts go. Their segments shrink to nothing and
// the stream gets one over the whole file, so the segments still cover it exactly once.
bool TransferLoop::Impl::TakeWholeFile(Part* p) {
    if (stream == p) {  // the stream's retry is answered from byte 0 again
        p->received = 0;
        return true;
    }
    if (stream) {
        p->refusal = "another connection already carries the whole file";
        return false;
    }
    sink->Display("The server ignores range requests; continuing over one connection");
    stream = p;
    if (chunks) chunks->RestartAll();
    switched = true;
    sched.TakeWholeFile(p, state.contentLength);
    return true;
}

size_t TransferLoop::Impl::Body(Part* p, const char* data, size_t n) {
    if (fatal || !p->judged || !p->refusal.empty()) return CURL_WRITEFUNC_ERROR;
    // libcurl keeps a paused block and hands it over again when the cap releases the part.
    if (p->kind != Part::Kind::Sample && !cap.MayPass(*p, n, Clock::now()))
        return CURL_WRITEFUNC_PAUSE;
    const BodyStep step = JudgeBody(*p->judged, p->bodyBytes, n);
    const int64_t at = p->judged->first + p->bodyBytes;
    p->bodyBytes += static_cast<int64_t>(n);
    if (p->kind == Part::Kind::Sample) {
        // Timed like a part's bytes, for the stall and speed-floor rules (WatchSamples).
        if (step.write > 0) {
            if (!p->progressed) p->firstByteAt = Clock::now();
            p->progressed = true;
            p->lastByteAt = Clock::now();
        }
        p->sample.append(data, step.write);
        if (step.overrun) p->refusal = "the body runs past its Content-Range";
        return step.overrun ? CURL_WRITEFUNC_ERROR : n;
    }
    if (at != p->Pos()) {  // cannot happen with a judged answer; never write out of place
        p->refusal = "the body does not continue where the part stands";
        return CURL_WRITEFUNC_ERROR;
    }
    const size_t len = static_cast<size_t>(
        std::clamp<int64_t>(p->end - at + 1, 0, static_cast<int64_t>(step.write)));
    if (len > 0) {
        try {
            file->WriteAt(at, data, len);
        } catch (const OutputFileError& e) {
            fatal = TransferEnd::DiskError(e.error(), std::string("Write failed: ") + e.what());
            return CURL_WRITEFUNC_ERROR;
        }
        sched.sources[static_cast<size_t>(p->source)].served += static_cast<int64_t>(len);
        if (chunks) chunks->MarkWritten(at, static_cast<int64_t>(len), p->source);
        if (!p->progressed) {
            p->firstByteAt = Clock::now();
            const double firstByte = Seconds(p->firstByteAt - p->askedAt);
            latency = latency > 0 ? 0.75 * latency + 0.25 * firstByte : firstByte;
        }
        p->received += static_cast<int64_t>(len);
        const auto now = Clock::now();
        // The connection's rhythm, for the stall rule; a cap's holds are not its rhythm.
        if (p->progressed && !cap.Limited()) {
            const double dt = Seconds(now - p->lastByteAt);
            p->gap = p->gaps == 0 ? dt : 0.9 * p->gap + 0.1 * dt;
            ++p->gaps;
        }
        p->progressed = true;
        p->lastByteAt = now;
        meter.Add(static_cast<int64_t>(len));
    }
    if (step.overrun) {
        p->refusal = "the body runs past its Content-Range " + p->head.contentRange;
        return CURL_WRITEFUNC_ERROR;
    }
    // Stop at the part's end: after a cut the answer would go on past it.
    if (len < step.write || (p->Complete() && p->judged->last > p->end)) {
        p->cut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

}  // namespace vorlek::engine
