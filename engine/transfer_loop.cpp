#include "transfer_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "answer_check.h"
#include "durable_saver.h"
#include "part_request.h"
#include "resume_check.h"
#include "split_policy.h"
#include "transfer_meter.h"

namespace vorlek::engine {

namespace {
constexpr int kChanged = 412;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

// Everything below runs on the I/O thread, except RequestStop's handshake through `mu`.
struct TransferLoop::Impl {
    // Set up before Run.
    DownloadState state;  // url, length, validators; the parts live in `parts`
    KnownFile known;
    bool lengthKnown = false;
    int partCount = 20;
    OutputFile* file = nullptr;
    std::filesystem::path stateFile;
    TransferSink* sink = nullptr;
    TransferTuning tuning;
    RequestSettings settings;

    CURLM* multi = nullptr;
    std::vector<std::unique_ptr<Part>> parts;
    std::unique_ptr<Part> probe;
    std::vector<std::unique_ptr<Part>> samples;  // resume check without validators
    int nextIndex = 0;
    Part* stream = nullptr;   // the one part that carries the whole file, once ranges are ignored
    bool switched = false;    // `stream` has just been chosen: the other parts are to go
    bool reschedule = false;  // something a callback did wants the scheduler at once
    bool probePlain = false;  // the ranged first request gave no length: ask again without
    std::optional<std::pair<int, std::string>> fatal;
    std::unique_ptr<DurableSaver> saver;  // periodic saves, off the I/O thread
    TransferMeter meter;
    Clock::time_point lastTick, lastSave;
    bool savedOnce = false;
    double latency = 0;  // seconds from a request to its first byte, smoothed

    // Guards the stop handshake with the owner's thread: stopRequest (owner to loop) and
    // stopped and lastFigures (loop to owner).
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Stop> stopRequest;
    bool stopped = false;
    DownloadFigures lastFigures;

    int64_t Received() const {
        int64_t sum = 0;
        for (const auto& p : parts) sum += p->received;
        return sum;
    }
    DownloadFigures Figures() const { return meter.Current(state.contentLength, Received()); }

    // ---- parts and their segments ----
    Part* AddPart(int64_t start, int64_t end, int64_t received, const std::string& url,
                  std::unique_ptr<Part> reuse = nullptr) {
        auto p = reuse ? std::move(reuse) : std::make_unique<Part>();
        p->kind = Part::Kind::Range;
        p->loop = this;
        p->start = start;
        p->end = end;
        p->received = received;
        p->url = url;
        p->index = nextIndex++;
        p->shownPos = p->Pos();
        sink->AddSegment(start, end - start + 1, p->Pos());
        parts.push_back(std::move(p));
        return parts.back().get();
    }

    // Moves a part's end; its segment shrinks with it, so the segments keep covering the file
    // exactly once.
    void SetEnd(Part* p, int64_t end) {
        p->end = end;
        sink->SetSpan(p->index, end - p->start + 1);
    }

    // The first request's connection carries on as part 0 when it was answered with a range.
    void SplitEvenly(const std::string& url, std::unique_ptr<Part> first) {
        const int64_t len = state.contentLength;
        const int64_t n = std::min<int64_t>(partCount, len);
        const int64_t size = n > 0 ? len / n : 0;
        for (int64_t i = 0; i < n; ++i)
            AddPart(i * size, i == n - 1 ? len - 1 : (i + 1) * size - 1, 0, url,
                    i == 0 ? std::move(first) : nullptr);
        reschedule = true;
    }

    void SetLength(const Judgement& j, const AnswerHead& h) {
        state.contentLength = j.total;
        state.etag = h.etag;
        state.lastModified = h.lastModified;
        known.total = j.total;
        known.etag = h.etag;
        known.lastModified = h.lastModified;
        lengthKnown = true;
        settings.ifRange = IfRangeValidator();
        if (state.etag.empty() && state.lastModified.empty())
            sink->Display(
                "The server gives this file no validator (ETag or Last-Modified): a change of "
                "the file on the server can only be noticed by comparing samples on resume");
    }

