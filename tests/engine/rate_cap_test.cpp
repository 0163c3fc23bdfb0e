#include "rate_cap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace vorlek::engine;
using namespace std::chrono_literals;

namespace {
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
const RateCap::Time kT0{};

// Simulated time in steps of 1 ms: each part offers its next block whenever it has one, in
// turn, starting after the last part that passed, as the transfer loop releases held parts.
// A part with demand 0 always has a block ready (a fast server); another receives `demand`
// bytes per second and offers what it has from 4 KiB on. Returns the bytes passed per second.
struct Sim {
    RateCap cap;
    std::vector<double> demand;
    std::vector<double> pending;
    size_t next = 0;
    RateCap::Time now = kT0;

    std::vector<int64_t> Run(int seconds, std::vector<std::pair<int, int64_t>> changes = {}) {
        pending.resize(demand.size(), 0);
        std::vector<int64_t> perSecond(seconds, 0);
        for (int ms = 0; ms < seconds * 1000; ++ms) {
            for (auto [at, rate] : changes)
                if (at == ms) cap.SetRate(rate, now);
            now += 1ms;
            cap.Refill(now);
            for (size_t k = 0; k < demand.size(); ++k) {
                const size_t i = (next + k) % demand.size();
                if (demand[i] > 0) pending[i] += demand[i] / 1000;
                const double offer =
                    demand[i] > 0 ? std::min<double>(pending[i], RateCap::kBlock) : RateCap::kBlock;
                if (demand[i] > 0 && pending[i] < 4 * KiB) continue;
                if (!cap.TryTake(static_cast<int64_t>(offer), now)) continue;
                if (demand[i] > 0) pending[i] -= offer;
                perSecond[ms / 1000] += static_cast<int64_t>(offer);
                next = i + 1;
            }
        }
        return perSecond;
    }
};

std::vector<double> Parts(int fast, int slow, double slowRate) {
    std::vector<double> d(fast, 0);
    d.insert(d.end(), slow, slowRate);
    return d;
}
}  // namespace

TEST(RateCap, BucketSteps) {
    struct Step {
        const char* what;
        std::chrono::milliseconds advance;
        int64_t setRate;  // -1: keep
        int64_t take;
        bool passes;
        std::chrono::milliseconds wait;  // after the step
    } steps[] = {
        {"no cap: everything passes", 0ms, -1, 10 * MiB, true, 0ms},
        {"a new cap starts with one block", 0ms, MiB, 16 * KiB, true, 1ms},
        {"an empty bucket lets nothing pass", 0ms, -1, 1, false, 1ms},
        {"the rate refills it; a block passes into debt", 10ms, -1, 100 * KiB, true, 88ms},
        {"in debt nothing passes", 87ms, -1, 1, false, 1ms},
        {"the debt paid, the next block passes", 1ms, -1, 16 * KiB, true, 16ms},
        {"a long quiet time saves up no more than the bucket", 10s, -1, 150 * KiB, true, 47ms},
        {"a lower cap keeps at most its own bucket", 200ms, 64 * KiB, 16 * KiB, true, 1ms},
        {"a quarter second of 64 KiB/s is one block", 250ms, -1, 16 * KiB, true, 1ms},
        {"zero lifts the cap at once, debt or not", 0ms, 0, 10 * MiB, true, 0ms},
    };
    RateCap cap;
    RateCap::Time now = kT0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        now += s.advance;
        if (s.setRate >= 0)
            cap.SetRate(s.setRate, now);
        else
            cap.Refill(now);
        EXPECT_EQ(cap.TryTake(s.take, now), s.passes);
        EXPECT_EQ(cap.Wait(), s.wait);
    }
}

// The loop refills the bucket only when it comes round (every 100 ms here, while nothing is
// held); blocks arrive in between. However seldom the refills, no millisecond lets more pass
// than the bucket, one block of debt and a millisecond of the rate: blocks taken late in an
// interval were once paid from the bucket, and the next refill credited the whole interval
// again, nearly twice the bucket within 1 ms.
TEST(RateCap, NoBurstBeyondTheBucketWhateverTheRefills) {
    for (const int64_t rate : {MiB, 2 * MiB, 256 * KiB}) {
        SCOPED_TRACE(std::to_string(rate) + " bytes per second");
        RateCap cap;
        cap.SetRate(rate, kT0);
        std::vector<int64_t> passed(401, 0);
        for (int ms = 1; ms <= 400; ++ms) {
            const RateCap::Time now = kT0 + std::chrono::milliseconds(ms);
            if (ms % 100 == 0) cap.Refill(now);
            if (ms < 199) continue;  // quiet: the bucket fills up
            while (cap.TryTake(RateCap::kBlock, now)) passed[ms] += RateCap::kBlock;
        }
        int64_t most = 0;
        for (size_t ms = 1; ms < passed.size(); ++ms)
            most = std::max(most, passed[ms - 1] + passed[ms]);
        EXPECT_LE(most, cap.Burst() + RateCap::kBlock + rate / 1000) << "bytes within 1 ms";
    }
}

