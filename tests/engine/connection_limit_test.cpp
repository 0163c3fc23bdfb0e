// How many connections a server that turns some away gets, as a table of what happened.
#include "connection_limit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vorlek::engine;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// One event the limit is told of, at a time in milliseconds from the case's start, with the number
// Allowed() must give just after it.
struct Step {
    const char* what;
    long atMs;
    enum { TurnedAway, Answered } event;
    int count;             // delivering, or running
    // Turned into an absolute time from the case's start before TurnedAway gets it; 0 is passed as
    // a default time point instead.
    long notBeforeMs = 0;  // Retry-After, from the start; 0: none
    int allowedAfter;      // Allowed() just after the event
};

}  // namespace

// Each case runs on a fresh limit of twenty whose timing is given by its steps alone, with no real
// waiting.
TEST(ConnectionLimit, ComesDownToWhatTheServerTakesAndTriesOneMoreNowAndThen) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a server that takes four of twenty",
         {{"sixteen turned away while four deliver: down to four", 0, Step::TurnedAway, 4, 0, 4},
          {"the others of that first round change nothing", 10, Step::TurnedAway, 4, 0, 4},
          {"answers within the limit change nothing", 500, Step::Answered, 4, 0, 4},
          {"two seconds on: one more is tried", 2000, Step::Answered, 4, 0, 5},
          {"the try is turned away: back to four", 2100, Step::TurnedAway, 4, 0, 4},
          {"and the next try waits twice as long", 4000, Step::Answered, 4, 0, 4},
          {"four seconds after the failed try", 6100, Step::Answered, 4, 0, 5},
          {"a try taken: five", 6200, Step::Answered, 5, 0, 5},
          {"the next try comes at the first interval again", 8200, Step::Answered, 5, 0, 6}}},
        {"refused while nothing delivers: the server is down, the limit stays",
         {{"every request turned away", 0, Step::TurnedAway, 0, 0, 20},
          {"and again", 100, Step::TurnedAway, 0, 0, 20}}},
        {"Retry-After holds the next try back",
         {{"turned away with Retry-After: 10 s", 0, Step::TurnedAway, 2, 10000, 2},
          {"no try at the usual interval", 2000, Step::Answered, 2, 0, 2},
          {"the try when the server said", 10000, Step::Answered, 2, 0, 3}}},
        {"never above the transfer's own number",
         {{"one turned away while nineteen deliver", 0, Step::TurnedAway, 19, 0, 19},
          {"a try", 2000, Step::Answered, 19, 0, 20},
          {"taken: twenty, no more tries", 2100, Step::Answered, 20, 0, 20},
          {"much later, still twenty", 600000, Step::Answered, 20, 0, 20}}},
        {"tries that keep failing wait at most a minute",
         {{"down to one", 0, Step::TurnedAway, 1, 0, 1},
          {"fail at 2 s", 2000, Step::TurnedAway, 1, 0, 1},
          {"fail at 6 s", 6000, Step::TurnedAway, 1, 0, 1},
          {"fail at 14 s", 14000, Step::TurnedAway, 1, 0, 1},
          {"fail at 30 s", 30000, Step::TurnedAway, 1, 0, 1},
          {"fail at 62 s", 62000, Step::TurnedAway, 1, 0, 1},
          {"no try at 121 s", 121000, Step::Answered, 1, 0, 1},
          {"a try at 122 s", 122000, Step::Answered, 1, 0, 2},
          {"fail at 122 s", 122000, Step::TurnedAway, 1, 0, 1},
          {"the next try after a minute, not two", 182000, Step::Answered, 1, 0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = ConnectionLimit::Clock::now();
        // The cases bear out the arguments: twenty is the ceiling, 2 s is the first wait before
        // one more connection is tried, and 60 s is the longest wait. For example, failed tries at
        // 2, 6, 14, 30 and 62 s double the wait to 4, 8, 16 and 32 s; the next doubling, 64 s, is
        // held to 60, so the try comes at 122 s.
        ConnectionLimit limit(20, seconds(2), seconds(60));
        // Counts every TurnedAway step in the case, including those that change nothing, so the
        // final check shows that Refusals() counts each one.
        int refusals = 0;
        for (const Step& s : c.steps) {
            const auto at = t0 + milliseconds(s.atMs);
            if (s.event == Step::TurnedAway) {
                ++refusals;
                // The count here is how many were delivering when the request was turned away;
                // with none delivering the server counts as down and the limit stays.
                limit.TurnedAway(s.count, at,
                                 s.notBeforeMs ? t0 + milliseconds(s.notBeforeMs)
                                               : ConnectionLimit::Clock::time_point{});
            } else {
                // Here the count is how many are running; a count above the limit means the extra
                // connection that was tried was taken.
                limit.Answered(s.count, at);
            }
            EXPECT_EQ(limit.Allowed(at), s.allowedAfter) << s.what;
            // Whatever the case, the limit never rises above the transfer's own twenty.
            EXPECT_LE(limit.Allowed(at), 20) << s.what;
        }
        EXPECT_EQ(limit.Refusals(), refusals);
    }
}
