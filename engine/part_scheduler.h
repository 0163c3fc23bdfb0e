// The parts of one transfer, the sources they come from, and the decisions over them: where a
// part starts, which part a free connection takes over and how, when a request has stalled,
// which source rests after a failure, which requests should run elsewhere and which source
// takes over without a chunk list. It opens and closes no request and calls no libcurl: the
// transfer loop does, and tells it what became of each. The policies themselves are pure
// functions with tables of their own (split_policy.h, source_policy.h, stall_policy.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "part_request.h"
#include "split_policy.h"
#include "state_file.h"
#include "transfer_sink.h"

namespace vorlek::engine {

/// One address of the file: its own address or a mirror.
struct TransferSource {
    std::string url;                 ///< as given
    std::string target;              ///< where its requests go: its redirect's target, else url
    std::string etag, lastModified;  ///< from its own first answer: mirrors have their own
    bool rangesHonoured = false;
    bool agreed = false;   ///< its answer gave the file's length; its validators are noted
    bool proven = false;   ///< has answered since it last failed
    bool dropped = false;  ///< gave another length, another file's bytes, or ignores ranges
    bool probed = false;   ///< a first request went to it before the length was known
    int failures = 0;      ///< in a row
    Clock::time_point restUntil{};
    double rate = 0;  ///< bytes per second per connection, smoothed
    int64_t served = 0;
    std::string trouble;  ///< why it was dropped or last failed
    bool slowSaid = false;
};

class PartScheduler {
  public:
    /// Segments are announced to `sink` as parts are made and cut; `connections` is the most
    /// requests the transfer runs at once.
    /// `owner` goes into every part made (Part::loop), for libcurl's callbacks.
    PartScheduler(TransferSink* sink, int connections, void* owner)
        : sink_(sink), connections_(connections), owner_(owner) {}

    std::vector<std::unique_ptr<Part>> parts;
    std::vector<TransferSource> sources;  ///< the address first, then its mirrors
    int active = 0;  ///< without a chunk list: the one source every request goes to

    int Connections() const { return connections_; }
    Part* AddPart(int64_t start, int64_t end, int64_t received, const std::string& url, int source,
                  std::unique_ptr<Part> reuse = nullptr);
    /// Moves a part's end; its segment shrinks with it, so the segments keep covering the file
    /// exactly once.
    void SetEnd(Part* p, int64_t end);
    /// The first parts of a file of `length` bytes, fetched from where `answered` was; `first`
    /// (the first request, answered with a range) carries on as part 0.
    void SplitEvenly(int64_t length, const Part& answered, std::unique_ptr<Part> first);
    /// `from` keeps its range up to `at` - 1; the rest becomes `pieces` new parts of about
    /// equal size, each with `failures` and the source it is pinned to inherited. Returns them,
    /// for the loop to start.
    std::vector<Part*> GiveUp(Part* from, int64_t at, int pieces, int failures);
    /// Makes a part's segment one over the whole file (the whole-file stream); the other parts'
    /// segments shrink to nothing.
    void TakeWholeFile(Part* stream, int64_t length);
    int64_t Received() const;
    bool PartsComplete() const;
    /// Parts with bytes still to fetch.
    int Unfinished() const;
    /// The most parts with bytes to fetch that takeovers may make: with the finished ones
    /// merged into their neighbours they still fit a state file (SavedParts).
    static constexpr int kMostUnfinished = kMaxParts - 1;
    /// The parts as the state file holds them, at most kMaxParts: each run of finished parts
    /// goes into the part after it (its bytes counted done), parts of no bytes are left out.
    /// Should more remain (a resumed state of many parts cut again), the parts with the
    /// fewest bytes done give them up to their neighbours before: a state that loses a few
    /// bytes is still the user's download, one the reader refuses is not.
    std::vector<PartState> SavedParts() const;
    int RunningCount() const;

    /// The byte ranges not yet on disk, first to last byte, in the parts' order.
    std::vector<std::pair<int64_t, int64_t>> Unwritten() const;
    /// Whether a running request fetches some of bytes first..last.
    bool RunsOver(int64_t first, int64_t last) const;

    bool Mirrored() const { return sources.size() > 1; }
    int SourceCount() const { return static_cast<int>(sources.size()); }
    bool Dropped(int i) const { return sources[static_cast<size_t>(i)].dropped; }
    const std::string& SourceUrl(int i) const { return sources[static_cast<size_t>(i)].url; }
    bool Usable(int i, Clock::time_point now) const;
    /// Whether a source other than `i` could take a request now.
    bool OtherUsable(int i, Clock::time_point now) const;
    /// A source may go only while another remains: the last one standing fails the transfer
    /// the way the one address would.
    bool CanDrop(int i) const;
    /// The source a part about to start goes to, or -1 when none may take it now. `parallel`:
    /// every source serves parts at once (a chunk list proves their bytes). A part the best
    /// proven source would finish within a second goes to no source on trial.
    int PickSource(const Part& p, Clock::time_point now, bool parallel) const;
    /// A request of source `i` failed. Begins its rest and answers its length, or nothing when
    /// the source is dropped or already resting (a failure of a request it ran before the rest
    /// began adds nothing). With no source near the best speed seen left, every source rests
    /// only briefly: a trial costs one request, a wait for the fastest the whole line.
    std::optional<std::chrono::milliseconds> Rest(int i, const std::string& why,
                                                  Clock::time_point now);
    /// Without a chunk list, after the active source failed or went: the next one in order,
    /// preferring one not resting; the active one when it is the only one left; -1 when every
    /// source is dropped.
    int NextSource(Clock::time_point now) const;
    /// Each source's speed per connection, from its running answered requests.
    void MeasureSources();

    enum class Move {
        Stay,
        SourceGone,  ///< its source was dropped, or rests while this request waits for an answer
        Silent,      ///< no answer from an unproven source while another has proven itself
        Slow         ///< its source is far slower per connection than the best
    };
    /// Whether a running request should go on from another source (under a chunk list).
    Move MoveOf(const Part& p, Clock::time_point now, double latency) const;
    /// A running request to give up so that a source not yet proven gets its trial, when every
    /// connection is busy and the sources at work are far slower than the best seen so far
    /// (the fastest source died while a dead one came back): without it the trickling source
    /// keeps every connection and the recovered one is never asked. Null when none is needed.
    Part* TrialVictim(Clock::time_point now) const;

    /// How long `p`'s request may stay silent (stall_policy.h), judged against the others.
    std::chrono::milliseconds StallLimit(const Part& p, Clock::time_point now,
                                         std::chrono::milliseconds stallTime, double latency) const;
    bool Stalled(const Part& p, Clock::time_point now, std::chrono::milliseconds stallTime,
                 double latency) const;

    /// Which running part a free connection takes over, with `free` connections to hand work
    /// to; rates as the cap lets them be (`capRate`, 0 for none). A request still waiting for
    /// its first byte well past the usual wait counts as stalled here: with connections free
    /// its range is fetched sooner by them. `stalled` says whether the part cut had stalled.
    struct Takeover {
        Cut cut;
        bool stalled = false;
    };
    std::optional<Takeover> PlanTakeover(Clock::time_point now, int free, SplitTuning tuning,
                                         std::chrono::milliseconds stallTime,
                                         int64_t capRate) const;

  private:
    TransferSink* sink_;
    int connections_;
    void* owner_;
    int nextIndex_ = 0;
    double bestRateSeen_ = 0;  // the best speed per connection any source has shown
};

}  // namespace vorlek::engine
