// Where a free connection takes over work: which running part to cut, and how much of its
// remaining range that part keeps. Pure arithmetic, so the policy can be tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlek::engine {

struct SplitTuning {
    int64_t minSplitBytes = 64 << 10;  ///< neither side of a cut gets less (but see "gives up all")
    double minSplitSeconds = 0.5;      ///< a part due to end sooner is left alone
    double stallSeconds = 3.0;         ///< how long a part must run before its speed floor counts
    double latencySeconds = 0;         ///< what a new request costs before its first byte
    double speedFloor = 4096;          ///< bytes per second below which a part that has run for the
                                       ///< stall time is taken over whatever else is known
};

/// What the policy sees of a part.
struct PartView {
    bool running;          ///< a transfer is attached
    bool answered;         ///< its answer has been checked and accepted
    int64_t left;          ///< bytes still to fetch
    double rate;           ///< bytes per second, smoothed; 0 when not measured yet
    bool stalled = false;  ///< no byte for longer than its stall time
    double age = 0;        ///< seconds since its request went out
};

struct Cut {
    size_t part;   ///< index into the views
    int64_t keep;  ///< bytes the part keeps; the rest goes to the free connection
};

/// The cut for one free connection, or none when no running part is worth cutting.
/// `joining` is the number of free connections still to be handed work in this round (this
/// one included): they share what the cut part gives up, so the cut is placed for old and new
/// parts to end together. A part whose speed is not known yet is not assumed fast: it is left
/// alone until it shows a speed or stalls. A stalled part, and a small tail that a fresh
/// connection would finish far sooner (a trickle), give up everything (keep 0); so does a small
/// tail crawling below the speed floor, even when no other speed is known.
std::optional<Cut> PlanCut(const std::vector<PartView>& parts, int joining,
                           const SplitTuning& tuning);

/// The best rate any part has shown: what a connection can do.
double BestRate(const std::vector<PartView>& parts);

}  // namespace vorlek::engine
