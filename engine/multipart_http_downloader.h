// Fetches one file over several HTTP connections at once, each fetching one byte range, and
// writes every block in place into the owner's file. Pause, resume from a state file, and
// events delivered on the owner's thread.
//
// Network and disk work run on a thread of the downloader's own; every event reaches the
// listener through the executor, on the owner's thread. All public methods are called from
// the owner's thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "download_events.h"
#include "output_file.h"
#include "state_file.h"
#include "transfer_end.h"
#include "transfer_loop.h"

namespace vorlek::engine {

class MultipartHttpDownloader {
  public:
    MultipartHttpDownloader(Executor executor, DownloadListener* listener);
    /// While parts run: stops them, saves the state file and reports kAbortedCode "Transfert
    /// aborted" to the listener before returning. A transfer that had ended but whose final event
    /// was still queued gets that event instead: one final event per transfer.
    ~MultipartHttpDownloader();
    MultipartHttpDownloader(const MultipartHttpDownloader&) = delete;
    MultipartHttpDownloader& operator=(const MultipartHttpDownloader&) = delete;

    // Properties the owner sets before Start or Resume.
    std::string URL;
    /// Further addresses of the same file (optional). Start and Resume take them with the
    /// ones a state file names; duplicates and addresses holding control characters are left
    /// out, and so is any past the kMaxMirrors-th. Under a chunk list every source serves parts
    /// at once; without one they take over from each other, one at a time.
    std::vector<std::string> Mirrors;
    std::string StateFileName;  ///< UTF-8, so that a Chinese folder survives on Windows
    int PartCount = 0;
    /// Borrowed; the owner keeps it alive until Pause returns or OnRequestDone arrives.
    OutputFile* FileStream = nullptr;
    /// The length the file must have, when the owner knows it from a trusted source: Start
    /// ends with kWrongLengthCode at a first answer that gives another one, before a byte is
    /// written, and Resume refuses a state file of another length. Negative: any length.
    int64_t ExpectedLength = -1;
    /// The transfer policy's tuning values (stall time, save interval, retries).
    TransferTuning Tuning;
    /// Optional: the image's chunk list. With one, each chunk is checked on a thread of its
    /// own as soon as its bytes are written, a bad one is fetched again, and success means
    /// every chunk matched; a resume checks the chunks already on disk. A first answer that
    /// gives another size than the list's ends the transfer with kWrongLengthCode. Without a
    /// list the transfer is what it is without.
    std::shared_ptr<const ChunkList> Chunks;
    /// Where Chunks came from and the list's own SHA-256, kept in the state file so that a
    /// later resume can fetch and check the same list (DownloadState::chunksUrl).
    std::string ChunksUrl;
    std::string ChunksSha256;
    /// The bandwidth cap over all parts together, in bytes per second; 0 (the default) for
    /// none. Holds for the running transfer within a fraction of a second and for every later
    /// one. The one method any thread may call.
    void SetMaxSpeed(int64_t bytesPerSecond) {
        maxSpeed_->store(std::max<int64_t>(0, bytesPerSecond));
    }
    int64_t MaxSpeed() const { return maxSpeed_->load(); }
    /// The most parts a transfer may use: each is a connection and a file descriptor.
    static constexpr int kMaxPartCount = kMaxParts;

    /// Begins a new download of URL and returns at once. Throws std::invalid_argument
    /// ("PartCount must be positive") when PartCount < 2, when it is above kMaxPartCount, when
    /// there is no file, when URL is empty, holds control characters or is longer than
    /// kMaxStateValueBytes, or when Chunks is set and ChunksUrl is a name the state file cannot
    /// keep (StateFileKeeps), which would lose the list at a resume.
    void Start();
    /// Stops every part; when it returns nothing more is written to FileStream. The state
    /// file is written, then OnRequestDone(kPausedCode) follows. Before the file's length is known
    /// there is nothing a resume could use: no state is written and OnRequestDone reports
    /// ECANCELED instead. Throws when StateFileName is empty.
    void Pause();
    /// Continues from the state file; throws when it is missing or unusable. Under a chunk
    /// list, done bytes that differ from what was saved are damage the chunk checks repair,
    /// not a sign of another file. A state file saved under a chunk list resumes only with
    /// that list (Chunks with the ChunksSha256 it records) and throws StateFileError without
    /// it; a list for another size than the state's throws too, and ChunksUrl is held to
    /// what Start holds it to.
    void Resume();

    /// True while parts run (between Start/Resume and the end of the transfer).
    bool Running() const { return running_->load(); }
    /// True while at least one part has a live connection: its answer was accepted and it has
    /// sent a byte (or its head) within the stall time. False while every part waits for a
    /// retry or a connection (a server outage), before the first answer, and when no transfer
    /// runs. Kept by the I/O thread, read at any moment: an owner that polls it with Running()
    /// can say that the connection is lost while parts retry.
    bool Connected() const { return loop_ && loop_->Connected(); }
    /// How long no part has had a live connection, in milliseconds: 0 while one has and when
    /// no transfer runs. With Connected() an owner can say how long the connection has been
    /// lost while parts retry.
    int64_t OfflineMs() const { return loop_ ? loop_->OfflineMs() : 0; }

    int64_t ContentLength() const;
    int64_t ReceivedBytes() const;
    double ElapsedMs() const;
    double Speed() const;
    double Percent() const;

  private:
    struct Channel;
    void Launch(std::unique_ptr<TransferLoop> loop);
    void CheckChunkList(const DownloadState& state) const;
    void JoinFinished();

    Executor executor_;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<std::atomic<bool>> running_;
    // Shared with the running transfer's loop, which reads it on its own thread.
    std::shared_ptr<std::atomic<int64_t>> maxSpeed_ = std::make_shared<std::atomic<int64_t>>(0);
    std::unique_ptr<TransferLoop> loop_;
    std::thread thread_;
};

}  // namespace vorlek::engine
