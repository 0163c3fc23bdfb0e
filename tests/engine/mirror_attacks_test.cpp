// Mirrors against sources that lie, die or go silent: the file is one image, byte-exact, or
// the transfer fails with a reason in bounded time and without spinning; a pause or the
// downloader's end while several sources are asked returns at once; the mirror list that
// reaches the state file is clean.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "atomic_file.h"
#include "chunk_list_of.h"
#include "download_harness.h"
#include "hostile_server.h"
#include "state_file.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;
using Seconds = std::chrono::duration<double>;

namespace {

engine::TransferTuning QuickRetries() {
    engine::TransferTuning t;
    t.firstRetryDelay = std::chrono::milliseconds(50);
    t.maxRetryDelay = std::chrono::milliseconds(200);
    t.maxFailuresWithoutProgress = 4;
    t.stallBackstopSeconds = 3;
    return t;
}

// Bytes of `other` in the output where the image has something else: a mixed file.
int64_t MixedBytes(const std::string& got, const std::string& body, const std::string& other) {
    int64_t mixed = 0;
    for (size_t i = 0; i < got.size() && i < other.size(); ++i)
        mixed += got[i] == other[i] && other[i] != body[i] && other[i] != 0;
    return mixed;
}

// Process CPU time: a loop that spins while it waits shows here.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

HostileAnswer Silent() {
    HostileAnswer a;
    a.delayMs = 60000;
    return a;
}

}  // namespace

// Under a chunk list the list knows the image's length. A mirror that answers before the
// address with another length (an error page served as the file, another release) must not
// decide the length, throw the list away and get the address dropped as "disagreeing".
TEST(MirrorAttacks, UnderAChunkListTheListsLengthDecidesWhoIsRight) {
    TestServer server;
    const std::string body = RandomBytes(1 << 20, 41);
    server.Serve("/a.gho", body);
    server.Serve("/m.gho", "<html>mirror moved</html>", "text/html");
    // The address answers its first request late: the mirror is asked, and answers first.
    server.AddFault("/a.gho", {.delayMs = 1500, .times = 1});
    DownloadHarness h(QuickRetries());
    h.d->PartCount = 4;
    h.d->Chunks = ListOf(body);
    h.d->Mirrors = {server.Url("/m.gho")};
    h.Start(server.Url("/a.gho"));
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(30)), 200)
        << h.listener.done->second << "\n"
        << testing::PrintToString(h.listener.displays);
    EXPECT_TRUE(ReadWholeFile(h.Output()) == body) << "the file is not the image";
}

