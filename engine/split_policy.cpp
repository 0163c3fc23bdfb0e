#include "split_policy.h"

#include <algorithm>
#include <limits>

namespace vorlek::engine {

double BestRate(const std::vector<PartView>& parts) {
    double best = 0;
    for (const auto& p : parts) best = std::max(best, p.rate);
    return best;
}

std::optional<Cut> PlanCut(const std::vector<PartView>& parts, int joining,
                           const SplitTuning& tuning) {
    const double fastest = BestRate(parts);  // finished parts count too
    const double never = std::numeric_limits<double>::infinity();
    std::optional<size_t> slowest;
    double slowestEta = -1;
    bool slowestWhole = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartView& p = parts[i];
        if (!p.running || p.left <= 0) continue;
        const bool stalled = p.stalled;
        if (!stalled && p.rate <= 0) continue;  // not measured yet: neither fast nor slow
        const double eta = stalled ? never : p.left / p.rate;
        // Cutting costs a request and the bytes already on their way past the cut, so a part
        // that will soon be done anyway is left alone.
        if (eta <= tuning.minSplitSeconds + tuning.latencySeconds) continue;
        const bool big = p.left >= 2 * tuning.minSplitBytes;
        // A fresh connection at the best speed seen: taking a small tail over is worth its
        // request only when the part is far behind that.
        const double fresh = fastest > 0 ? tuning.latencySeconds + p.left / fastest : never;
        const bool crawling = p.age >= tuning.stallSeconds && p.rate < tuning.speedFloor;
        const bool farBehind = stalled || crawling || eta > 2 * fresh + tuning.minSplitSeconds;
        if (!big && !farBehind) continue;
        if (eta > slowestEta) {
            slowest = i;
            slowestEta = eta;
            slowestWhole = stalled || !big;
        }
    }
    if (!slowest) return std::nullopt;
    const PartView& p = parts[*slowest];
    if (slowestWhole) return Cut{*slowest, 0};
    const double keepShare =
        fastest > 0 && p.rate > 0 ? p.rate / (p.rate + joining * fastest) : 1.0 / (1.0 + joining);
    int64_t keep = static_cast<int64_t>(p.left * keepShare);
    if (keep < tuning.minSplitBytes && p.answered && keepShare < 0.2)
        keep = 0;  // its transfer stops at once; the free connection takes the whole range
    else
        keep = std::clamp<int64_t>(keep, tuning.minSplitBytes, p.left - tuning.minSplitBytes);
    return Cut{*slowest, keep};
}

}  // namespace vorlek::engine
