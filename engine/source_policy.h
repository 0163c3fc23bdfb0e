// Which of a file's sources (its address and its mirrors) a part is fetched from, when a slow
// source's parts move to a faster one, and how long a failed source rests. Pure arithmetic
// over what the transfer measured, so the policy can be tested on its own.
#pragma once

#include <chrono>
#include <vector>

namespace vorlek::engine {

/// What the policy sees of a source.
struct SourceView {
    bool usable = true;    ///< neither dropped nor resting after a failure
    bool proven = false;   ///< has answered with the file since it last failed
    double rate = 0;       ///< bytes per second per connection, smoothed; 0 when not measured
    int running = 0;       ///< requests now running on it
    bool answered = true;  ///< every request running on it has had its answer
};

/// Requests a source that has not proven itself may run while another source has: enough to
/// measure it, too few to hold the download up if it is dead or slow.
inline constexpr int kTrialRequests = 2;

/// The source for a request about to start, out of `connections` a transfer may run, or -1
/// when none may take one now. While no source has proven itself the requests are spread
/// evenly. Then a source not yet proven gets its trial first (it may be the fastest); while a
/// trial is under way a proven source takes no more than its even share, so that a fast
/// source about to prove itself does not find every connection given away. Then the proven
/// source with the best speed per connection, an unmeasured one counting as the best (it has
/// to be measured); ties go to the source with fewer requests.
int ChooseSource(const std::vector<SourceView>& sources, int connections);

/// A part on a source this much slower per connection than the best source moves there.
inline constexpr double kOutpacedFactor = 4;
bool Outpaced(double rate, double bestRate);

/// How long a source rests after `failures` failures in a row before it is tried again:
/// short, because a refused or silent source costs only a trial request.
std::chrono::milliseconds SourceRest(int failures);

/// How long a request may wait for its answer while another source answers, given the
/// smoothed time from a request to its first byte (0 when not measured): beyond it the source
/// counts as silent and its requests go elsewhere.
std::chrono::milliseconds AnswerLimit(double latencySeconds);

}  // namespace vorlek::engine