// Without a chunk list the address the user gave says what the file is. A nearer mirror that
// answers first with another file (another length, or the same length with other bytes) must
// not decide it: the address's own answer, a moment later, does.
TEST(MirrorAttacks, WithoutAChunkListAFasterMirrorNeverDecidesTheFile) {
    const std::string body = RandomBytes(1 << 20, 49);
    struct Case {
        const char* name;
        std::string mirrored;
    };
    const Case cases[] = {{"another length", RandomBytes((1 << 20) + 4096, 50)},
                          {"the same length, other bytes", RandomBytes(1 << 20, 51)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Serve("/a.gho", body);
        server.Serve("/m.gho", c.mirrored);
        // A distant address: its first answer comes after the mirror has been asked.
        server.AddFault("/a.gho", {.delayMs = 1500, .times = 1});
        DownloadHarness h(QuickRetries());
        h.d->PartCount = 4;
        h.d->Mirrors = {server.Url("/m.gho")};
        h.Start(server.Url("/a.gho"));
        ASSERT_EQ(h.WaitDone(std::chrono::seconds(30)), 200)
            << (h.listener.done ? h.listener.done->second : "no end") << "\n"
            << testing::PrintToString(h.listener.displays);
        EXPECT_TRUE(ReadWholeFile(h.Output()) == body) << "the mirror's file won";
        EXPECT_TRUE(h.listener.Said("asking " + server.Url("/m.gho")))
            << "the mirror was never asked: " << testing::PrintToString(h.listener.displays);
    }
}

// A hostile mirror beside a working address. Under a chunk list it serves parts at once;
// without one it takes over when the address breaks. Either way none of its bytes reach the
// image and it never fails the transfer while the address works.
TEST(MirrorAttacks, AHostileMirrorNeverReachesTheImage) {
    const int64_t len = 2 << 20;
    const std::string body = RandomBytes(len, 42);
    const std::string other = RandomBytes(len, 43);
    struct Case {
        const char* name;
        bool realBody;  // the mirror serves the image (and then changes), not another file
        HostileServer::Script script;
    };
    const Case cases[] = {
        {"200 with the whole of another file", false,
         [](const HostileRequest&) {
             HostileAnswer a;
             a.status = 200;
             a.wholeBody = true;
             return a;
         }},
        {"206 whose Content-Range is not the range asked", false,
         [](const HostileRequest& r) {
             HostileAnswer a;
             if (r.range) a.startAt = r.range->first + 4096;
             return a;
         }},
        {"an error page with 200", false,
         [](const HostileRequest&) {
             HostileAnswer a;
             a.status = 200;
             a.body = "<html>mirror busy</html>";
             a.noValidators = true;
             return a;
         }},
        {"a redirect to file://", false,
         [](const HostileRequest&) {
             HostileAnswer a;
             a.status = 302;
             a.location = "file:///etc/passwd";
             a.body = "";
             return a;
         }},
        {"the ETag changes mid-download and the bytes with it", true,
         [len](const HostileRequest& r) {
             HostileAnswer a;
             if (r.number < 3 || !r.range) return a;
             a.etag = "\"v2\"";
             const int64_t last = std::min(r.range->second, len - 1);
             a.contentRange = "bytes " + std::to_string(r.range->first) + "-" +
                              std::to_string(last) + "/" + std::to_string(len);
             a.startAt = r.range->first / 2;  // the new version's bytes
             return a;
         }},
    };
    for (const Case& c : cases) {
        for (const bool listed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (listed ? ", with a chunk list" : ", without"));
            HostileServer mirror(c.realBody ? body : other);
            mirror.SetScript(c.script);
            TestServer server;
            server.Serve("/a.gho", body);
            if (listed) {
                server.AddFault("/a.gho", {.bytesPerSecond = 1 << 20});
            } else {
                // The address breaks and refuses for a while, then recovers.
                server.AddFault("/a.gho", {.closeAfterBytes = 128 << 10, .times = 4});
                server.AddFault("/a.gho", {.status = 503, .times = 6});
            }
            DownloadHarness h(QuickRetries());
            h.d->PartCount = 4;
            if (listed) h.d->Chunks = ListOf(body);
            h.d->Mirrors = {mirror.Url()};
            h.Start(server.Url("/a.gho"));
            const int code = h.WaitDone(std::chrono::seconds(40));
            const std::string got = ReadWholeFile(h.Output());
            EXPECT_EQ(MixedBytes(got, body, other), 0) << "the mirror's bytes reached the image";
            // Under a list the address serves throughout; without one it is down for a while
            // and the mirror is no help, so the transfer may fail; what it must never do is
            // end as done with anything but the image.
            if (listed) {
                ASSERT_EQ(code, 200)
                    << (h.listener.done ? h.listener.done->second : "no end") << "\n"
                    << testing::PrintToString(h.listener.displays);
            }
            ASSERT_NE(code, -1) << "no end";
            if (code == 200) {
                EXPECT_TRUE(got == body) << "the file is not the image";
            }
        }
    }
}

