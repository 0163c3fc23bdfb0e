/*
 * Checks finished chunks on a worker thread. Submit queues a job under mu_, Loop takes one job at
 * a time, Check hashes the chunk's bytes read back from the file, and the result is queued and
 * announced through wake_. Take then hands all queued results to the caller. The destructor sets
 * stop_, which drops queued work and any result that finishes after the stop.
 */
#include "chunk_checker.h"

#include <algorithm>
#include <utility>

#include "digest.h"

namespace vorlek::engine {

ChunkChecker::ChunkChecker(const OutputFile* file, std::function<void()> wake)
    : file_(file), wake_(std::move(wake)), thread_([this] { Loop(); }) {}

ChunkChecker::~ChunkChecker() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    thread_.join();
}

void ChunkChecker::Submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
}

std::vector<ChunkChecker::Result> ChunkChecker::Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(results_, {});
}

ChunkChecker::Result ChunkChecker::Check(const Job& job) const {
    Result r{job.index, job.generation, false, {}};
    try {
        Sha256 digest;
        // The buffer is at most 1 MiB, so a large chunk is hashed in several reads.
        std::string buf(static_cast<size_t>(std::min<int64_t>(job.last - job.first + 1, 1 << 20)),
                        '\0');
        for (int64_t at = job.first; at <= job.last;) {
            const auto want = static_cast<size_t>(
                std::min<int64_t>(job.last - at + 1, static_cast<int64_t>(buf.size())));
            const size_t got = file_->ReadAt(at, buf.data(), want);
            if (got == 0) return r;  // the file ends early: the chunk cannot match
            digest.Add(buf.data(), got);
            at += static_cast<int64_t>(got);
        }
        r.match = digest.Hex() == job.digest;
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

void ChunkChecker::Loop() {
    while (true) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            // stop_ is tested before the queue, so jobs still waiting are never checked.
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Result r = Check(job);
        {
            std::lock_guard<std::mutex> lock(mu_);
            // A result that finishes after the stop is thrown away instead of being queued.
            if (stop_) return;
            results_.push_back(std::move(r));
        }
        // wake_ is called outside the lock, so a wake that calls Take does not deadlock.
        wake_();
    }
}

}  // namespace vorlek::engine
