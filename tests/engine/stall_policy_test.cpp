// How long a silent request is waited for, as a table.
#include "stall_policy.h"

#include <gtest/gtest.h>

using namespace vorlek::engine;
using std::chrono::milliseconds;

// The table expects a first-byte wait of three latencies with a 1 s floor and the stall time as
// its cap, so latencies of 0.6 and 0.2 s give 1800 and 1000 ms, and one earlier failure without a
// byte doubles 1000 to 2000.
TEST(StallPolicy, SilenceIsJudgedAgainstTheOtherRequests) {
    struct Case {
        const char* name;
        // The optional fourth value is the gap between received blocks in seconds; rows expect the
        // larger of twenty gaps, four latencies and 0.5 s, capped at 1500 ms, so 0.010 with
        // latency 0.3 gives 1200.
        StallView view;  // progressed, failures, othersFlowing
        double latency;
        long want;
    };
    // Nine failures expect 24000 ms, eight stall times, so the lengthening stops at eight.
    const Case cases[] = {
        {"alone: the stall time", {true, 0, false}, 0.3, 3000},
        {"sent bytes, every request silent now: the stall time", {true, 0, false}, 0.3, 3000},
        {"no first byte and nothing flowing: still judged by the first-byte wait",
         {false, 0, false},
         0.5,
         1500},
        {"no first byte, nothing measured: the stall time", {false, 0, false}, 0, 3000},
        {"paused mid-body while others flow", {true, 0, true}, 0.3, 1500},
        {"no first byte while others flow: three first-byte waits, at least 1 s",
         {false, 0, true},
         0.2,
         1000},
        {"a distant server's first byte is waited for longer", {false, 0, true}, 0.6, 1800},
        {"but never past the stall time", {false, 0, true}, 5, 3000},
        {"first-byte wait not measured yet", {false, 0, true}, 0, 3000},
        {"stalled before without a byte: twice as long", {false, 1, true}, 0.2, 2000},
        {"at most eight times", {false, 9, false}, 0, 24000},
        {"failures do not lengthen a flowing request's limit", {true, 5, true}, 0, 1500},
        {"a connection whose blocks come every 10 ms: 20 gaps, at least 0.5 s",
         {true, 0, true, 0.010},
         0.05,
         500},
        {"every 40 ms: 20 gaps", {true, 0, true, 0.040}, 0.05, 800},
        {"a far server's first byte takes long: four of those", {true, 0, true, 0.010}, 0.3, 1200},
        {"a slow rhythm never waits longer than the fixed limit", {true, 0, true, 0.5}, 0.05, 1500},
        {"nothing else flows: the stall time, whatever the rhythm",
         {true, 0, false, 0.010},
         0.05,
         3000},
        {"no byte yet: the rhythm is not this request's", {false, 0, true, 0.010}, 0.2, 1000},
    };
    // 3000 ms is the stall time every want in the table is judged against.
    for (const Case& c : cases)
        EXPECT_EQ(StallLimit(c.view, milliseconds(3000), c.latency).count(), c.want) << c.name;
    // A stall time shorter than the pause allowance bounds it (tests use short ones).
    EXPECT_EQ(StallLimit({true, 0, true}, milliseconds(400), 0.1).count(), 400);
    // Here three latencies would give only 300 ms, raised to the 1 s floor, yet 400 ms still wins:
    // the stall time caps the first-byte branch too.
    EXPECT_EQ(StallLimit({false, 0, true}, milliseconds(400), 0.1).count(), 400);
}
