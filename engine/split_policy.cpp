#include "split_policy.h"

#include <algorithm>

namespace vorlek::engine {

double BestRate(const std::vector<PartView>& parts) {
    double best = 0;
    for (const auto& p : parts) best = std::max(best, p.rate);
    return best;
}

std::optional<Cut> PlanCut(const std::vector<PartView>& parts, int joining,
                           const SplitTuning& tuning) {
    const double fastest = BestRate(parts);  // finished parts count too
    std::optional<size_t> slowest;
    double slowestEta = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartView& p = parts[i];
        if (!p.running) continue;
        // A part not yet measured is taken to be as fast as the best connection; with nothing
        // measured at all the download is about to end anyway.
        const double rate = p.rate > 0 ? p.rate : fastest;
        if (rate <= 0) continue;
        const double eta = p.left / rate;
        // Cutting costs a request and the bytes already on their way past the cut, so a part
        // that will soon be done anyway is left alone.
        if (p.left >= 2 * tuning.minSplitBytes && eta > tuning.minSplitSeconds &&
            eta > slowestEta) {
            slowest = i;
            slowestEta = eta;
        }
    }
    if (!slowest) return std::nullopt;
    const PartView& p = parts[*slowest];
    const double keepShare =
        fastest > 0 && p.rate > 0 ? p.rate / (p.rate + joining * fastest) : 1.0 / (1.0 + joining);
    int64_t keep = static_cast<int64_t>(p.left * keepShare);
    if (keep < tuning.minSplitBytes && p.answered && p.rate > 0 && keepShare < 0.2)
        keep = 0;  // its transfer stops at its next block
    else
        keep = std::clamp<int64_t>(keep, tuning.minSplitBytes, p.left - tuning.minSplitBytes);
    return Cut{*slowest, keep};
}

}  // namespace vorlek::engine