    // If-Range takes only a strong ETag; with a weak one the date has to do.
    std::string IfRangeValidator() const {
        const bool strongTag = !state.etag.empty() && state.etag.rfind("W/", 0) != 0;
        return strongTag ? state.etag : state.lastModified;
    }

    // ---- answers ----
    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        auto* p = static_cast<Part*>(user);
        std::string_view line(data, size * n);
        p->head.Feed(line);
        if (line.find_first_not_of("\r\n") != std::string_view::npos) return size * n;
        // The blank line ends a head. Interim and redirect heads are followed by the real one.
        const long s = p->head.status;
        if ((s >= 100 && s < 200) || (s >= 300 && s < 400) || p->judged) return size * n;
        return static_cast<Impl*>(p->loop)->Judge(p) ? size * n : 0;
    }

    static size_t OnBody(char* data, size_t size, size_t n, void* user) {
        auto* p = static_cast<Part*>(user);
        return static_cast<Impl*>(p->loop)->Body(p, data, size * n);
    }

    // Decides, before a byte of the body is written, what this answer is worth.
    bool Judge(Part* p) {
        p->judged = JudgeAnswer(p->ask, p->head, known);
        const Judgement& j = *p->judged;
        if (j.verdict == Verdict::Changed) {
            fatal = {kChanged, "Precondition Failed: " + j.reason + "; download it again"};
            return false;
        }
        if (j.verdict == Verdict::Failed) {
            p->refusal = j.reason;
            return false;
        }
        if (p->kind == Part::Kind::Probe) return ProbeAnswered(p, j);
        if (j.verdict == Verdict::Range) {
            known.rangesHonoured = true;
            return true;
        }
        if (p->kind == Part::Kind::Sample) return false;  // see SampleDone
        return TakeWholeFile(p);
    }

    bool ProbeAnswered(Part* p, const Judgement& j) {
        if (j.total < 0 && p->ask.first >= 0) {
            // Some servers stream a whole file without its length when a range is asked for;
            // asked plainly they state it.
            probePlain = true;
            return false;
        }
        if (j.total < 0) {
            fatal = {411, "Length Required: the server did not declare the file's length"};
            return false;
        }
        SetLength(j, p->head);
        char* eff = nullptr;
        curl_easy_getinfo(p->easy, CURLINFO_EFFECTIVE_URL, &eff);
        const std::string url = eff ? eff : state.url;
        p->url = url;
        const bool carryOn = j.verdict == Verdict::Range && j.total > 0;
        if (carryOn) known.rangesHonoured = true;
        // The parts exist before the space is reserved, so a state file saved after a failed
        // reservation still describes the download.
        SplitEvenly(url, carryOn ? std::move(probe) : nullptr);
        try {
            file->Preallocate(state.contentLength);
        } catch (const OutputFileError& err) {
            fatal = {err.error() ? err.error() : EIO, std::string("Write failed: ") + err.what()};
            return false;
        }
        sink->Stats(Figures());
        // A 200's body is abandoned: the parts fetch the file by ranges.
        return carryOn;
    }

    // A credible 200 to a range request: the server ignores ranges, so this answer becomes
    // the one stream from byte 0 and the other parts go. Their segments shrink to nothing and
    // the stream gets one over the whole file, so the segments still cover it exactly once.
    bool TakeWholeFile(Part* p) {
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
        switched = true;
        for (auto& q : parts) {
            q->received = 0;
            SetEnd(q.get(), q->start - 1);
        }
        p->start = 0;
        p->end = state.contentLength - 1;
        p->index = nextIndex++;
        p->shownPos = 0;
        sink->AddSegment(0, state.contentLength, 0);
        return true;
    }

