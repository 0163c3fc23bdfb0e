// Which failures of a running transfer wait for the network or the server to come back and
// which count towards its end, and how long a part waits after one that waits. Pure
// arithmetic: the transfer loop tells it what a failed request got, it answers.
#pragma once

#include <chrono>

namespace vorlek::engine {

/// What a failed request of a running transfer (its length known) means.
enum class FailureKind {
    /// No head came: the connection was refused or reset, the host unreachable, its name
    /// unknown, or the request timed out or stalled before its head. Nothing the server said:
    /// the network is waited for, however long.
    NoAnswer,
    /// The server said "not now": 408, 429 or a 5xx. Waited for too, and a sign that it takes
    /// fewer connections (connection_limit.h).
    Busy,
    /// The server's word against this request: another 4xx, an answer not for the asked
    /// range, or an accepted answer that ended without getting further. These count.
    Refused,
};

/// The kind of a failure from the status of the head it got (0: none) and whether that head
/// was accepted before the request failed.
FailureKind ClassifyFailure(long status, bool accepted);

/// How patient a transfer is.
struct PatienceTuning {
    /// The wait after the first failure that waits, doubled after each further one...
    std::chrono::milliseconds firstWait{250};
    /// ...up to this. A part waits at most this long between tries during an outage; with
    /// several parts waiting their tries are spread, so the transfer as a whole tries more
    /// often, and any answer that comes wakes every part waiting on the network at once.
    std::chrono::milliseconds maxWait{30000};
    /// Counted failures in a row without progress after which a part ends the transfer.
    int maxFailures = 12;
};

class PatiencePolicy {
  public:
    explicit PatiencePolicy(PatienceTuning tuning = {}) : tuning_(tuning) {}

    /// Whether a failure of this kind counts towards the transfer's end.
    static bool Counts(FailureKind kind) { return kind == FailureKind::Refused; }
    /// Whether a part with `counted` counted failures in a row ends the transfer now. Never
    /// while another part delivers bytes: its refusals are then no verdict on the download,
    /// and it is asked again after its retry delay.
    bool Ends(int counted, bool othersDelivering) const {
        return counted > tuning_.maxFailures && !othersDelivering;
    }
    /// The wait before the next try after the `waits`-th failure in a row that waits (1 for
    /// the first), spread by `part` (its number) over the last quarter of the wait, so that
    /// parts that failed together do not all try again in the same instant.
    std::chrono::milliseconds WaitDelay(int waits, int part) const;

  private:
    PatienceTuning tuning_;
};

}  // namespace vorlek::engine
