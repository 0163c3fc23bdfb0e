// One updater at a time: however the takes and lets-go of several would-be updaters interleave,
// never two hold the lock of one program folder at once.
#include "updater_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

TEST(UpdaterLock, NeverHeldTwiceHoweverTakesAndLetsGoInterleave) {
    TempDir dir;
    std::atomic<int> holders{0}, most{0}, taken{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 6; ++t)
        takers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto lock = UpdaterLock::TryTake(dir.path());
                if (!lock) continue;
                ++taken;
                const int now = ++holders;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --holders;
            }
        });
    for (auto& t : takers) t.join();
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(most.load(), 1);
    // Held by nobody now, so the next one gets it.
    EXPECT_NE(UpdaterLock::TryTake(dir.path()), nullptr);
}