// Every source dies in the middle (nothing listens any more): the transfer waits for them,
// without spinning while the dead sources are retried, and a pause ends it at once.
TEST(MirrorAttacks, WhenEverySourceDiesTheTransferWaitsWithoutSpinning) {
    const std::string body = RandomBytes(8 << 20, 44);
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "with a chunk list" : "without one");
        auto a = std::make_unique<TestServer>();
        auto m = std::make_unique<TestServer>();
        a->Serve("/a.gho", body);
        m->Serve("/m.gho", body);
        a->AddFault("/a.gho", {.bytesPerSecond = 256 << 10});
        m->AddFault("/m.gho", {.bytesPerSecond = 256 << 10});
        DownloadHarness h(QuickRetries());
        h.d->PartCount = 4;
        if (listed) h.d->Chunks = ListOf(body);
        // A scheme libcurl must never be asked to use, next to the two that die.
        h.d->Mirrors = {m->Url("/m.gho"), "file:///etc/passwd", "ftp://127.0.0.1:1/img.gho"};
        h.Start(a->Url("/a.gho"));
        ASSERT_TRUE(h.WaitReceived(256 << 10));
        a.reset();
        m.reset();
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        // Longer than the old give-up of QuickRetries' four failures: nothing refused anything.
        EXPECT_FALSE(
            h.queue.RunUntil([&] { return h.listener.done.has_value(); }, std::chrono::seconds(6)))
            << h.listener.done->second;
        const double wall = Seconds(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = CpuSeconds() - cpuStart;
        EXPECT_LT(cpu, 0.5 * wall + 0.5)
            << "the loop spun: " << cpu << " s CPU in " << wall << " s";
        EXPECT_FALSE(h.d->Connected());
        EXPECT_GE(h.d->OfflineMs(), 5000);
        const auto pauseStart = std::chrono::steady_clock::now();
        h.Pause();
        EXPECT_LT(Seconds(std::chrono::steady_clock::now() - pauseStart).count(), 2.0);
        ASSERT_EQ(h.WaitDone(std::chrono::seconds(5)), 204);
        EXPECT_NO_THROW(engine::ReadStateFile(h.State()));
        std::cout << "  every source dead: waited " << wall << " s (" << cpu << " s CPU)\n";
    }
}

