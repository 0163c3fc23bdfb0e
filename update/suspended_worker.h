// What both updater workers share: a thread created "suspended" and started by Resume, which
// parks at the end of its work or at a failure, and the reason it stopped.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorlek::update {

class SuspendedWorker {
  public:
    SuspendedWorker() = default;
    /// Joins the thread; it has nothing to cancel, its work ends by itself.
    virtual ~SuspendedWorker() { Join(); }
    SuspendedWorker(const SuspendedWorker&) = delete;
    SuspendedWorker& operator=(const SuspendedWorker&) = delete;

    /// Starts the work once; later calls do nothing.
    void Resume() {
        if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
    }
    /// Set (after the reason) when an entry failed and the worker stopped.
    std::atomic<bool> FFailed{false};
    /// Why the worker stopped; read it once FFailed is true.
    std::string Error() const {
        std::lock_guard<std::mutex> lock(errorMu_);
        return error_;
    }

  protected:
    /// The work, on the worker's thread.
    virtual void Execute() = 0;
    void Fail(const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(errorMu_);
            error_ = reason;
        }
        FFailed.store(true, std::memory_order_release);
    }
    /// Derived destructors call this first, so Execute never runs on a half-destroyed object.
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    mutable std::mutex errorMu_;
    std::string error_;
    std::thread thread_;
};

}  // namespace vorlek::update
