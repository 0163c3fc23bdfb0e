// The state of one transfer on the downloader's I/O thread, shared by the files that work on
// it: transfer_answers.cpp (what an answer is worth and where its body goes),
// transfer_parts.cpp (requests, failures, re-splitting), transfer_sources.cpp (the file's
// address and its mirrors), transfer_samples.cpp (the resume check without validators),
// transfer_chunks.cpp (what a chunk's repair does to the parts) and transfer_loop.cpp (the
// loop, the figures, saving and the end).
//
// The rule for what comes next: a new feature of the loop is a class of its own beside
// PartScheduler, ChunkTracker, ResumeSamples and CapGate, which owns its state, asks the loop only
// through a small interface (a Mediator, a callback, or the scheduler's queries), and answers an
// end (TransferEnd) rather than setting `fatal`. It never becomes another transfer_*.cpp file
// adding members to Impl, and Impl gains no field for it beyond the one that holds it.
// Internal to the engine.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "answer_check.h"
#include "cap_gate.h"
#include "chunk_tracker.h"
#include "connection_limit.h"
#include "durable_saver.h"
#include "part_request.h"
#include "part_scheduler.h"
#include "patience_policy.h"
#include "resume_samples.h"
#include "source_policy.h"
#include "transfer_loop.h"
#include "transfer_meter.h"

namespace vorlek::engine {

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Every member is the I/O thread's, except those under `mu`, which the owner's thread uses in
// RequestStop. The constructors run on the owner's thread before the I/O thread starts.
struct TransferLoop::Impl : ChunkTracker::Mediator, ResumeSamples::Mediator {
    Impl(TransferSink* sink, int partCount, const TransferTuning& tuning)
        : partCount(partCount),
          sink(sink),
          tuning(tuning),
          sched(sink, partCount, this),
          samples(sink, *this,
                  {tuning.sampleBytes, tuning.stallTimeout, tuning.speedFloor,
                   tuning.resumeCheckLimit}),
          cap(sink, partCount) {}

    // Set up before Run, on the owner's thread.
    DownloadState state;  // url, length, validators; the parts live in `parts`
    KnownFile known;
    bool lengthKnown = false;
    int64_t expectedLength = -1;  // what the owner knows the length must be; -1 when unknown
    int partCount = 20;
    OutputFile* file = nullptr;
    std::filesystem::path stateFile;
    TransferSink* sink = nullptr;
    TransferTuning tuning;
    RequestSettings settings;

    CURLM* multi = nullptr;
    PartScheduler sched;  // the parts and their sources
    /// First requests: to the address, and to mirrors while it does not answer. The one whose
    /// answer tells the length first carries on as part 0; the others go.
    std::vector<std::unique_ptr<Part>> probes;
    ResumeSamples samples;    // the resume check without validators
    Part* stream = nullptr;   // the one part that carries the whole file, once ranges are ignored
    bool switched = false;    // `stream` has just been chosen: the other parts are to go
    bool reschedule = false;  // something a callback did wants the scheduler at once
    std::optional<TransferEnd> fatal;
    std::unique_ptr<DurableSaver> saver;  // periodic saves, off the I/O thread
    TransferMeter meter;
    Clock::time_point lastTick, lastSave;
    bool savedOnce = false;
    int64_t savedReceived = 0;           // bytes counted by the last save submitted
    double latency = 0;                  // seconds from a request to its first byte, smoothed
    std::atomic<bool> connected{false};  // read by the owner's thread: see Connected()
    // When a part last had a live connection, in milliseconds of Clock; -1 once stopped. Read by
    // the owner's thread: see OfflineMs().
    std::atomic<int64_t> lastLiveMs{-1};
    PatiencePolicy patience;
    ConnectionLimit limit{1};  // its real number in the constructor; one address only
    CapGate cap;               // the bandwidth cap over every request

    // Without a chunk list the active source (sched.active) serves alone and the others take
    // over from it in turn (transfer_sources.cpp).
    bool switchPending = false;  // the active source failed: the loop moves on to the next
    std::optional<TransferEnd> firstFailure;  // the address's own, for the end
    // Without a chunk list the address the user gave says what the file is: mirrors whose
    // first answer came before the address's wait here, and are asked again only once the
    // address has failed or stayed silent for the stall time.
    std::vector<int> heldSources;
    bool addressFailed = false;

