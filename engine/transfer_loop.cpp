#include "transfer_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "durable_saver.h"
#include "http_answer.h"
#include "split_policy.h"

namespace vorlek::engine {

using Clock = std::chrono::steady_clock;

struct TransferLoop::Part {
    Impl* loop = nullptr;
    int64_t start = 0, end = -1, received = 0;
    std::string url;
    int index = 0;  // segment index reported to the owner
    int64_t shownPos = -1;
    int failures = 0;
    Clock::time_point nextTry{};
    double rate = 0;       // bytes per second, smoothed
    int64_t ratePos = -1;  // position when the rate was last measured
    // The request in flight.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    int64_t reqFirst = 0, reqLast = -1;
    AnswerHead head;
    bool checked = false, accepted = false, reachedEnd = false, progressed = false;

    int64_t Pos() const { return start + received; }
    bool Complete() const { return Pos() > end; }
    int64_t Left() const { return end - Pos() + 1; }
};

struct TransferLoop::Impl {
    // Set up before Run.
    DownloadState state;  // url, length, validators; parts are kept in `parts`
    bool lengthKnown = false;
    int partCount = 20;
    OutputFile* file = nullptr;
    std::filesystem::path stateFile;
    TransferSink* sink = nullptr;
    TransferTuning tuning;

    CURLM* multi = nullptr;
    std::vector<std::unique_ptr<Part>> parts;
    std::unique_ptr<Part> probe;
    int nextIndex = 0;
    bool streamMode = false;
    Part* switchTo = nullptr;  // part whose 200 answer becomes the single stream
    std::optional<std::pair<int, std::string>> fatal;
    std::unique_ptr<DurableSaver> saver;  // periodic saves, off the I/O thread

    Clock::time_point started, lastTick, lastSave, lastPositions;
    int64_t intervalBytes = 0;

    std::mutex mu;
    std::condition_variable cv;
    std::optional<Stop> stopRequest;
    bool stopped = false;  // the loop has ended, for any reason
    DownloadFigures lastFigures;

    // ---- figures ----
    int64_t Received() const {
        int64_t sum = 0;
        for (const auto& p : parts) sum += p->received;
        return sum;
    }
    DownloadFigures Figures(double speed) const {
        DownloadFigures f;
        f.contentLength = state.contentLength;
        f.receivedBytes = Received();
        f.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        f.speed = speed;
        f.percent = f.contentLength > 0 ? f.receivedBytes * 100.0 / f.contentLength : 0;
        return f;
    }
    double IntervalSpeed() const {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - lastTick).count();
        return ms > 0 ? 8.0 * intervalBytes / ms : 0;
    }
    DownloadFigures FinalFigures() const {
        DownloadFigures f = Figures(0);
        f.speed = f.elapsedMs > 0 ? 8.0 * f.receivedBytes / f.elapsedMs : 0;
        return f;
    }

    // ---- parts ----
    Part* AddPart(int64_t start, int64_t end, int64_t received, const std::string& url) {
        auto p = std::make_unique<Part>();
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

    void SplitEvenly(const std::string& url) {
        int64_t len = state.contentLength;
        int64_t n = std::min<int64_t>(partCount, std::max<int64_t>(1, len));
        int64_t size = len / n;
        for (int64_t i = 0; i < n && len > 0; ++i)
            AddPart(i * size, i == n - 1 ? len - 1 : (i + 1) * size - 1, 0, url);
    }

    static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
        static_cast<Part*>(user)->head.Feed(std::string_view(data, size * n));
        return size * n;
    }

    static size_t OnProbeData(char*, size_t, size_t, void* user) {
        // The head is all the first request is for; its body is abandoned.
        static_cast<Part*>(user)->checked = true;
        return CURL_WRITEFUNC_ERROR;
    }

    static size_t OnData(char* data, size_t size, size_t n, void* user) {
        auto* p = static_cast<Part*>(user);
        return p->loop->Write(p, data, size * n);
    }

