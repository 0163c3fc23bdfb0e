// A queue of tasks run on the thread that drains it: the executor for owners without a GUI
// event loop (the command-line tool and the tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "download_events.h"

namespace vorlek::engine {

class EventQueue {
  public:
    /// The executor to hand to the downloader; valid while the queue lives.
    Executor executor() {
        return [this](std::function<void()> task) { Post(std::move(task)); };
    }
    /// From any thread.
    void Post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mu_);
        tasks_.push_back(std::move(task));
        cv_.notify_one();
    }
    /// Runs queued tasks on this thread until `done` holds or the time is up; returns done().
    template <class Pred>
    bool RunUntil(Pred done, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mu_);
                if (!cv_.wait_until(lock, end, [&] { return !tasks_.empty(); })) return done();
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }
    /// Runs every task queued now (and those they queue) without waiting.
    void Drain() {
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace vorlek::engine
