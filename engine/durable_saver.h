// Makes a transfer's progress durable without holding the network work up: flushes the
// partial image and then writes the state that describes it, on a thread of its own.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "output_file.h"
#include "state_file.h"

namespace vorlek::engine {

class DurableSaver {
  public:
    /// `file` must outlive the saver or its Finish.
    DurableSaver(OutputFile* file, std::filesystem::path stateFile);
    ~DurableSaver();
    DurableSaver(const DurableSaver&) = delete;
    DurableSaver& operator=(const DurableSaver&) = delete;

    /// Queues a save of `state`, whose counts the caller took before this call: the flush that
    /// follows covers every byte they count. A newer state replaces one not yet started.
    void Submit(DownloadState state);
    /// Waits for a save in progress and drops a queued one; no save runs afterwards, so a
    /// later save on the caller's thread is never overtaken by an older one.
    void Finish();

    struct Failure {
        bool writeFailed;  ///< the partial image could not be flushed, or is no longer where
                           ///< the owner expects it: the transfer must end
        int error;
        std::string message;
    };
    /// The first failure of a background save since the last call, if any.
    std::optional<Failure> TakeFailure();

  private:
    void Loop();
    OutputFile* file_;
    std::filesystem::path stateFile_;
    // Guards pending_, failure_ and stop_, shared by the I/O thread (Submit, Finish,
    // TakeFailure) and the saver's own thread (Loop). The saver's thread flushes the file while
    // the I/O thread writes into it (the system allows both); it alone writes the state file
    // until Finish has joined it.
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<DownloadState> pending_;
    std::optional<Failure> failure_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vorlek::engine
