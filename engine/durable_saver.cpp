/*
 * Runs saves on one background thread that the first Submit starts. Each turn takes the latest
 * queued state, checks that the output file is still in place, flushes it, stamps the state with
 * the file's identity and writes the state file. Submit overwrites a state not yet taken, Finish
 * stops the loop and joins it, and TakeFailure hands over the first failure kept.
 */
#include "durable_saver.h"

#include "output_identity.h"

namespace vorlek::engine {

DurableSaver::DurableSaver(OutputFile* file, std::filesystem::path stateFile)
    : file_(file), stateFile_(std::move(stateFile)) {}

DurableSaver::~DurableSaver() { Finish(); }

void DurableSaver::Submit(DownloadState state) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return;
    pending_ = std::move(state);
    // The thread starts lazily, so a saver that is never given a state starts none.
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    cv_.notify_one();
}

void DurableSaver::Finish() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
        pending_.reset();
        cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

std::optional<DurableSaver::Failure> DurableSaver::TakeFailure() {
    std::lock_guard<std::mutex> lock(mu_);
    auto f = std::move(failure_);
    failure_.reset();
    return f;
}

void DurableSaver::Loop() {
    while (true) {
        DownloadState state;
        {
            std::unique_lock<std::mutex> lock(mu_);
            // stop_ is tested first, so Finish drops a queued state; a save already past this
            // point completes before the join returns.
            cv_.wait(lock, [&] { return stop_ || pending_.has_value(); });
            if (stop_) return;
            state = std::move(*pending_);
            pending_.reset();
        }
        std::optional<Failure> failed;
        try {
            // The flush comes before the state is written, so the state on disk never counts bytes
            // that were not yet flushed.
            file_->CheckInPlace();
            file_->Sync();
            StampOutput(state, *file_);
            WriteStateFile(stateFile_, state);
        } catch (const OutputFileError& e) {
            failed = Failure{true, e.error(), std::string("Write failed: ") + e.what()};
        } catch (const std::exception& e) {
            failed = Failure{false, 0, std::string("Cannot save the download state: ") + e.what()};
        }
        if (failed) {
            std::lock_guard<std::mutex> lock(mu_);
            // Only the first failure is kept; later ones are dropped until TakeFailure takes it.
            if (!failure_) failure_ = std::move(failed);
        }
    }
}

}  // namespace vorlek::engine
