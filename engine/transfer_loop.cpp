#include "transfer_loop.h"

#include <algorithm>
#include <cerrno>

#include "curl_handle.h"
#include "output_identity.h"
#include "transfer_loop_impl.h"

namespace vorlek::engine {

// Under a chunk list every chunk must also have matched it.
bool TransferLoop::Impl::AllComplete() const {
    return sched.PartsComplete() && (!chunks || chunks->AllGood());
}

// A connection that answered and has sent something within the stall time.
bool TransferLoop::Impl::Live(const Part& p, Clock::time_point now) const {
    return p.Running() && p.judged && p.refusal.empty() &&
           now - std::max(p.lastByteAt, p.answeredAt) < tuning.stallTimeout;
}

void TransferLoop::Impl::NoteConnected() {
    const auto now = Clock::now();
    bool live = false;
    for (const auto& p : probes) live = live || Live(*p, now);
    for (const auto& p : sched.parts) live = live || Live(*p, now);
    for (const auto& s : samples.All()) live = live || Live(*s, now);
    connected.store(live);
    if (live) lastLiveMs.store(MsOf(now));
}

int64_t TransferLoop::Impl::MsOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

DownloadState TransferLoop::Impl::Snapshot() const {
    DownloadState s = state;
    s.partCount = partCount;
    s.etag = sched.sources[0].etag;
    s.lastModified = sched.sources[0].lastModified;
    s.mirrors.clear();
    for (size_t i = 1; i < sched.sources.size(); ++i)
        s.mirrors.push_back(
            {sched.sources[i].url, sched.sources[i].etag, sched.sources[i].lastModified});
    s.parts = sched.SavedParts();
    return s;
}

// Counts are taken before the flush, so the saved state never claims bytes not on disk.
void TransferLoop::Impl::SaveDurable() {
    if (!lengthKnown) return;
    DownloadState s = Snapshot();
    file->CheckInPlace();
    file->Sync();
    StampOutput(s, *file);
    WriteStateFile(stateFile, s);
}

void TransferLoop::Impl::ShowPositions() {
    for (auto& p : sched.parts) {
        const int64_t pos = std::min(p->Pos(), p->end + 1);
        if (pos != p->shownPos) {
            p->shownPos = pos;
            sink->SetPosition(p->index, pos);
        }
    }
}

void TransferLoop::Impl::EndEvents(const TransferEnd& end) {
    ShowPositions();
    ReportSources();
    if (chunks) chunks->Report();
    sink->Stats(Figures());
    sink->Stats(meter.Final(state.contentLength, sched.Received()));
    sink->Done(end);
}

std::optional<std::string> TransferLoop::Impl::StopAndSave() {
    ReleaseAll();
    saver->Finish();
    try {
        SaveDurable();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void TransferLoop::Impl::MarkStopped() {
    connected.store(false);
    lastLiveMs.store(-1);
    std::lock_guard<std::mutex> lock(mu);
    stopped = true;
    lastFigures = meter.Final(state.contentLength, sched.Received());
    cv.notify_all();
}

void TransferLoop::Impl::Timers() {
    const auto now = Clock::now();
    if (meter.MeasureParts(sched.parts, 250)) {
        ShowPositions();
        RestartStalled();
        WakeParked();
        if (auto end = samples.Watch(Clock::now())) fatal = end;
        WatchSources();
    }
    ProbeOtherSources();
    if (now - lastTick >= std::chrono::milliseconds(1000)) {
        sink->Stats(Figures());
        meter.NextInterval();
        lastTick = now;
    }
    // The first save comes as soon as bytes are on disk, so that a crash in the first
    // seconds does not lose them; then one every interval, and one for every saveBytes
    // written: on a fast link the flushes then run beside the transfer, and the flush before
    // success finds little left to write.
    const int64_t received = sched.Received();
    const bool due = savedOnce ? now - lastSave >= tuning.saveInterval ||
                                     received - savedReceived >= tuning.saveBytes
                               : received > 0;
    if (lengthKnown && due) {
        lastSave = now;
        savedOnce = true;
        savedReceived = received;
        saver->Submit(Snapshot());  // counts taken here, before the saver's flush
    }
    if (auto failure = saver->TakeFailure()) {
        if (failure->writeFailed)
            fatal = TransferEnd::DiskError(failure->error, failure->message);
        else
            sink->Display(failure->message);
    }
}

// Success only for bytes that are on the disk, in the file the owner expects: the owner
// records the download as finished right after this event.
void TransferLoop::Impl::Complete() {
    ReleaseAll();
    saver->Finish();
    try {
        // The file ends where the server's does, whatever was there before (a resume onto a
        // longer file a state file of older code did not describe).
        if (file->Size() > state.contentLength) file->Truncate(state.contentLength);
        const auto flushStart = Clock::now();
        file->Sync();
        sink->Display("Flushed the file to disk in " +
                      std::to_string(static_cast<long>(Seconds(Clock::now() - flushStart) * 1000)) +
                      " ms");
        file->CheckInPlace();
    } catch (const OutputFileError& e) {
        fatal = TransferEnd::DiskError(e.error(), std::string("Write failed: ") + e.what());
        return;
    }
    std::error_code ec;
    std::filesystem::remove(stateFile, ec);  // a stale state would make a resume fetch again
    MarkStopped();
    EndEvents(TransferEnd::Done());
}

void TransferLoop::Impl::Stopped(Stop how) {
    if (how == Stop::Pause && !lengthKnown) {
        ReleaseAll();
        saver->Finish();
        MarkStopped();
        EndEvents(TransferEnd::PausedBeforeAnswer());
        return;
    }
    auto err = StopAndSave();
    MarkStopped();
    if (how != Stop::Pause) return;
    if (err)
        EndEvents(
            TransferEnd::DiskError(EIO, "Pause failed: cannot save the download state: " + *err));
    else
        EndEvents(TransferEnd::Paused());
}

void TransferLoop::Impl::Run() {
    meter.Start();
    lastTick = lastSave = Clock::now();
    lastLiveMs.store(MsOf(lastTick));
    saver = std::make_unique<DurableSaver>(file, stateFile);
    sink->Stats(Figures());
    if (!lengthKnown) {
        StartProbe(0, true);
    } else {
        sink->Stats(Figures());  // a resumed transfer knows its length from the start
        // A state saved when the reservation failed describes a file shorter than the image.
        // Under a chunk list the chunks on disk are checked instead of samples.
        if (chunks) fatal = chunks->Adopt(state.contentLength);
        if (Reserve() && state.etag.empty() && state.lastModified.empty() && !chunks)
            StartSamples();
    }
    while (true) {
        std::optional<Stop> req;
        {
            std::lock_guard<std::mutex> lock(mu);
            req = stopRequest;
        }
        if (req) return Stopped(*req);
        if (!fatal && chunks && lengthKnown) fatal = chunks->Watch(state.contentLength);
        if (!fatal && lengthKnown && AllComplete()) {
            if (chunks) chunks->NoteVerdict();
            Complete();
            if (!fatal) return;
        }
        if (fatal) {
            StopAndSave();
            MarkStopped();
            EndEvents(*fatal);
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
                ProbeDone(p, m->data.result);
            else if (p)
                PartDone(p, m->data.result);
        }
        if (switched) FinishSwitch();
        if (switchPending && !fatal) SwitchSource();
        // Another source told the length first: the others' first requests are not needed.
        if (lengthKnown)
            for (auto& p : probes) CloseRequest(multi, *p);
        if (lengthKnown) probes.clear();
        Timers();
        const int waitMs = ReleaseHeld();
        NoteConnected();
        if (!ended && !reschedule) curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
}

// Held requests are let go through libcurl, which hands the kept block to Body at once; a block
// Body refuses ends the request here.
int TransferLoop::Impl::ReleaseHeld() {
    const auto now = Clock::now();
    if (cap.FollowSetting(now)) settings.receiveBuffer = cap.ReceiveBuffer();
    std::vector<Part*> held;
    for (auto& p : probes)
        if (p->held) held.push_back(p.get());
    for (auto& p : sched.parts)
        if (p->held) held.push_back(p.get());
    return cap.Release(held, now, [this](Part* p) {
        const bool isProbe = p->kind == Part::Kind::Probe;
        const CURLcode rc = curl_easy_pause(p->easy, CURLPAUSE_CONT);
        if (rc == CURLE_OK) return;
        if (isProbe)
            ProbeDone(p, rc);
        else
            PartDone(p, rc);
    });
}

TransferLoop::TransferLoop(std::string url, int partCount, OutputFile* file,
                           std::filesystem::path stateFile, TransferSink* sink,
                           TransferTuning tuning)
    : impl_(std::make_unique<Impl>(sink, partCount, tuning)) {
    CurlGlobalInit();
    impl_->state.url = url;
    impl_->sched.sources.push_back({});
    impl_->sched.sources[0].url = impl_->sched.sources[0].target = url;
    impl_->partCount = partCount;
    impl_->file = file;
    impl_->stateFile = std::move(stateFile);
    impl_->sink = sink;
    impl_->patience = PatiencePolicy(
        {tuning.firstWaitDelay, tuning.maxWaitDelay, tuning.maxFailuresWithoutProgress});
    impl_->limit = ConnectionLimit(partCount, tuning.firstConnectionProbe);
    impl_->settings.stallBackstopSeconds = tuning.stallBackstopSeconds;
    impl_->settings.onHeader = Impl::OnHeader;
    impl_->settings.onBody = Impl::OnBody;
    impl_->multi = curl_multi_init();
    curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(partCount + 4));
    curl_multi_setopt(impl_->multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
}

void TransferLoop::ExpectLength(int64_t length) { impl_->expectedLength = length; }

void TransferLoop::UseMirrors(std::vector<MirrorState> mirrors) {
    impl_->sched.sources.resize(1);
    for (const MirrorState& m : mirrors) {
        TransferSource src;
        src.url = src.target = m.url;
        src.etag = m.etag;
        src.lastModified = m.lastModified;
        // Validators kept from an earlier run hold this source to the version it served then.
        src.agreed = !m.etag.empty() || !m.lastModified.empty();
        impl_->sched.sources.push_back(std::move(src));
    }
}

void TransferLoop::FollowRateCap(std::shared_ptr<const std::atomic<int64_t>> cap) {
    impl_->cap.Follow(std::move(cap), Clock::now());
    impl_->settings.receiveBuffer = impl_->cap.ReceiveBuffer();
}

TransferLoop::TransferLoop(DownloadState state, int partCount, OutputFile* file,
                           std::filesystem::path stateFile, TransferSink* sink,
                           TransferTuning tuning)
    : TransferLoop(state.url, partCount, file, std::move(stateFile), sink, tuning) {
    impl_->state = state;
    impl_->known.total = state.contentLength;
    TransferSource& first = impl_->sched.sources[0];
    first.etag = state.etag;
    first.lastModified = state.lastModified;
    first.agreed = true;  // its validators, or the lack of them, are the download's own
    UseMirrors(state.mirrors);
    impl_->lengthKnown = true;
    // A resumed transfer's segments are announced here, on the owner's thread inside Resume,
    // before the I/O thread exists: they come first in the event order. A part saved with a
    // mirror's address goes on from that mirror; any other (a redirect target) is the
    // address's.
    // Under several sources a redirect target cannot be told apart from another source's, and
    // judged against the wrong source's validators it would get a good source dropped: such a
    // part asks the address again, which redirects it anew.
    for (const auto& p : state.parts) {
        int source = 0;
        bool known = p.url == impl_->sched.sources[0].url || impl_->sched.sources.size() == 1;
        for (size_t i = 1; i < impl_->sched.sources.size(); ++i)
            if (impl_->sched.sources[i].url == p.url) {
                source = static_cast<int>(i);
                known = true;
            }
        impl_->sched.AddPart(p.startOffset, p.endOffset, p.dataCount,
                             known ? p.url : impl_->sched.sources[0].url, source);
    }
}

TransferLoop::~TransferLoop() {
    impl_->ReleaseAll();
    curl_multi_cleanup(impl_->multi);
}

void TransferLoop::Run() { impl_->Run(); }

void TransferLoop::UseChunkList(std::shared_ptr<const ChunkList> list, const std::string& source,
                                const std::string& digest) {
    impl_->state.chunksUrl = list ? source : std::string();
    impl_->state.chunksSha256 = list ? digest : std::string();
    impl_->chunks.reset();
    if (!list) return;
    impl_->chunks =
        std::make_unique<ChunkTracker>(std::move(list), source, impl_->sched, *impl_, impl_->sink,
                                       impl_->file, [m = impl_->multi] { curl_multi_wakeup(m); });
}

bool TransferLoop::Connected() const { return impl_->connected.load(); }

int64_t TransferLoop::OfflineMs() const {
    const int64_t since = impl_->lastLiveMs.load();
    if (since < 0 || impl_->connected.load()) return 0;
    return std::max<int64_t>(0, Impl::MsOf(Clock::now()) - since);
}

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