    size_t Body(Part* p, const char* data, size_t n) {
        if (fatal || !p->judged || !p->refusal.empty()) return CURL_WRITEFUNC_ERROR;
        const BodyStep step = JudgeBody(*p->judged, p->bodyBytes, n);
        const int64_t at = p->judged->first + p->bodyBytes;
        p->bodyBytes += static_cast<int64_t>(n);
        if (p->kind == Part::Kind::Sample) {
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
                fatal = {e.error() ? e.error() : EIO, std::string("Write failed: ") + e.what()};
                return CURL_WRITEFUNC_ERROR;
            }
            if (!p->progressed) {
                p->firstByteAt = Clock::now();
                const double firstByte = Seconds(p->firstByteAt - p->askedAt);
                latency = latency > 0 ? 0.75 * latency + 0.25 * firstByte : firstByte;
            }
            p->received += static_cast<int64_t>(len);
            p->progressed = true;
            p->lastByteAt = Clock::now();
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

    // ---- requests ----
    void StartPart(Part* p) { OpenRequest(multi, *p, {p->Pos(), p->end}, settings); }

    // Asked as a range: a 206 tells the length and its body is already part 0, which saves a
    // round trip per download.
    void StartProbe(bool ranged) {
        probe = std::make_unique<Part>();
        probe->kind = Part::Kind::Probe;
        probe->loop = this;
        probe->url = state.url;
        OpenRequest(multi, *probe, {ranged ? 0 : -1, -1}, settings);
    }

    void StartSamples() {
        for (const RangeAsk& r : SampleRanges(state.parts, tuning.sampleBytes)) {
            auto s = std::make_unique<Part>();
            s->kind = Part::Kind::Sample;
            s->loop = this;
            s->url = state.url;
            s->start = r.first;
            s->end = r.last;
            samples.push_back(std::move(s));
        }
    }

    void ReleaseAll() {
        if (probe) CloseRequest(multi, *probe);
        for (auto& s : samples) CloseRequest(multi, *s);
        for (auto& p : parts) CloseRequest(multi, *p);
    }

    void TooManyFiles() {
        fatal = {EMFILE,
                 "Download failed: cannot open a connection: Too many open files (use "
                 "fewer parts or allow more open files)"};
    }

    void ProbeDone(CURLcode rc) {
        if (!probe) return;  // it carries on as part 0
        if (rc == CURLE_COULDNT_CONNECT && !file->CanOpenAnother()) return TooManyFiles();
        if (!probe->judged && probe->head.status && !fatal) Judge(probe.get());
        const int sockErr = RequestError(probe->easy, rc);
        const long status = probe->head.status;
        const std::string refusal = probe->refusal;
        const std::string phrase = probe->head.reason;
        CloseRequest(multi, *probe);
        probe.reset();
        if (fatal || lengthKnown) return;
        if (probePlain && status == 200) {
            probePlain = false;
            return StartProbe(false);
        }
        // The first request's failure is reported as the server put it: its status and reason
        // phrase; a refused 200 or 206 says what was wrong with it.
        if (status == 0)
            fatal = {sockErr, "Download failed"};
        else if ((status == 200 || status == 206) && !refusal.empty())
            fatal = {static_cast<int>(status), refusal};
        else
            fatal = {static_cast<int>(status), phrase};
    }

    // Why a request failed, for a person to read.
    static std::string Describe(const Part* p, CURLcode rc) {
        if (!p->refusal.empty()) return p->refusal;
        return curl_easy_strerror(rc);
    }

    // Counts a failure of `p`; after too many without progress the transfer fails.
    void Failed(Part* p, int code, const std::string& why, bool atOnce) {
        if (p->progressed) p->failures = 0;
        ++p->failures;
        const std::string name =
            (p->kind == Part::Kind::Sample ? "Check of bytes " : "Part ") +
            std::to_string(p->kind == Part::Kind::Sample ? p->start : p->index);
        if (p->failures > tuning.maxFailuresWithoutProgress) {
            fatal = {code, name + " failed " + std::to_string(p->failures) +
                               " times without progress: " + why};
            return;
        }
        auto delay = tuning.firstRetryDelay * (1LL << std::min(p->failures - 1, 20));
        if (delay > tuning.maxRetryDelay) delay = tuning.maxRetryDelay;
        if (atOnce) delay = {};
        p->nextTry = Clock::now() + delay;
        sink->Display(name + ": " + why + "; retrying from " + std::to_string(p->Pos()) + " in " +
                      std::to_string(delay.count()) + " ms");
    }

    void PartDone(Part* p, CURLcode rc) {
        if (!p->judged && p->head.status && !fatal) Judge(p);  // answers without a body
        const bool accepted =
            p->judged && p->refusal.empty() && p->judged->verdict != Verdict::Failed;
        int code = p->head.status && !accepted ? static_cast<int>(p->head.status)
                                               : RequestError(p->easy, rc);
        const std::string why = Describe(p, rc);
        const bool tooManyFiles = rc == CURLE_COULDNT_CONNECT && !file->CanOpenAnother();
        CloseRequest(multi, *p);
        TransferMeter::MeasureRequest(*p);
        if (p->kind == Part::Kind::Sample) return SampleDone(p, rc, code, why);
        if (fatal || p->Complete() || p->cut) {
            p->failures = 0;
            return;
        }
        if (tooManyFiles) return TooManyFiles();
        if (rc == CURLE_OK && accepted) {  // a shorter range than asked: ask for the rest
            p->failures = 0;
            p->nextTry = Clock::now();
            return;
        }
        Failed(p, code, why, false);
    }

    void SampleDone(Part* s, CURLcode rc, int code, const std::string& why) {
        const bool whole = s->judged && s->judged->verdict == Verdict::WholeFile;
        const bool got = rc == CURLE_OK && s->refusal.empty() && s->judged &&
                         s->judged->verdict == Verdict::Range &&
                         static_cast<int64_t>(s->sample.size()) == s->end - s->start + 1;
        if (fatal) return;
        if (whole) {  // ranges are ignored: the one stream will fetch every byte anew
            s->received = s->end - s->start + 1;
            return;
        }
        if (!got) return Failed(s, code, why, false);
        std::string disk(s->sample.size(), '\0');
        size_t read = 0;
        try {
            read = file->ReadAt(s->start, disk.data(), disk.size());
        } catch (const OutputFileError& e) {
            fatal = {e.error() ? e.error() : EIO, e.what()};
            return;
        }
        if (read != disk.size() || disk != s->sample) {
            fatal = {kChanged,
                     "Precondition Failed: the file on the server has changed since "
                     "the download began (bytes " +
                         std::to_string(s->start) + "-" + std::to_string(s->end) +
                         " differ); download it again"};
            return;
        }
        s->received = s->end - s->start + 1;  // checked
    }

    // Drops every part but the one stream.
    void FinishSwitch() {
        switched = false;
        std::vector<std::unique_ptr<Part>> keep;
        for (auto& p : parts) {
            if (p.get() == stream)
                keep.push_back(std::move(p));
            else
                CloseRequest(multi, *p);
        }
        parts = std::move(keep);
    }

    // ---- scheduling ----
    bool SamplesPending() {
        bool pending = false;
        for (auto& s : samples) {
            if (s->Complete()) continue;
            pending = true;
            if (!s->Running() && s->nextTry <= Clock::now())
                OpenRequest(multi, *s, {s->start, s->end}, settings);
        }
        return pending;
    }

    void Schedule() {
        reschedule = false;
        if (SamplesPending()) return;
        const auto now = Clock::now();
        int active = 0;
        for (auto& p : parts) active += p->Running();
        for (auto& p : parts) {
            if (p->Running() || p->Complete() || active >= partCount || p->nextTry > now) continue;
            StartPart(p.get());
            ++active;
        }
        if (stream) return;
        // A free connection takes over part of the range that will take longest to finish, so
        // one slow or stalled connection cannot hold the whole download up (split_policy.h).
        SplitTuning policy{tuning.minSplitBytes, tuning.minSplitSeconds,
                           Seconds(tuning.stallTimeout), latency};
        while (active < partCount) {
            std::vector<PartView> views;
            for (auto& p : parts)
                views.push_back({p->Running(), p->judged && p->refusal.empty(), p->Left(),
                                 TransferMeter::Rate(*p), Seconds(now - p->lastByteAt)});
            auto cut = PlanCut(views, partCount - active, policy);
            if (!cut) return;
            Part* from = parts[cut->part].get();
            const int64_t at = from->Pos() + cut->keep;
            const int64_t oldEnd = from->end;
            int inherited = 0;
            if (cut->keep == 0) {  // taken over whole: its connection goes at once
                CloseRequest(multi, *from);
                --active;
                if (views[cut->part].idle >= policy.stallSeconds) {
                    // A range that stalls on every connection must still fail in the end.
                    Failed(from, ETIMEDOUT, StallText(), true);
                    if (fatal) return;
                    inherited = from->failures;
                }
            }
            // The free connections share what the part gives up (the cut was placed for that),
            // each from its own new part: one new part alone would be unmeasured, and so not
            // cut again, for a while.
            const int64_t give = oldEnd - at + 1;
            const int pieces = static_cast<int>(
                std::clamp<int64_t>(give / tuning.minSplitBytes, 1, partCount - active));
            SetEnd(from, at - 1);
            for (int i = 0; i < pieces; ++i) {
                Part* added =
                    AddPart(at + give * i / pieces, at + give * (i + 1) / pieces - 1, 0, from->url);
                added->failures = inherited;
                StartPart(added);
                ++active;
            }
        }
    }

    std::string StallText() const {
        return "no data for " + std::to_string(tuning.stallTimeout.count()) + " ms";
    }

    // A request silent for the stall time is restarted where it stopped; its range is free
    // for takeover meanwhile (it shows as stalled to the policy until its new answer flows).
    void RestartStalled() {
        const auto now = Clock::now();
        for (auto& p : parts) {
            if (!p->Running() || now - p->lastByteAt < tuning.stallTimeout) continue;
            CloseRequest(multi, *p);
            Failed(p.get(), ETIMEDOUT, StallText(), true);
            reschedule = true;
        }
    }

    bool AllComplete() const {
        for (const auto& p : parts)
            if (!p->Complete()) return false;
        return true;
    }

    DownloadState Snapshot() const {
        DownloadState s = state;
        s.partCount = partCount;
        s.parts.clear();
        for (const auto& p : parts) s.parts.push_back({p->start, p->end, p->received, p->url});
        return s;
    }

    // Counts are taken before the flush, so the saved state never claims bytes not on disk.
    void SaveDurable() {
        if (!lengthKnown) return;
        DownloadState s = Snapshot();
        file->CheckInPlace();
        file->Sync();
        WriteStateFile(stateFile, s);
    }

    void ShowPositions() {
        for (auto& p : parts) {
            const int64_t pos = std::min(p->Pos(), p->end + 1);
            if (pos != p->shownPos) {
                p->shownPos = pos;
                sink->SetPosition(p->index, pos);
            }
        }
    }

    void EndEvents(int code, const std::string& reason) {
        ShowPositions();
        sink->Stats(Figures());
        sink->Stats(meter.Final(state.contentLength, Received()));
        sink->Done(code, reason);
    }

    std::optional<std::string> StopAndSave() {
        ReleaseAll();
        saver->Finish();
        try {
            SaveDurable();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }

    void MarkStopped() {
        std::lock_guard<std::mutex> lock(mu);
        stopped = true;
        lastFigures = meter.Final(state.contentLength, Received());
        cv.notify_all();
    }

    void Timers() {
        const auto now = Clock::now();
        if (meter.MeasureParts(parts, 250)) {
            ShowPositions();
            RestartStalled();
        }
        if (now - lastTick >= std::chrono::milliseconds(1000)) {
            sink->Stats(Figures());
            meter.NextInterval();
            lastTick = now;
        }
        // The first save comes as soon as bytes are on disk, so that a crash in the first
        // seconds does not lose them; then one every interval.
        const bool due = savedOnce ? now - lastSave >= tuning.saveInterval : Received() > 0;
        if (lengthKnown && due) {
            lastSave = now;
            savedOnce = true;
            saver->Submit(Snapshot());  // counts taken here, before the saver's flush
        }
        if (auto failure = saver->TakeFailure()) {
            if (failure->writeFailed)
                fatal = {failure->error ? failure->error : EIO, failure->message};
            else
                sink->Display(failure->message);
        }
    }

    // Success only for bytes that are on the disk, in the file the owner expects: the owner
    // records the download as finished right after this event.
    void Complete() {
        ReleaseAll();
        saver->Finish();
        try {
            const auto flushStart = Clock::now();
            file->Sync();
            sink->Display(
                "Flushed the file to disk in " +
                std::to_string(static_cast<long>(Seconds(Clock::now() - flushStart) * 1000)) +
                " ms");
            file->CheckInPlace();
        } catch (const OutputFileError& e) {
            fatal = {e.error() ? e.error() : EIO, std::string("Write failed: ") + e.what()};
            return;
        }
        std::error_code ec;
        std::filesystem::remove(stateFile, ec);  // a stale state would make a resume fetch again
        MarkStopped();
        EndEvents(200, "OK");
    }

    void Stopped(Stop how) {
        if (how == Stop::Pause && !lengthKnown) {
            ReleaseAll();
            saver->Finish();
            MarkStopped();
            EndEvents(ECANCELED, "Paused before the server answered: there is nothing to resume");
            return;
        }
        auto err = StopAndSave();
        MarkStopped();
        if (how != Stop::Pause) return;
        if (err)
            EndEvents(EIO, "Pause failed: cannot save the download state: " + *err);
        else
            EndEvents(204, "Transfert paused");
    }

    void Run() {
        meter.Start();
        lastTick = lastSave = Clock::now();
        saver = std::make_unique<DurableSaver>(file, stateFile);
        sink->Stats(Figures());
        if (!lengthKnown) {
            StartProbe(true);
        } else {
            sink->Stats(Figures());  // a resumed transfer knows its length from the start
            if (state.etag.empty() && state.lastModified.empty()) StartSamples();
        }
        while (true) {
            std::optional<Stop> req;
            {
                std::lock_guard<std::mutex> lock(mu);
                req = stopRequest;
            }
            if (req) return Stopped(*req);
            if (!fatal && lengthKnown && AllComplete()) {
                Complete();
                if (!fatal) return;
            }
            if (fatal) {
                StopAndSave();
                MarkStopped();
                EndEvents(fatal->first, fatal->second);
                return;
            }
            if (lengthKnown) Schedule();
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            bool ended = false;  // a transfer ended: its connection is free for work at once
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                ended = true;
                Part* p = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
                if (p && p->kind == Part::Kind::Probe)
                    ProbeDone(m->data.result);
                else if (p)
                    PartDone(p, m->data.result);
            }
            if (switched) FinishSwitch();
            Timers();
            if (!ended && !reschedule) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }
};

namespace {
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

TransferLoop::TransferLoop(std::string url, int partCount, OutputFile* file,
                           std::filesystem::path stateFile, TransferSink* sink,
                           TransferTuning tuning)
    : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->state.url = std::move(url);
    impl_->partCount = partCount;
    impl_->file = file;
    impl_->stateFile = std::move(stateFile);
    impl_->sink = sink;
    impl_->tuning = tuning;
    impl_->settings.onHeader = Impl::OnHeader;
    impl_->settings.onBody = Impl::OnBody;
    impl_->multi = curl_multi_init();
    curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(partCount + 4));
    curl_multi_setopt(impl_->multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
}

TransferLoop::TransferLoop(DownloadState state, int partCount, OutputFile* file,
                           std::filesystem::path stateFile, TransferSink* sink,
                           TransferTuning tuning)
    : TransferLoop(state.url, partCount, file, std::move(stateFile), sink, tuning) {
    impl_->state = state;
    impl_->known.total = state.contentLength;
    impl_->known.etag = state.etag;
    impl_->known.lastModified = state.lastModified;
    impl_->settings.ifRange = impl_->IfRangeValidator();
    impl_->lengthKnown = true;
    // Each part's segment is announced when the loop starts, on the I/O thread's event order.
    for (const auto& p : state.parts)
        impl_->AddPart(p.startOffset, p.endOffset, p.dataCount, p.url);
}

TransferLoop::~TransferLoop() {
    impl_->ReleaseAll();
    curl_multi_cleanup(impl_->multi);
}

void TransferLoop::Run() { impl_->Run(); }

DownloadFigures TransferLoop::RequestStop(Stop how) {
    std::unique_lock<std::mutex> lock(impl_->mu);
    if (!impl_->stopped) {
        impl_->stopRequest = how;
        curl_multi_wakeup(impl_->multi);
        impl_->cv.wait(lock, [&] { return impl_->stopped; });
    }
    return impl_->lastFigures;
}

}  // namespace vorlek::engine