    size_t Write(Part* p, const char* data, size_t n) {
        if (!p->checked) {
            p->checked = true;
            p->accepted = CheckAnswer(p);
        }
        if (!p->accepted || fatal) return CURL_WRITEFUNC_ERROR;
        int64_t pos = p->Pos();
        if (pos > p->end) {
            p->reachedEnd = true;
            return CURL_WRITEFUNC_ERROR;
        }
        size_t len =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), p->end - pos + 1));
        try {
            file->WriteAt(pos, data, len);
        } catch (const OutputFileError& e) {
            fatal = {e.error() ? e.error() : EIO, std::string("Write failed: ") + e.what()};
            return CURL_WRITEFUNC_ERROR;
        }
        p->received += static_cast<int64_t>(len);
        intervalBytes += static_cast<int64_t>(len);
        p->progressed = true;
        // Stop at the part's end: after a split the server would send on past it.
        if (len < n || (p->Complete() && p->reqLast > p->end)) {
            p->reachedEnd = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }

    bool SameVersion(const AnswerHead& h) const {
        if (!state.etag.empty() && !h.etag.empty()) return h.etag == state.etag;
        if (!state.lastModified.empty() && !h.lastModified.empty())
            return h.lastModified == state.lastModified;
        return true;
    }

    void FileChanged() {
        fatal = {
            412,
            "Precondition Failed: the file on the server has changed since the download began; "
            "download it again"};
    }

    // Decides, before a byte of the body is written, whether this answer is the range asked for.
    bool CheckAnswer(Part* p) {
        const AnswerHead& h = p->head;
        if (h.status == 206) {
            auto r = ParseContentRange(h.contentRange);
            if (r && r->total != state.contentLength) {
                FileChanged();
                return false;
            }
            if (!SameVersion(h)) {
                FileChanged();
                return false;
            }
            if (!r || r->first != p->reqFirst || r->last < r->first || r->last > p->reqLast) {
                sink->Display("Part " + std::to_string(p->index) +
                              ": answer for the wrong range (" + h.contentRange + ")");
                return false;
            }
            return true;
        }
        if (h.status == 200) {
            if ((h.contentLength >= 0 && h.contentLength != state.contentLength) ||
                !SameVersion(h)) {
                FileChanged();
                return false;
            }
            if (switchTo && switchTo != p) return false;
            // The server ignores ranges: this answer carries the whole file from byte 0, so it
            // becomes the one stream and the other parts are dropped after this round.
            if (!streamMode)
                sink->Display("The server ignores range requests; continuing over one connection");
            streamMode = true;
            switchTo = p;
            p->start = 0;
            p->end = state.contentLength - 1;
            p->received = 0;
            p->reqFirst = 0;
            p->reqLast = p->end;
            return true;
        }
        if (h.status == 416) {
            FileChanged();
            return false;
        }
        return false;
    }

    CURL* NewEasy(Part* p, const std::string& url) {
        CURL* e = curl_easy_init();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 15L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                         std::max<long>(1, static_cast<long>(tuning.stallTimeout.count() / 1000)));
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, p);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, p);
        curl_easy_setopt(e, CURLOPT_PRIVATE, p);
        return e;
    }

    void StartProbe() {
        probe = std::make_unique<Part>();
        probe->loop = this;
        probe->easy = NewEasy(probe.get(), state.url);
        curl_easy_setopt(probe->easy, CURLOPT_WRITEFUNCTION, OnProbeData);
        curl_multi_add_handle(multi, probe->easy);
    }

    void StartPart(Part* p) {
        p->head = AnswerHead();
        p->checked = p->accepted = p->reachedEnd = p->progressed = false;
        p->reqFirst = p->Pos();
        p->reqLast = p->end;
        p->easy = NewEasy(p, p->url);
        curl_easy_setopt(p->easy, CURLOPT_WRITEFUNCTION, OnData);
        std::string range = std::to_string(p->reqFirst) + "-" + std::to_string(p->reqLast);
        curl_easy_setopt(p->easy, CURLOPT_RANGE, range.c_str());
        // A changed file answers 200 to If-Range instead of splicing its bytes into ours.
        // If-Range takes only a strong ETag; with a weak one the date has to do.
        const bool strongTag = !state.etag.empty() && state.etag.rfind("W/", 0) != 0;
        const std::string& validator = strongTag ? state.etag : state.lastModified;
        if (!validator.empty())
            p->headers = curl_slist_append(p->headers, ("If-Range: " + validator).c_str());
        curl_easy_setopt(p->easy, CURLOPT_HTTPHEADER, p->headers);
        curl_multi_add_handle(multi, p->easy);
    }

    void Release(Part* p) {
        if (!p->easy) return;
        curl_multi_remove_handle(multi, p->easy);
        curl_easy_cleanup(p->easy);
        p->easy = nullptr;
        curl_slist_free_all(p->headers);
        p->headers = nullptr;
    }

    void ReleaseAll() {
        if (probe) Release(probe.get());
        for (auto& p : parts) Release(p.get());
    }

    static int ErrorCode(CURL* e, CURLcode rc) {
        long os = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os);
        if (os > 0) return static_cast<int>(os);
        return 10000 + static_cast<int>(rc);
    }

    void ProbeDone(CURLcode rc) {
        CURL* e = probe->easy;
        AnswerHead head = probe->head;
        bool gotHead = probe->checked || rc == CURLE_OK;
        int sockErr = ErrorCode(e, rc);
        char* eff = nullptr;
        curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
        std::string effective = eff ? eff : state.url;
        Release(probe.get());
        probe.reset();
        if (!gotHead || head.status == 0) {
            fatal = {sockErr, "Download failed"};
            return;
        }
        if (head.status != 200) {
            fatal = {static_cast<int>(head.status), head.reason};
            return;
        }
        if (head.contentLength < 0) {
            fatal = {411, "Length Required: the server did not declare the file's length"};
            return;
        }
        state.contentLength = head.contentLength;
        state.etag = head.etag;
        state.lastModified = head.lastModified;
        lengthKnown = true;
        // The parts exist before the space is reserved, so a state file saved after a failed
        // reservation still describes the download.
        SplitEvenly(effective);
        try {
            file->Preallocate(state.contentLength);
        } catch (const OutputFileError& err) {
            fatal = {err.error(), std::string("Write failed: ") + err.what()};
            return;
        }
        sink->Stats(Figures(IntervalSpeed()));
    }

    std::string Describe(Part* p, CURLcode rc) {
        if (p->head.status && !p->accepted)
            return std::to_string(p->head.status) + " " + p->head.reason;
        return curl_easy_strerror(rc);
    }

    void PartDone(Part* p, CURLcode rc) {
        std::string why = Describe(p, rc);
        int code = p->head.status && !p->accepted ? static_cast<int>(p->head.status)
                                                  : ErrorCode(p->easy, rc);
        Release(p);
        if (fatal || p->Complete()) {
            p->failures = 0;
            return;
        }
        if (rc == CURLE_OK && p->accepted) {  // a shorter range than asked: ask for the rest
            p->failures = 0;
            p->nextTry = Clock::now();
            return;
        }
        if (p->progressed) p->failures = 0;
        ++p->failures;
        if (p->failures > tuning.maxFailuresWithoutProgress) {
            fatal = {code, "Part " + std::to_string(p->index) + " failed " +
                               std::to_string(p->failures) + " times without progress: " + why};
            return;
        }
        auto delay = tuning.firstRetryDelay * (1LL << std::min(p->failures - 1, 20));
        if (delay > tuning.maxRetryDelay) delay = tuning.maxRetryDelay;
        p->nextTry = Clock::now() + delay;
        sink->Display("Part " + std::to_string(p->index) + ": " + why + "; retrying from " +
                      std::to_string(p->Pos()) + " in " + std::to_string(delay.count()) + " ms");
    }

    // Drops every part but the one whose 200 answer streams the whole file.
    void FinishSwitch() {
        Part* keep = switchTo;
        switchTo = nullptr;
        for (auto& p : parts)
            if (p.get() != keep) Release(p.get());
        std::unique_ptr<Part> kept;
        for (auto& p : parts)
            if (p.get() == keep) kept = std::move(p);
        parts.clear();
        kept->index = nextIndex++;
        sink->AddSegment(kept->start, kept->end - kept->start + 1, kept->Pos());
        parts.push_back(std::move(kept));
    }

    void Schedule() {
        auto now = Clock::now();
        int active = 0;
        for (auto& p : parts) active += p->easy != nullptr;
        bool waiting = false;
        for (auto& p : parts) {
            if (p->easy || p->Complete()) continue;
            if (active < partCount && p->nextTry <= now) {
                StartPart(p.get());
                ++active;
            } else {
                waiting = true;
            }
        }
        if (streamMode || waiting) return;
        // A free connection takes over part of the range that will take longest to finish, so
        // one slow connection cannot hold the whole download up (see split_policy.h). Parts
        // whose answer has not arrived yet can be cut too: their end simply moves.
        SplitTuning policy{tuning.minSplitBytes, tuning.minSplitSeconds};
        while (active < partCount) {
            std::vector<PartView> views;
            for (auto& p : parts)
                views.push_back({p->easy != nullptr, p->accepted, p->Left(), p->rate});
            auto cut = PlanCut(views, partCount - active, policy);
            if (!cut) return;
            Part* slowest = parts[cut->part].get();
            const int64_t at = slowest->Pos() + cut->keep;
            const int64_t oldEnd = slowest->end;
            slowest->end = at - 1;
            Part* added = AddPart(at, oldEnd, 0, slowest->url);
            added->rate = BestRate(views);
            StartPart(added);
            ++active;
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
        file->Sync();
        WriteStateFile(stateFile, s);
    }

    void ShowPositions() {
        for (auto& p : parts) {
            if (p->Pos() != p->shownPos) {
                p->shownPos = p->Pos();
                sink->SetPosition(p->index, std::min(p->Pos(), p->end + 1));
            }
        }
    }

    void EndEvents(int code, const std::string& reason) {
        ShowPositions();
        sink->Stats(Figures(IntervalSpeed()));
        sink->Stats(FinalFigures());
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
        lastFigures = FinalFigures();
        cv.notify_all();
    }

    void Timers() {
        auto now = Clock::now();
        if (now - lastPositions >= std::chrono::milliseconds(250)) {
            double seconds = std::chrono::duration<double>(now - lastPositions).count();
            for (auto& p : parts) {
                if (p->easy && p->ratePos >= 0) {
                    double r = (p->Pos() - p->ratePos) / seconds;
                    p->rate = p->rate > 0 ? 0.5 * p->rate + 0.5 * r : r;
                }
                p->ratePos = p->easy ? p->Pos() : -1;
            }
            ShowPositions();
            lastPositions = now;
        }
        if (now - lastTick >= std::chrono::milliseconds(1000)) {
            sink->Stats(Figures(IntervalSpeed()));
            intervalBytes = 0;
            lastTick = now;
        }
        if (now - lastSave >= tuning.saveInterval && lengthKnown) {
            lastSave = now;
            saver->Submit(Snapshot());  // counts taken here, before the saver's flush
        }
        if (auto failure = saver->TakeFailure()) {
            if (failure->writeFailed)
                fatal = {failure->error ? failure->error : EIO, failure->message};
            else
                sink->Display(failure->message);
        }
    }

    void Run() {
        started = lastTick = lastSave = lastPositions = Clock::now();
        saver = std::make_unique<DurableSaver>(file, stateFile);
        sink->Stats(Figures(0));
        if (!lengthKnown)
            StartProbe();
        else
            sink->Stats(Figures(0));  // a resumed transfer knows its length from the start
        while (true) {
            std::optional<Stop> req;
            {
                std::lock_guard<std::mutex> lock(mu);
                req = stopRequest;
            }
            if (req) {
                auto err = StopAndSave();
                MarkStopped();
                if (*req == Stop::Pause) {
                    if (err)
                        EndEvents(EIO, "Pause failed: cannot save the download state: " + *err);
                    else
                        EndEvents(204, "Transfert paused");
                }
                return;
            }
            if (!fatal && lengthKnown && AllComplete()) {
                // No flush or save here: flushing a whole image costs seconds, and the last
                // periodic save stays true (it claims no more than is on disk).
                ReleaseAll();
                saver->Finish();
                MarkStopped();
                EndEvents(200, "OK");
                return;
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
                if (probe && p == probe.get())
                    ProbeDone(m->data.result);
                else if (p)
                    PartDone(p, m->data.result);
            }
            if (switchTo) FinishSwitch();
            Timers();
            if (!ended) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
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
    impl_->multi = curl_multi_init();
    curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(partCount + 4));
}

TransferLoop::TransferLoop(DownloadState state, int partCount, OutputFile* file,
                           std::filesystem::path stateFile, TransferSink* sink,
                           TransferTuning tuning)
    : TransferLoop(state.url, partCount, file, std::move(stateFile), sink, tuning) {
    impl_->state = state;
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