// A source that takes connections and never answers, from the start or once the transfer
// runs, holds nothing up for long: the others finish the image.
TEST(MirrorAttacks, ASilentSourceHoldsNothingUp) {
    const std::string body = RandomBytes(1 << 20, 45);
    struct Case {
        const char* name;
        bool listed;
        int silentFrom;  // the silent source's first request that gets no answer
    };
    const Case cases[] = {
        {"address silent from the start, with a chunk list", true, 0},
        {"address silent from the start, without one", false, 0},
        {"address silent after its first answer, with a chunk list", true, 1},
        {"address silent after its first answer, without one", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer address(body);
        const int from = c.silentFrom;
        address.SetScript([from](const HostileRequest& r) {
            if (r.number < from) {
                HostileAnswer a;
                a.bytesPerSecond = 64 << 10;  // so that the rest is left to the others
                return a;
            }
            return Silent();
        });
        TestServer server;
        server.Serve("/m.gho", body);
        DownloadHarness h(QuickRetries());
        h.d->PartCount = 4;
        if (c.listed) h.d->Chunks = ListOf(body);
        h.d->Mirrors = {server.Url("/m.gho")};
        const auto start = std::chrono::steady_clock::now();
        h.Start(address.Url());
        ASSERT_EQ(h.WaitDone(std::chrono::seconds(60)), 200)
            << (h.listener.done ? h.listener.done->second : "no end") << "\n"
            << testing::PrintToString(h.listener.displays);
        const double wall = Seconds(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(ReadWholeFile(h.Output()) == body) << "the file is not the image";
        // Far below libcurl's own give-up time: the stall rules moved the work.
        EXPECT_LT(wall, 8.0);
        std::cout << "  " << c.name << ": " << wall << " s\n";
    }
}

// A pause, or the downloader's end, while first requests to several silent sources run:
// both return at once, with exactly one final event.
TEST(MirrorAttacks, APauseOrTheEndWhileSeveralSourcesAreAskedReturnsAtOnce) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the downloader destroyed" : "a pause");
        HostileServer a("x"), m1("x"), m2("x");
        for (HostileServer* s : {&a, &m1, &m2})
            s->SetScript([](const HostileRequest&) { return Silent(); });
        DownloadHarness h;
        h.d->Mirrors = {m1.Url(), m2.Url()};
        h.Start(a.Url());
        // Two answer limits: the first requests of all three sources are running.
        h.queue.RunUntil([] { return false; }, std::chrono::milliseconds(2000));
        EXPECT_EQ(m2.Requests().size(), 1u) << "the third source was not asked yet";
        const auto start = std::chrono::steady_clock::now();
        if (destroy)
            h.d.reset();
        else
            h.Pause();
        const double wall = Seconds(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(wall, 2.0);
        if (!destroy) h.WaitDone(std::chrono::seconds(5));
        ASSERT_EQ(h.listener.doneCount, 1);
        EXPECT_EQ(h.listener.done->first, destroy ? 503 : ECANCELED) << h.listener.done->second;
    }
}

// The mirror list that reaches requests and the state file: no address with a control
// character or without a host, no duplicate (in any spelling of it), not the address itself,
// at most fifteen; what is left out is said.
TEST(MirrorAttacks, TheStateFileKeepsACleanMirrorList) {
    TestServer server;
    const std::string body = RandomBytes(4 << 20, 46);
    server.Serve("/a.gho", body);
    server.AddFault("/a.gho", {.bytesPerSecond = 256 << 10});
    const std::string address = server.Url("/a.gho");
    const std::string port = std::to_string(server.Port());
    std::vector<std::string> mirrors = {address,
                                        server.Url("/m0.gho\r\nX-Forged: 1"),
                                        server.Url("/m1.gho"),
                                        server.Url("/m1.gho"),
                                        "HTTP://127.0.0.1:" + port + "/m1.gho",
                                        "http://localhost:" + port + "/a.gho",
                                        "http://LOCALHOST:" + port + "/a.gho",
                                        "http://",
                                        "http:///m1.gho",
                                        "file:///etc/passwd",
                                        "FTP://127.0.0.1/img.gho"};
    for (int i = 2; i < 20; ++i) mirrors.push_back(server.Url("/m" + std::to_string(i) + ".gho"));
    DownloadHarness h(QuickRetries());
    h.d->PartCount = 4;
    h.d->Mirrors = mirrors;
    h.Start(address);
    ASSERT_TRUE(h.WaitReceived(256 << 10));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    const std::string state = ReadWholeFile(h.State());
    EXPECT_EQ(state.find("X-Forged"), std::string::npos);
    EXPECT_EQ(state.find("file://"), std::string::npos);
    EXPECT_EQ(state.find("FTP://"), std::string::npos);
    EXPECT_EQ(state.find("Mirror16="), std::string::npos);
    EXPECT_NE(state.find("Mirror15="), std::string::npos);
    EXPECT_EQ(state.find("Mirror1=" + server.Url("/m1.gho") + "\n"), state.find("Mirror1="));
    EXPECT_EQ(state.find("Mirror2=" + server.Url("/m1.gho")), std::string::npos);
    EXPECT_EQ(state.find("=" + address + "\nMirror"), std::string::npos);
    EXPECT_EQ(state.find("HTTP://"), std::string::npos) << "a second spelling of a mirror";
    EXPECT_EQ(state.find("LOCALHOST"), std::string::npos) << "a second spelling of a mirror";
    EXPECT_EQ(state.find("=http://\n"), std::string::npos);
    EXPECT_EQ(state.find("=http:///"), std::string::npos);
    // m1, localhost's a.gho and m2 to m19: 20, of which the last five are left out.
    EXPECT_TRUE(h.listener.Said("5 mirrors are left out: at most 15 are used"))
        << testing::PrintToString(h.listener.displays);
    EXPECT_TRUE(h.listener.Said("The mirror http:// is left out"))
        << testing::PrintToString(h.listener.displays);
    for (const auto& r : server.Requests())
        EXPECT_EQ(r.Header("X-Forged"), "") << "a header was forged through a mirror's address";
}

// A resumed part that was on a mirror's redirect target goes on from that mirror: blamed on
// the address, the mirror's own validators would get the address dropped as changed.
TEST(MirrorAttacks, AResumedPartOnAMirrorsRedirectTargetStaysThatMirrors) {
    TestServer server;
    const std::string body = RandomBytes(4 << 20, 47);
    server.Serve("/a.gho", body);
    server.Serve("/cdn/m.gho", body);
    server.Serve("/m.gho", body);  // its own ETag: the target's is another
    server.AddFault("/m.gho", {.redirectTo = "/cdn/m.gho"});
    server.AddFault("/a.gho", {.bytesPerSecond = 128 << 10});
    server.AddFault("/cdn/m.gho", {.bytesPerSecond = 256 << 10});
    DownloadHarness h(QuickRetries());
    h.d->PartCount = 4;
    h.d->Chunks = ListOf(body);
    h.d->Mirrors = {server.Url("/m.gho")};
    h.Start(server.Url("/a.gho"));
    ASSERT_TRUE(h.WaitReceived(768 << 10));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    ASSERT_NE(ReadWholeFile(h.State()).find("URL=" + server.Url("/cdn/m.gho")), std::string::npos)
        << "no part was on the mirror's target when paused";

    server.ClearFaults();
    server.AddFault("/m.gho", {.redirectTo = "/cdn/m.gho"});
    h.NewDownloader();
    h.d->PartCount = 4;
    h.d->Chunks = ListOf(body);
    h.Resume();
    ASSERT_EQ(h.WaitDone(), 200) << h.listener.done->second;
    EXPECT_TRUE(ReadWholeFile(h.Output()) == body) << "the file is not the image";
    EXPECT_FALSE(h.listener.Said("Source " + server.Url("/a.gho") + " dropped"))
        << testing::PrintToString(h.listener.displays);
}

// Every source refuses for two seconds (a proxy or the line restarting): one address rides
// that out with its retry delays, and so must an address with mirrors, with or without a
// chunk list, instead of burning through its retries at once.
TEST(MirrorAttacks, ABriefOutageOfEverySourceIsRiddenOutAsWithOneAddress) {
    const int64_t len = 2 << 20;
    const std::string body = RandomBytes(len, 48);
    struct Case {
        const char* name;
        bool mirrored, listed;
    };
    const Case cases[] = {{"one address", false, false},
                          {"a mirror, without a chunk list", true, false},
                          {"a mirror, with a chunk list", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        const auto outageFrom = t0 + std::chrono::milliseconds(800);
        const auto outageTo = outageFrom + std::chrono::seconds(2);
        // Before the outage every answer is slow and breaks off inside it; during it every
        // request is refused; after it the sources serve.
        auto script = [=](const HostileRequest&) {
            HostileAnswer a;
            const auto now = std::chrono::steady_clock::now();
            if (now < outageFrom) {
                a.bytesPerSecond = 192 << 10;
                a.cutAfter = 256 << 10;
            } else if (now < outageTo) {
                a.status = 503;
                a.reason = "Service Unavailable";
                a.body = "busy";
                a.noValidators = true;
            }
            return a;
        };
        HostileServer address(body), mirror(body);
        address.SetScript(script);
        mirror.SetScript(script);
        DownloadHarness h;  // the retry delays users get
        h.d->PartCount = 4;
        if (c.listed) h.d->Chunks = ListOf(body);
        if (c.mirrored) h.d->Mirrors = {mirror.Url()};
        h.Start(address.Url());
        ASSERT_EQ(h.WaitDone(std::chrono::seconds(60)), 200)
            << (h.listener.done ? h.listener.done->second : "no end") << "\n"
            << testing::PrintToString(h.listener.displays);
        EXPECT_TRUE(ReadWholeFile(h.Output()) == body) << "the file is not the image";
    }
}
