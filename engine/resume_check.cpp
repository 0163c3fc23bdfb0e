/*
 * Picks up to three byte ranges inside the regions the parts have already written, to be fetched
 * again and compared with the disk. The done regions are gathered and sorted by start offset.
 * Three positions are counted over done bytes only, not file offsets: zero, half the total, and
 * sampleBytes before the end. Each position is then mapped to a range that stays inside one
 * region.
 */
#include "resume_check.h"

#include <algorithm>

namespace vorlek::engine {

std::vector<RangeAsk> SampleRanges(const std::vector<PartState>& parts, int64_t sampleBytes) {
    std::vector<RangeAsk> done;  // regions on disk, in file order
    for (const auto& p : parts)
        if (p.dataCount > 0) done.push_back({p.startOffset, p.startOffset + p.dataCount - 1});
    std::sort(done.begin(), done.end(),
              [](const RangeAsk& a, const RangeAsk& b) { return a.first < b.first; });
    int64_t total = 0;
    for (const auto& r : done) total += r.last - r.first + 1;
    std::vector<RangeAsk> out;
    if (total == 0 || sampleBytes <= 0) return out;
    // Positions counted through the done bytes only; each sample stays inside one region.
    for (int64_t at : {int64_t{0}, total / 2, std::max<int64_t>(0, total - sampleBytes)}) {
        for (const auto& r : done) {
            const int64_t len = r.last - r.first + 1;
            if (at >= len) {
                at -= len;
                continue;
            }
            const int64_t first =
                std::min(r.first + at, std::max(r.first, r.last - sampleBytes + 1));
            const RangeAsk s{first, std::min(r.last, first + sampleBytes - 1)};
            // When the positions land on the same range, for example when total ≤ sampleBytes,
            // only one copy is kept.
            const bool seen = std::any_of(out.begin(), out.end(), [&](const RangeAsk& o) {
                return o.first == s.first && o.last == s.last;
            });
            if (!seen) out.push_back(s);
            break;
        }
    }
    return out;
}

}  // namespace vorlek::engine
