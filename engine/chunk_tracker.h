// The checks of a chunk list over one transfer: which chunks are whole on disk, handing them to
// the checker, and what a bad one costs (its range fetched again, the source its bytes came
// from dropped, the transfer ended when the same chunk keeps coming back wrong). It opens no
// request and ends nothing itself: it asks the loop through Mediator, reads the parts and
// sources through the scheduler's queries, and answers an end for the loop to carry out.
// On the I/O thread, outside callbacks, except MarkWritten and RestartAll.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chunk_checker.h"
#include "chunk_list.h"
#include "download_events.h"
#include "output_file.h"
#include "part_scheduler.h"
#include "transfer_end.h"
#include "transfer_sink.h"

namespace vorlek::engine {

/// Fetches of one chunk that may fail its check before the transfer fails.
constexpr int kChunkTries = 3;

class ChunkTracker {
  public:
    /// What the tracker asks of the transfer loop that owns it.
    class Mediator {
      public:
        virtual ~Mediator() = default;
        /// One connection carries the whole file (ranges are ignored): no request stops for a
        /// repair, and a repair fetches every chunk again from byte 0.
        virtual bool Streaming() const = 0;
        /// Bytes first..last are fetched again from nothing, from source `pin` (-1: any).
        /// False when the whole file is fetched again instead (the stream starts over).
        virtual bool FetchAgain(int64_t first, int64_t last, int pin) = 0;
        /// A source proven to serve another file's bytes goes.
        virtual void DropSource(int source, const std::string& why) = 0;
    };

    /// `source` names the list in messages. `file` must outlive the tracker; `wake` is called
    /// on the checker's thread after each check, so that the I/O thread comes to take it.
    ChunkTracker(std::shared_ptr<const ChunkList> list, std::string source,
                 const PartScheduler& sched, Mediator& loop, TransferSink* sink,
                 const OutputFile* file, std::function<void()> wake);

    /// The size the list says the file has.
    int64_t Size() const { return list_->size; }
    /// Takes the list once the file's length is known (again: nothing). A list for another
    /// size ends the transfer.
    std::optional<TransferEnd> Adopt(int64_t length);
    /// On every turn of the loop once the length is known: hands whole chunks to the checker,
    /// takes its results, fetches bad chunks again. Answers the end a result makes.
    std::optional<TransferEnd> Watch(int64_t length);
    /// Every chunk has matched its list.
    bool AllGood() const;
    /// Inside the body callback: `len` bytes at `at` came from `source`.
    void MarkWritten(int64_t at, int64_t len, int source);
    /// Every chunk is to be written again (the whole-file stream starts over from byte 0).
    void RestartAll();
    /// Every part is on disk and every chunk matched: the time the last checks took is noted.
    void NoteVerdict();
    /// Tells the sink the figures, when they changed.
    void Report();
    /// Ends the checks, before the handle `wake` uses goes.
    void StopChecks() { checker_.reset(); }

  private:
    struct Mark {
        // Bad: found not matching, to be fetched again once no request runs over it.
        enum class State { Waiting, Checking, Bad, Good } state = State::Waiting;
        int generation = 0;  // moves on whenever the chunk's bytes are to be written again
        int failures = 0;
        uint32_t from = 0;  // the sources whose bytes it holds (bit i: source i)
        int pin = -1;       // the one source its next fetch must come from; -1: any
    };

    void Scan();
    std::optional<TransferEnd> Checked(const ChunkChecker::Result& r);
    void RepairBad();
    void FetchAgainLater(int64_t index, Mark& mark, const std::string& from);

    std::shared_ptr<const ChunkList> list_;
    std::string source_;
    const PartScheduler& sched_;
    Mediator& loop_;
    TransferSink* sink_;
    const OutputFile* file_;
    std::function<void()> wake_;
    std::vector<Mark> marks_;   // empty until the length is known
    std::vector<int64_t> bad_;  // in the Bad state
    std::unique_ptr<ChunkChecker> checker_;
    ChunkFigures figures_, shown_;
    Clock::time_point lastScan_{};
    std::optional<Clock::time_point> lastByteAt_;  // every part complete
};

}  // namespace vorlek::engine
