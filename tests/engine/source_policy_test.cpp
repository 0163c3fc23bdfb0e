// The choice of a source for a request, the move off a slow source, and the rest after a
// failure, as tables.
#include "source_policy.h"

#include <gtest/gtest.h>

using namespace vorlek::engine;

TEST(SourcePolicy, ChoosesASourceForARequest) {
    struct Case {
        const char* name;
        std::vector<SourceView> sources;  // usable, proven, rate, running
        int want;
    };
    const Case cases[] = {
        {"nothing proven yet: spread evenly", {{true, false, 0, 3}, {true, false, 0, 2}}, 1},
        {"a source resting or dropped is never chosen",
         {{false, true, 9e6, 0}, {true, true, 1e3, 5}},
         1},
        {"no source may take it", {{false, true, 9e6, 0}, {false, false, 0, 0}}, -1},
        {"an unproven source gets its trial first",
         {{true, true, 2e6, 10}, {true, false, 0, 1}},
         1},
        {"during a trial a proven source takes its even share",
         {{true, true, 2e6, 9}, {true, false, 0, kTrialRequests, false}},
         0},
        {"but no more", {{true, true, 2e6, 10}, {true, false, 0, kTrialRequests, false}}, -1},
        {"after the trial's answers, all it can take",
         {{true, true, 2e6, 10}, {true, false, 0, kTrialRequests, true}},
         0},
        {"the fastest per connection", {{true, true, 1e6, 2}, {true, true, 3e6, 9}}, 1},
        {"an unmeasured proven source beats a measured one",
         {{true, true, 3e6, 9}, {true, true, 0, 4}},
         1},
        {"equal speed: the one with fewer requests",
         {{true, true, 1e6, 5}, {true, true, 1e6, 4}},
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseSource(c.sources, 20), c.want) << c.name;
}

TEST(SourcePolicy, SlowSourcesRestsAndAnswerLimits) {
    EXPECT_TRUE(Outpaced(16e3, 2e6));
    EXPECT_FALSE(Outpaced(1e6, 2e6));  // half as fast keeps its parts
    EXPECT_FALSE(Outpaced(0, 2e6));    // not measured: nothing to judge
    EXPECT_FALSE(Outpaced(16e3, 0));
    const std::pair<int, long> rests[] = {{1, 250}, {2, 500}, {3, 1000}, {4, 2000}, {20, 2000}};
    for (auto [failures, ms] : rests) EXPECT_EQ(SourceRest(failures).count(), ms) << failures;
    EXPECT_EQ(AnswerLimit(0).count(), 800);     // unmeasured: the floor
    EXPECT_EQ(AnswerLimit(0.5).count(), 1500);  // three times the latency
    EXPECT_EQ(AnswerLimit(5).count(), 3000);    // never past the stall time
}
