/*
 * Checks PlanCut, which picks a running part to split when free connections join and says how many
 * of its remaining bytes that part keeps. A table pairs each set of PartView values and joining
 * count with the part expected to be cut, or none, and the exact bytes kept. A second test does
 * not fix a number, but checks that the kept share lets the slow part and the joiners finish
 * together. All cases share one default SplitTuning, so the expected byte counts follow its
 * defaults.
 */
#include "split_policy.h"

#include <gtest/gtest.h>

using namespace vorlek::engine;

namespace {
constexpr int64_t MiB = 1 << 20;
// Shared by every case, so values such as the 64 KiB kept by the unanswered part come from the
// default tuning.
const SplitTuning kTuning{};
}  // namespace

TEST(SplitPolicy, Cases) {
    struct Case {
        const char* name;
        std::vector<PartView> parts;
        // Free connections joining; with equal speeds the part keeps remaining/(joining+1), so 8
        // MiB keeps 4 MiB for one and 2 MiB for three.
        int joining;
        // Index of the part expected to be cut, or nullopt when no cut is expected.
        std::optional<size_t> part;
        int64_t keep;  // checked when a cut is expected
    } cases[] = {
        {"equal speeds, one free connection: halves", {{true, true, 8 * MiB, 1e6}}, 1, 0, 4 * MiB},
        {"equal speeds, three free connections: a quarter stays",
         {{true, true, 8 * MiB, 1e6}},
         3,
         0,
         2 * MiB},
        {"the part that ends last is cut, not the largest",
         {{true, true, 8 * MiB, 8e6}, {true, true, 4 * MiB, 1e6}},
         1,
         1,
         4 * MiB / 9},  // keeps 1/9: 1e6 / (1e6 + 8e6)
        {"a very slow part gives up everything",
         {{true, true, 1 * MiB, 1e4}, {false, true, 0, 4e6}},
         10,
         0,
         0},
        {"a part about to end is left alone", {{true, true, MiB, 4e6}}, 1, std::nullopt, 0},
        {"too small to cut", {{true, true, 100 << 10, 1e3}}, 1, std::nullopt, 0},
        {"nothing measured yet: no cut", {{true, false, 8 * MiB, 0}}, 1, std::nullopt, 0},
        {"an unanswered part is cut at least minimum, never given up whole",
         {{true, false, 1 * MiB, 1e4}, {false, true, 0, 4e6}},
         10,
         0,
         64 << 10},
        {"parts not running are never cut", {{false, true, 8 * MiB, 1e6}}, 1, std::nullopt, 0},
        {"a part not measured yet is not taken for fast: the measured one is cut",
         {{true, true, 8 * MiB, 1e6}, {true, false, 16 * MiB, 0, false, 1.0}},
         1,
         0,
         4 * MiB},
        {"a part stalled before its speed was known gives up everything",
         {{true, false, 8 * MiB, 0, true, 5.0}, {false, true, 0, 4e6}},
         1,
         0,
         0},
        {"a stalled part is cut before a slow one",
         {{true, true, 8 * MiB, 1e5}, {true, true, MiB, 4e6, true, 5.0}},
         1,
         1,
         0},
        {"a trickling tail far behind is taken over whole",
         {{true, true, 100 << 10, 300}, {false, true, 0, 4e6}},
         1,
         0,
         0},
        {"a tail crawling below the speed floor is taken over, with nothing to compare",
         {{true, true, 100 << 10, 300, false, 10.0}},
         1,
         0,
         0},
        {"a small tail a fresh connection would not finish much sooner stays",
         {{true, true, 100 << 10, 100e3}, {false, true, 0, 120e3}},
         1,
         std::nullopt,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cut = PlanCut(c.parts, c.joining, kTuning);
        // Checked first so that a cut where none is expected, or the reverse, stops before *c.part
        // is read from an empty optional.
        ASSERT_EQ(cut.has_value(), c.part.has_value());
        if (!cut) continue;
        EXPECT_EQ(cut->part, *c.part);
        // Compared exactly in whole bytes, so a fractional share is written as truncated integer
        // division, as 4 MiB / 9 giving 466033.
        EXPECT_EQ(cut->keep, c.keep);
    }
}

TEST(SplitPolicy, SlowPartKeepsWhatItFetchesWhileTheOthersFetchTheRest) {
    // 12 MiB left at 1 MiB/s, three connections at 4 MiB/s joining.
    std::vector<PartView> parts{{true, true, 12 * MiB, 1.0 * MiB}};
    for (int i = 0; i < 3; ++i) parts.push_back({false, true, 0, 4.0 * MiB});
    auto cut = PlanCut(parts, 3, kTuning);
    ASSERT_TRUE(cut);
    EXPECT_GT(cut->keep, 0);
    // Kept bytes at the slow rate against the rest shared by three joiners at 4 MiB/s: keeping 12
    // MiB × 1/(1+12), about 0.923 MiB, makes both times about 0.923 s, and the 0.01 s tolerance
    // allows for keep being whole bytes.
    const double slowTime = cut->keep / (1.0 * MiB);
    const double othersTime = (12.0 * MiB - cut->keep) / (3 * 4.0 * MiB);
    EXPECT_NEAR(slowTime, othersTime, 0.01);
}
