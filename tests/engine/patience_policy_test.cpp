// Which failures wait and which end a transfer, and how long a part waits, as tables.
#include "patience_policy.h"

#include <gtest/gtest.h>

using namespace vorlek::engine;
using std::chrono::milliseconds;

// Each case is a status (0 when no head arrived) and whether the answer had been accepted; 408,
// 429, 500, 502, 503 and 504 are Busy, while any other status, or an accepted answer that broke
// off without new bytes, is Refused.
TEST(PatiencePolicy, OnlyTheServersWordCountsTowardsTheEnd) {
    struct Case {
        const char* name;
        long status;
        bool accepted;
        FailureKind want;
    };
    const Case cases[] = {
        {"refused, reset, unreachable, unknown name, timed out: no head", 0, false,
         FailureKind::NoAnswer},
        {"request time-out", 408, false, FailureKind::Busy},
        {"too many requests", 429, false, FailureKind::Busy},
        {"internal error", 500, false, FailureKind::Busy},
        {"bad gateway", 502, false, FailureKind::Busy},
        {"unavailable (a connection limit)", 503, false, FailureKind::Busy},
        {"gateway time-out", 504, false, FailureKind::Busy},
        {"not found", 404, false, FailureKind::Refused},
        {"forbidden", 403, false, FailureKind::Refused},
        {"range not satisfiable", 416, false, FailureKind::Refused},
        {"a 206 for another range", 206, false, FailureKind::Refused},
        {"an error page as 200", 200, false, FailureKind::Refused},
        {"an odd status", 600, false, FailureKind::Refused},
        {"accepted, then ended without a byte more", 206, true, FailureKind::Refused},
        {"accepted whole-file answer cut where the last one was", 200, true, FailureKind::Refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyFailure(c.status, c.accepted), c.want) << c.name;
        // Counts must be true for Refused alone, so neither a missing answer nor a busy server
        // adds to the tally that can end a transfer.
        EXPECT_EQ(PatiencePolicy::Counts(c.want), c.want == FailureKind::Refused) << c.name;
    }
}

TEST(PatiencePolicy, CountedFailuresEndOnlyWhileNoOtherPartDelivers) {
    // The third value is the counted-failure limit: the cases below show 12 still waits and 13
    // ends.
    const PatiencePolicy policy({milliseconds(250), milliseconds(30000), 12});
    struct Case {
        int counted;
        bool othersDelivering;
        bool ends;
    };
    // Ending needs both more than 12 counted failures and no other part delivering; 500 failures
    // while others deliver still waits.
    const Case cases[] = {
        {0, false, false}, {12, false, false}, {13, false, true},
        {13, true, false}, {500, true, false}, {500, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(policy.Ends(c.counted, c.othersDelivering), c.ends)
            << c.counted << (c.othersDelivering ? " while others deliver" : " alone");
}

TEST(PatiencePolicy, WaitsGrowFromAFractionOfASecondToAboutHalfAMinute) {
    const PatiencePolicy policy;  // the product's
    struct Case {
        int waits, part;
        long least, most;  // milliseconds
    };
    // Part 0 gets the plain doubling from 250 ms, so wait 5 is 250 × 2⁴ = 4000; wait 8 would be
    // 32000 and is held at 30000. Other parts may come out up to a quarter lower, such as 188 for
    // wait 1.
    const Case cases[] = {
        {1, 0, 250, 250},     {1, 5, 188, 250},      {2, 0, 500, 500},
        {3, 3, 750, 1000},    {5, 0, 4000, 4000},    {8, 0, 30000, 30000},
        {8, 1, 22500, 30000}, {40, 9, 22500, 30000}, {1000, 0, 30000, 30000},
    };
    for (const Case& c : cases) {
        const long got = policy.WaitDelay(c.waits, c.part).count();
        EXPECT_GE(got, c.least) << "wait " << c.waits << " of part " << c.part;
        EXPECT_LE(got, c.most) << "wait " << c.waits << " of part " << c.part;
    }
    // Parts that failed together try again at different moments, and never before a wait's
    // three quarters.
    std::vector<long> spread;
    // At wait 8 the sixteen part numbers give sixteen different delays, none below 22500, three
    // quarters of the 30000 ceiling.
    for (int part = 0; part < 16; ++part) spread.push_back(policy.WaitDelay(8, part).count());
    std::sort(spread.begin(), spread.end());
    EXPECT_EQ(std::unique(spread.begin(), spread.end()) - spread.begin(), 16);
    EXPECT_GE(spread.front(), 22500);
    // Negative part numbers and counts are no reason to wait longer or not at all.
    EXPECT_EQ(policy.WaitDelay(0, 0).count(), 250);
    // A count of 0 yields the same 250 ms as the first wait, and negative inputs stay within the
    // first wait's range.
    EXPECT_GE(policy.WaitDelay(-3, -7).count(), 188);
}
