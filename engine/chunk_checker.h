// Checks chunks of the partial image against their list, on a thread of its own, reading back
// what was written: the I/O thread hands a chunk over as soon as all its bytes are on disk and
// goes on with the transfer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"

namespace vorlek::engine {

class ChunkChecker {
  public:
    struct Job {
        int64_t index = 0;
        int generation = 0;  ///< the chunk's write round, so that a stale answer can be told
        int64_t first = 0, last = -1;
        std::string digest;  ///< expected SHA-256, lowercase hex
    };
    struct Result {
        int64_t index = 0;
        int generation = 0;
        bool match = false;
        std::string error;  ///< the file could not be read; `match` is then false
    };

    /// `file` must outlive the checker. `wake` is called on the checker's thread after each
    /// result, so that the I/O thread comes to take it.
    ChunkChecker(const OutputFile* file, std::function<void()> wake);
    /// Drops the queued jobs and waits for the one being checked.
    ~ChunkChecker();
    ChunkChecker(const ChunkChecker&) = delete;
    ChunkChecker& operator=(const ChunkChecker&) = delete;

    void Submit(Job job);
    /// The results since the last call, in the order they were found.
    std::vector<Result> Take();

  private:
    void Loop();
    Result Check(const Job& job) const;

    const OutputFile* file_;
    std::function<void()> wake_;
    // Guards jobs_, results_ and stop_, shared by the I/O thread and the checker's thread.
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::vector<Result> results_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vorlek::engine
