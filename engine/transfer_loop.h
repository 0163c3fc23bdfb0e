// The downloader's I/O thread: one libcurl multi handle driving every part of one transfer,
// from Start or Resume to its end (complete, paused, aborted or failed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chunk_list.h"
#include "download_events.h"
#include "output_file.h"
#include "state_file.h"
#include "transfer_end.h"
#include "transfer_sink.h"

namespace vorlek::engine {

/// Tuning values of the transfer policy.
struct TransferTuning {
    /// Failures that count (the server's word: a refused answer, one without progress) in a
    /// row after which a part ends the transfer, unless another part delivers bytes. Failures
    /// that wait for the network or a busy server never count (patience_policy.h).
    int maxFailuresWithoutProgress = 12;
    std::chrono::milliseconds firstRetryDelay{500};
    /// Short, so that a server that fails every request fails the transfer within a minute.
    std::chrono::milliseconds maxRetryDelay{4000};
    /// The waits after failures with no answer (or a busy server's): from the first, doubled,
    /// up to the longest; any answer wakes every part that waits for the network.
    std::chrono::milliseconds firstWaitDelay{250};
    std::chrono::milliseconds maxWaitDelay{30000};
    /// How long after the connections were lowered to what the server takes one more is
    /// tried (doubled after each refused try, at most a minute).
    std::chrono::milliseconds firstConnectionProbe{2000};
    /// Durable saves while parts run; the first comes as soon as bytes are on disk.
    std::chrono::milliseconds saveInterval{3000};
    /// Also a durable save for every this many bytes written.
    int64_t saveBytes = 16 << 20;
    /// A request this long without a byte has stalled: it is restarted where it stopped and
    /// free connections may take its range over. Independent of the measured speeds.
    std::chrono::milliseconds stallTimeout{3000};
    int64_t minSplitBytes = 64 << 10;
    double minSplitSeconds = 0.5;
    /// Bytes per second below which a part that has run for the stall time may be taken over,
    /// and a resume check's sample that has flowed for the stall time is asked again.
    double speedFloor = 4096;
    /// Bytes fetched again per sample when a download without validators resumes.
    int64_t sampleBytes = 64 << 10;
    /// The samples of a resume check that are not all checked within this time fail the resume:
    /// they are a few hundred KiB, and nothing else moves until they are checked.
    std::chrono::milliseconds resumeCheckLimit{40000};
    /// libcurl's own give-up time for a connection without a byte, behind the stall rule.
    long stallBackstopSeconds = 30;
};

/// How long a part waits before its next request after `failures` failures without progress:
/// twice as long each time, from firstRetryDelay up to maxRetryDelay.
std::chrono::milliseconds RetryDelay(const TransferTuning& tuning, int failures);

class TransferLoop {
  public:
    /// A new download: the first request finds the length.
    TransferLoop(std::string url, int partCount, OutputFile* file, std::filesystem::path stateFile,
                 TransferSink* sink, TransferTuning tuning = {});
    /// A resumed download from a state file already read.
    TransferLoop(DownloadState state, int partCount, OutputFile* file,
                 std::filesystem::path stateFile, TransferSink* sink, TransferTuning tuning = {});
    ~TransferLoop();

    /// Checks every chunk against `list` as soon as its bytes are written, before Run. A file
    /// whose size is not the list's ends the transfer with TransferEnd::WrongLength. `source` and
    /// `digest` (where the list came from, its own SHA-256) go into the state file.
    void UseChunkList(std::shared_ptr<const ChunkList> list, const std::string& source,
                      const std::string& digest);
    /// Before Run: further addresses of the same file, each with the validators it gave
    /// before (a resume) or none. Under a chunk list all sources serve parts at once; without
    /// one they take over from each other, one at a time, never mixing their bytes.
    void UseMirrors(std::vector<MirrorState> mirrors);
    /// Before Run: a first answer that gives the file another length ends the transfer with
    /// TransferEnd::WrongLength. Negative: any length.
    void ExpectLength(int64_t length);
    /// Before Run, on the owner's thread: the bandwidth cap over all parts, in bytes per second
    /// (0: none), read from `cap` while the transfer runs, so that another thread can change
    /// it. A cap is announced as a display line, and so is every change.
    void FollowRateCap(std::shared_ptr<const std::atomic<int64_t>> cap);

    /// Runs until the transfer ends; on the I/O thread.
    void Run();

    enum class Stop { Pause, Abort };
    /// From the owner's thread: stops the parts and waits until nothing more will be written
    /// and the state is saved. Returns the final figures. Pause also reports the end events;
    /// Abort reports nothing.
    DownloadFigures RequestStop(Stop how);
    /// From any thread: some part has a live connection, one whose answer was accepted and
    /// whose last byte (or head) came within the stall time. False before the first answer,
    /// while every part waits for a retry or a connection, and after the end.
    bool Connected() const;
    /// From any thread: milliseconds since some part last had a live connection (since the
    /// start when none has yet); 0 while one has, and once the transfer has ended.
    int64_t OfflineMs() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlek::engine
