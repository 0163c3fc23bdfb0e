// The engine against a network that goes away and a server that takes only a few connections:
// an outage longer than any budget of failures is waited out, a server that turns connections
// away gets fewer of them instead of thousands of requests, and however long the trouble
// lasts the state file stays one the reader takes.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>

#include "chunk_list_of.h"
#include "digest.h"
#include "download_harness.h"
#include "hostile_server.h"
#include "state_file.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t MiB = 1 << 20;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Under the old rule these retries gave up within a second: four failures in a row.
engine::TransferTuning Impatient() {
    engine::TransferTuning t;
    t.maxFailuresWithoutProgress = 3;
    t.firstRetryDelay = milliseconds(10);
    t.maxRetryDelay = milliseconds(40);
    t.firstWaitDelay = milliseconds(20);
    t.maxWaitDelay = milliseconds(2000);
    return t;
}

// Until `from` slow answers that break off after a few KiB, so that every part asks again and
// again; then `down` to every request until `to`; then honest answers.
HostileAnswer Breaking() { return {.cutAfter = 32 << 10, .bytesPerSecond = 64 << 10}; }

HostileServer::Script Outage(Clock::time_point from, Clock::time_point to, HostileAnswer down) {
    return [=](const HostileRequest&) {
        const auto now = Clock::now();
        if (now < from) return Breaking();
        if (now < to) return down;
        return HostileAnswer{};
    };
}

HostileAnswer Busy(std::string retryAfter = {}) {
    HostileAnswer a;
    a.status = 503;
    a.reason = "Service Unavailable";
    a.body = "down";
    a.noValidators = true;
    a.retryAfter = std::move(retryAfter);
    return a;
}

void ExpectImage(DownloadHarness& h, const std::string& body, std::chrono::seconds within) {
    ASSERT_EQ(h.WaitDone(within), 200)
        << (h.listener.done ? h.listener.done->second : "no end") << "\n"
        << testing::PrintToString(h.listener.displays);
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    EXPECT_FALSE(h.listener.coverageBroken) << *h.listener.coverageBroken;
}

}  // namespace