    // Under a chunk list: its checks (chunk_tracker.h); null without one.
    std::unique_ptr<ChunkTracker> chunks;

    // Guards the stop handshake with the owner's thread: stopRequest (owner to loop) and
    // stopped and lastFigures (loop to owner).
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Stop> stopRequest;
    bool stopped = false;
    DownloadFigures lastFigures;

    DownloadFigures Figures() const { return meter.Current(state.contentLength, sched.Received()); }

    // transfer_answers.cpp
    static size_t OnHeader(char* data, size_t size, size_t n, void* user);
    static size_t OnBody(char* data, size_t size, size_t n, void* user);
    bool Judge(Part* p);
    bool ProbeAnswered(Part* p, const Judgement& j);
    KnownFile KnownFor(const Part& p) const;
    void NoteAnswer(Part* p);
    bool Reserve();
    bool TakeWholeFile(Part* p);
    size_t Body(Part* p, const char* data, size_t n);
    void SetLength(const Judgement& j, Part* p);
    int64_t RequiredLength() const;
    std::string IfRangeOf(const TransferSource& s) const;

    // transfer_parts.cpp
    void Open(Part* p, RangeAsk ask);
    bool StartPart(Part* p);
    void StartProbe(int source, bool ranged);
    void ReleaseAll();
    void ProbeDone(Part* p, CURLcode rc);
    void PartDone(Part* p, CURLcode rc);
    static bool Advanced(Part* p);
    bool TargetExpired(const Part* p) const;
    void Failed(Part* p, const TransferEnd& would, bool atOnce);
    std::chrono::milliseconds WaitAfter(Part* p, FailureKind kind);
    bool OthersDelivering(const Part* p, Clock::time_point now) const;
    void Answered(Part* p);
    void WakeParked();
    int AllowedConnections(Clock::time_point now) const;
    static std::string Describe(const Part* p, CURLcode rc);
    void TooManyFiles();
    void FinishSwitch();
    void Schedule();
    void RestartStalled();
    static std::string StallText(std::chrono::milliseconds silent);
    std::chrono::milliseconds StallLimit(const Part& p) const {
        return sched.StallLimit(p, Clock::now(), tuning.stallTimeout, latency);
    }
    bool Stalled(const Part& p, Clock::time_point now) const {
        return sched.Stalled(p, now, tuning.stallTimeout, latency);
    }

    // transfer_sources.cpp
    bool Mirrored() const { return sched.Mirrored(); }
    bool Parallel() const { return Mirrored() && chunks != nullptr; }
    void DropSource(int i, const std::string& why) override;
    void SourceFailed(int i, const std::string& why);
    void SwitchSource();
    void WatchSources();
    void ProbeOtherSources();
    bool ProbeFailed(const Part& p, TransferEnd failure);
    bool WaitsForAddress(int source) const;
    void ReleaseHeldSources();
    void ReportSources();
    std::unique_ptr<Part> TakeProbe(Part* p);

    // transfer_samples.cpp
    void StartSamples(int failures = 0);
    void SampleDone(Part* s, CURLcode rc, const TransferEnd& failure);
    void AskSample(Part& s) override;
    void CloseSample(Part& s) override { CloseRequest(multi, s); }
    bool RetrySample(Part& s, const TransferEnd& failure) override;
    std::optional<std::string> SampleStall(const Part& s, Clock::time_point now) const override;

    // transfer_chunks.cpp: what the chunk tracker asks of the loop
    bool Streaming() const override { return stream != nullptr; }
    bool FetchAgain(int64_t first, int64_t last, int pin) override;
    Part* Carve(int64_t first, int64_t last);

    // transfer_loop.cpp
    void Run();
    void Timers();
    int ReleaseHeld();
    bool AllComplete() const;
    bool Live(const Part& p, Clock::time_point now) const;
    void NoteConnected();
    static int64_t MsOf(Clock::time_point t);
    DownloadState Snapshot() const;
    void SaveDurable();
    void ShowPositions();
    void EndEvents(const TransferEnd& end);
    std::optional<std::string> StopAndSave();
    void MarkStopped();
    void Complete();
    void Stopped(Stop how);
};

}  // namespace vorlek::engine
