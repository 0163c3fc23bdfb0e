// The cap's gate over a transfer's requests, in simulated time: held requests are let go in
// turn, one still held keeps its silence clock stopped, and the owner's setting is followed and
// told. The bucket's own arithmetic is rate_cap_test's.
#include "cap_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace vorlek::engine;
using namespace std::chrono_literals;

namespace {

struct Lines : TransferSink {
    std::vector<std::string> shown;
    void Display(const std::string& msg) override { shown.push_back(msg); }
    void Stats(const DownloadFigures&) override {}
    void AddSegment(int64_t, int64_t, int64_t) override {}
    void SetSpan(int, int64_t) override {}
    void SetPosition(int, int64_t) override {}
    void Done(const TransferEnd&) override {}
};

// Requests 0..n-1, every one held with a block kept.
std::vector<std::unique_ptr<Part>> Held(int n) {
    std::vector<std::unique_ptr<Part>> parts;
    for (int i = 0; i < n; ++i) {
        parts.push_back(std::make_unique<Part>());
        parts.back()->index = i;
        parts.back()->held = true;
    }
    return parts;
}

std::vector<Part*> StillHeld(const std::vector<std::unique_ptr<Part>>& parts) {
    std::vector<Part*> held;
    for (const auto& p : parts)
        if (p->held) held.push_back(p.get());
    return held;
}

}  // namespace

// A bucket of one block lets one request go per refill. Whichever was let go last, the next
// round starts after it: without that the first request would take every refill and the
// others would never be read again.
TEST(CapGate, HeldRequestsAreLetGoInTurnAndTheOthersKeepTheirSilenceClockStopped) {
    Lines sink;
    CapGate gate(&sink, 3);
    const auto setting = std::make_shared<std::atomic<int64_t>>(RateCap::kBlock);
    Clock::time_point now{};
    gate.Follow(setting, now);
    auto parts = Held(3);
    std::vector<int> order;
    for (int round = 0; round < 6; ++round) {
        const int wait = gate.Release(StillHeld(parts), now, [&](Part* p) {
            order.push_back(p->index);
            // libcurl hands the kept block over at once; it takes the bucket's block, and the
            // request's next block is held again.
            EXPECT_TRUE(gate.MayPass(*p, RateCap::kBlock, now));
            EXPECT_FALSE(gate.MayPass(*p, RateCap::kBlock, now));
        });
        EXPECT_GT(wait, 0) << "round " << round << ": the bucket is empty";
        EXPECT_LE(wait, 100) << "round " << round;
        for (const auto& p : parts) {
            EXPECT_TRUE(p->held) << "round " << round << ", request " << p->index;
            if (p->index != order.back()) {
                EXPECT_EQ(p->lastByteAt, now) << "round " << round << ", request " << p->index;
            }
        }
        now += 1s;
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(CapGate, WithoutACapEveryHeldRequestGoesAndNothingIsTold) {
    Lines sink;
    CapGate gate(&sink, 3);
    auto parts = Held(3);
    int resumed = 0;
    EXPECT_TRUE(gate.MayPass(*parts[0], 1 << 20, Clock::time_point{}));
    EXPECT_FALSE(gate.FollowSetting(Clock::time_point{}));
    EXPECT_EQ(gate.Release(StillHeld(parts), Clock::time_point{}, [&](Part*) { ++resumed; }), 100);
    EXPECT_EQ(resumed, 3);
    EXPECT_TRUE(StillHeld(parts).empty());
    EXPECT_EQ(gate.ReceiveBuffer(), 0);
    EXPECT_TRUE(sink.shown.empty());
}

// The owner's thread changes the setting while the transfer runs: each change is taken up and
// told once, and new connections get the receive buffer of the rate in force.
TEST(CapGate, FollowsTheOwnersSettingAndTellsEachChangeOnce) {
    Lines sink;
    CapGate gate(&sink, 4);
    const auto setting = std::make_shared<std::atomic<int64_t>>(0);
    Clock::time_point now{};
    gate.Follow(setting, now);
    struct Step {
        int64_t set;
        bool changed;
        const char* told;  // nullptr: nothing
    };
    const Step steps[] = {
        {0, false, nullptr},
        {8 << 20, true, "Bandwidth cap: 8388608 bytes per second"},
        {8 << 20, false, nullptr},
        {1 << 20, true, "Bandwidth cap: 1048576 bytes per second"},
        {0, true, "Bandwidth cap lifted"},
    };
    for (const Step& s : steps) {
        const size_t before = sink.shown.size();
        setting->store(s.set);
        now += 1s;
        EXPECT_EQ(gate.FollowSetting(now), s.changed) << s.set;
        EXPECT_EQ(gate.Rate(), s.set);
        EXPECT_EQ(gate.ReceiveBuffer(), ReceiveBufferFor(s.set, 4)) << s.set;
        ASSERT_EQ(sink.shown.size(), before + (s.told ? 1 : 0)) << s.set;
        if (s.told) {
            EXPECT_EQ(sink.shown.back(), s.told);
        }
    }
}

TEST(CapGate, ACapFollowedFromTheStartHoldsTheFirstBlockAndIsTold) {
    Lines sink;
    CapGate gate(&sink, 2);
    Clock::time_point now{};
    gate.Follow(std::make_shared<std::atomic<int64_t>>(RateCap::kBlock), now);
    ASSERT_EQ(sink.shown, (std::vector<std::string>{"Bandwidth cap: 16384 bytes per second"}));
    Part p;
    EXPECT_TRUE(gate.MayPass(p, RateCap::kBlock, now));
    EXPECT_FALSE(p.held);
    EXPECT_FALSE(gate.MayPass(p, RateCap::kBlock, now));
    EXPECT_TRUE(p.held);
}