// Three seconds in which nothing answers, with retries that once gave up after four failures:
// the transfer waits, says how long the connection has been lost, and finishes the image.
TEST(Patience, AnOutageLongerThanTheOldGiveUpIsRiddenOut) {
    const std::string body = RandomBytes(4 * MiB, 61);
    struct Case {
        const char* name;
        HostileAnswer down;
    } cases[] = {
        {"every connection reset before a head", {.resetBeforeHead = true}},
        {"503 to every request", Busy()},
        {"503 with Retry-After to every request", Busy("1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body);
        const auto from = Clock::now() + milliseconds(300), to = from + milliseconds(3000);
        server.SetScript(Outage(from, to, c.down));
        DownloadHarness h(Impatient());
        h.Start(server.Url());
        const bool told = h.queue.RunUntil(
            [&] {
                return (!h.d->Connected() && h.d->OfflineMs() >= 1500) ||
                       h.listener.done.has_value();
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(told && !h.listener.done)
            << (h.listener.done ? h.listener.done->second : "never told");
        ExpectImage(h, body, std::chrono::seconds(40));
        std::cout << "  " << c.name << ": done " << SecondsSince(to) << " s after the outage, "
                  << server.Requests().size() << " requests\n";
    }
}

// Fifteen mirrors and every one of them down for three seconds: each failure moves on to the
// next source at once, and none of those moves may spend what a failing server is allowed.
TEST(Patience, ManyMirrorsRideOutAThreeSecondOutage) {
    const std::string body = RandomBytes(2 * MiB, 62);
    struct Case {
        const char* name;
        HostileAnswer down;
        bool listed;
    } cases[] = {
        {"503, without a chunk list", Busy(), false},
        {"503, with a chunk list", Busy(), true},
        {"resets, without a chunk list", {.resetBeforeHead = true}, false},
        {"resets, with a chunk list", {.resetBeforeHead = true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body);
        const auto from = Clock::now() + milliseconds(100), to = from + milliseconds(3000);
        server.SetScript(Outage(from, to, c.down));
        DownloadHarness h;  // the product's patience
        std::vector<std::string> mirrors;
        for (int i = 1; i <= 15; ++i)
            mirrors.push_back(server.Url("/m" + std::to_string(i) + ".gho"));
        h.d->Mirrors = mirrors;
        if (c.listed) h.d->Chunks = ListOf(body);
        h.Start(server.Url());
        ExpectImage(h, body, std::chrono::seconds(60));
    }
}

// A mirror that answers four requests of a client at a time and turns the rest away: the
// engine comes down to four connections and tries a fifth only now and then, where it once
// asked again and again for every part and ended the download after thirteen refusals of one.
TEST(Patience, AServerThatTakesFourConnectionsGetsFour) {
    const int64_t len = 12 * MiB;
    const uint64_t perConnection = 512 << 10;
    const std::string body = RandomBytes(len, 63);
    HostileAnswer tooMany;
    tooMany.status = 429;
    tooMany.reason = "Too Many Requests";
    tooMany.retryAfter = "1";
    struct Case {
        const char* name;
        HostileAnswer refusal;
    } cases[] = {
        {"503", {}},
        {"reset before a head", {.resetBeforeHead = true}},
        {"429 with Retry-After", tooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body);
        server.SetScript(
            [=](const HostileRequest&) { return HostileAnswer{.bytesPerSecond = perConnection}; });
        server.LimitConnections(4, c.refusal);
        DownloadHarness h;  // the product's limits
        const auto start = Clock::now();
        h.Start(server.Url());
        ASSERT_TRUE(h.queue.RunUntil([&] { return SecondsSince(start) >= 2.0 || h.listener.done; },
                                     std::chrono::seconds(10)));
        const int early = server.Refusals();
        ExpectImage(h, body, std::chrono::seconds(60));
        const double took = SecondsSince(start);
        const double ideal = static_cast<double>(len) / (4.0 * perConnection);
        const int late = server.Refusals() - early;
        std::cout << "  four connections allowed, " << c.name << ": " << took << " s (ideal "
                  << ideal << " s), " << server.Refusals() << " refusals, " << late
                  << " after the first 2 s\n";
        // The first round meets the limit once per part; after that only the tries of one more.
        EXPECT_LE(early, 2 * 20 + 4);
        EXPECT_LE(late, 10);
        EXPECT_TRUE(h.listener.Said("The server takes"))
            << testing::PrintToString(h.listener.displays);
    }
}

// Six seconds in which requests are reset before a head, silent before it, or stall after a
// few KiB, with
// a short stall time and small splits: parts are cut and restarted again and again. Every
// state file saved on the way reads back, and the image is finished exactly.
TEST(Patience, ALongOutageWithStallsKeepsTheStateReadable) {
    const int64_t len = 8 * MiB;
    const std::string body = RandomBytes(len, 64);
    HostileServer server(body);
    const auto from = Clock::now() + milliseconds(400), to = from + milliseconds(6000);
    server.SetScript([=](const HostileRequest& r) {
        const auto now = Clock::now();
        if (now < from) return Breaking();
        if (now < to) {
            if (r.number % 3 == 0) return HostileAnswer{.resetBeforeHead = true};
            if (r.number % 3 == 1) return HostileAnswer{.delayMs = 2000};
            return HostileAnswer{.stallAfter = 4096, .stallMs = 2000};
        }
        return HostileAnswer{};
    });
    engine::TransferTuning t = Impatient();
    t.stallTimeout = milliseconds(300);
    t.minSplitBytes = 4 << 10;
    t.saveInterval = milliseconds(100);
    t.maxWaitDelay = milliseconds(300);
    DownloadHarness h(t);
    // As many connections as a state file holds parts: one cut too many and it is refused.
    h.d->PartCount = engine::kMaxParts;
    h.Start(server.Url());
    size_t most = 0;
    int reads = 0;
    std::string unreadable;
    h.queue.RunUntil(
        [&] {
            if (std::filesystem::exists(h.State())) {
                try {
                    most = std::max(most, engine::ReadStateFile(h.State()).parts.size());
                    ++reads;
                } catch (const engine::StateFileError& e) {
                    // A save being renamed into place may be missed; a refused one may not.
                    if (std::string(e.what()).find("missing") == std::string::npos)
                        unreadable = e.what();
                }
            }
            return !unreadable.empty() || h.listener.done.has_value() ||
                   Clock::now() > to + milliseconds(500);
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(unreadable.empty()) << unreadable;
    // The outage never ends the transfer; half a second after it the download may be done.
    if (h.listener.done) EXPECT_EQ(h.listener.done->first, 200) << h.listener.done->second;
    EXPECT_GT(reads, 10);
    EXPECT_LE(most, static_cast<size_t>(engine::kMaxParts));
    std::cout << "  parts in the state file: at most " << most << " over " << reads << " reads, "
              << h.listener.segments.size() << " segments made\n";
    ExpectImage(h, body, std::chrono::seconds(60));
}

// One part refused (404) four times in a row while the others deliver: that once ended the
// download at the fourth refusal of Impatient's retries. It now waits for the others, is asked
// once more when they are done, and the image is finished; it is not asked over and over
// meanwhile.
TEST(Patience, RefusalsOfOnePartNeverEndTheTransferWhileOthersDeliver) {
    const int64_t len = 4 * MiB;
    const int64_t part5 = 5 * (len / 20);
    const std::string body = RandomBytes(len, 65);
    HostileServer server(body);
    auto refusals = std::make_shared<std::atomic<int>>(0);
    server.SetScript([=](const HostileRequest& r) {
        if (r.range && r.range->first == part5 && refusals->fetch_add(1) < 4)
            return HostileAnswer{.status = 404, .reason = "Not Found", .body = "gone"};
        return HostileAnswer{.bytesPerSecond = 64 << 10};
    });
    DownloadHarness h(Impatient());
    h.Start(server.Url());
    ExpectImage(h, body, std::chrono::seconds(30));
    EXPECT_EQ(refusals->load(), 5) << "four refusals, then the one more try that was answered";
}