TEST(RateCap, SlowPartsLeaveTheRestToTheOthers) {
    struct Case {
        const char* what;
        std::vector<double> demand;
        int64_t cap;
        int64_t expected;  // bytes per second the parts get together
    } cases[] = {
        {"15 fast parts and 5 at 16 KiB/s fill a cap of 2 MiB/s", Parts(15, 5, 16 * KiB), 2 * MiB,
         2 * MiB},
        {"one fast part alone fills the cap", Parts(1, 19, 16 * KiB), 2 * MiB, 2 * MiB},
        {"20 fast parts under a low cap", Parts(20, 0, 0), 320 * KiB, 320 * KiB},
        {"parts that cannot reach the cap get all they can", Parts(0, 5, 16 * KiB), 2 * MiB,
         80 * KiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sim sim;
        sim.demand = c.demand;
        sim.cap.SetRate(c.cap, kT0);
        const auto perSecond = sim.Run(8);
        for (size_t s = 1; s < perSecond.size(); ++s)
            EXPECT_NEAR(perSecond[s], c.expected, c.expected / 10) << "second " << s;
    }
}

TEST(RateCap, FastPartsShareTheCapEvenly) {
    // Every part passes in turn: none is starved into looking stalled.
    RateCap cap;
    cap.SetRate(40 * KiB, kT0);
    std::vector<int64_t> got(20, 0);
    size_t next = 0;
    RateCap::Time now = kT0;
    for (int ms = 0; ms < 40000; ++ms) {
        now += 1ms;
        cap.Refill(now);
        for (size_t k = 0; k < got.size() && cap.Open(); ++k) {
            const size_t i = (next + k) % got.size();
            if (!cap.TryTake(RateCap::kBlock, now)) break;
            got[i] += RateCap::kBlock;
            next = i + 1;
        }
    }
    const auto [lo, hi] = std::minmax_element(got.begin(), got.end());
    EXPECT_LE(*hi - *lo, RateCap::kBlock);
    EXPECT_NEAR(*lo, 40 * 40 * KiB / 20, 2 * RateCap::kBlock);
}

TEST(RateCap, AChangeHoldsWithinASecond) {
    struct Case {
        int64_t from, to;
    } cases[] = {{2 * MiB, 512 * KiB}, {512 * KiB, 5 * MiB}, {0, MiB}, {MiB, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        Sim sim;
        sim.demand = Parts(15, 5, 16 * KiB);
        sim.cap.SetRate(c.from, kT0);
        const auto perSecond = sim.Run(4, {{2000, c.to}});
        if (c.to > 0)
            EXPECT_NEAR(perSecond[2], c.to, c.to / 10);
        else
            EXPECT_GT(perSecond[2], 100 * MiB);  // blocks pass as fast as offered
    }
}

TEST(RateCap, RatesComparedUnderTheCap) {
    struct Case {
        double rate;
        int64_t cap;
        int parts;
        double expected;
    } cases[] = {
        {5e6, 0, 20, 5e6},                   // no cap: as measured
        {5e6, 2 * MiB, 20, 2 * MiB / 20.0},  // a burst after a release: an even share
        {16 * KiB, 2 * MiB, 20, 16 * KiB},   // a part its server slows: as measured
        {0, 2 * MiB, 20, 0},                 // not measured yet stays unknown
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CappedRate(c.rate, c.cap, c.parts), c.expected) << c.rate;
}

TEST(RateCap, ReceiveBuffersUnderTheCap) {
    struct Case {
        int64_t cap;
        int parts;
        int expected;
    } cases[] = {
        {0, 20, 0},                 // no cap: the system's own
        {2 * MiB, 20, 26214},       // a quarter second over 20 connections
        {512 * KiB, 20, 16 * KiB},  // never below 16 KiB
        {1000 * MiB, 2, MiB},       // never above 1 MiB
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiveBufferFor(c.cap, c.parts), c.expected) << c.cap << " over " << c.parts;
}

TEST(RateCap, FloorUnderTheCap) {
    struct Case {
        double floor;
        int64_t cap;
        int parts;
        double expected;
    } cases[] = {
        {4096, 0, 20, 4096},                    // no cap: the usual floor
        {4096, 2 * MiB, 20, 4096},              // shares far above the floor
        {4096, 64 * KiB, 20, 64 * KiB / 80.0},  // 3.2 KiB shares: a quarter of one
        {4096, 1, 20, 1 / 80.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CappedSpeedFloor(c.floor, c.cap, c.parts), c.expected)
            << c.cap << " over " << c.parts;
}
