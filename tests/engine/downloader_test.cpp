#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "digest.h"
#include "download_harness.h"
#include "ini_file.h"
#include "state_file.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;

// The system's code for a refused connection, as the engine reports it.
#ifdef _WIN32
constexpr int kConnectionRefused = 10061;  // WSAECONNREFUSED
#else
constexpr int kConnectionRefused = ECONNREFUSED;
#endif

// Serves `body` with every range throttled to `rate` bytes per second.
void ServeThrottled(TestServer& server, const std::string& body, uint64_t rate) {
    server.Serve("/img.gho", body);
    server.AddFault("/img.gho", {.bytesPerSecond = rate, .onlyRanged = true});
}

void ExpectEndEventsInOrder(const RecordingListener& l) {
    ASSERT_GE(l.events.size(), 3u);
    auto n = l.events.size();
    EXPECT_EQ(l.events[n - 1], "done");
    EXPECT_EQ(l.events[n - 2], "stats");
    EXPECT_EQ(l.events[n - 3], "stats");
}

}  // namespace

TEST(Downloader, WholeDownloadUsesTwentyConnectionsAndIsExact) {
    TestServer server;
    const std::string body = RandomBytes(8 * MiB, 11);
    server.Serve("/img.gho", body);
    // Slow enough (1.6 s a part) that every part is still running when the last one connects,
    // even on a slow or instrumented build.
    server.AddFault("/img.gho", {.bytesPerSecond = 256 * 1024, .onlyRanged = true});
    DownloadHarness h;
    h.Start(server.Url("/img.gho"));
    ASSERT_EQ(h.WaitDone(), 200);
    EXPECT_EQ(h.listener.done->second, "OK");
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    EXPECT_EQ(server.MaxConcurrentRanges("/img.gho"), 20);
    ExpectEndEventsInOrder(h.listener);

    // Figures: the first statistics come before the length is known, the last are complete.
    ASSERT_GE(h.listener.stats.size(), 4u);
    EXPECT_EQ(h.listener.stats.front().contentLength, 0);
    EXPECT_EQ(h.listener.stats.front().percent, 0);
    const auto& last = h.listener.stats.back();
    EXPECT_EQ(last.contentLength, static_cast<int64_t>(body.size()));
    EXPECT_EQ(last.receivedBytes, static_cast<int64_t>(body.size()));
    EXPECT_DOUBLE_EQ(last.percent, 100.0);
    EXPECT_NEAR(last.speed, 8.0 * last.receivedBytes / last.elapsedMs, 1e-6);
    // A state left beside a finished file would make a later resume fetch ranges again.
    EXPECT_FALSE(std::filesystem::exists(h.State()));

    // Twenty segments cover the file: ContentLength div 20 each, the last to the end.
    ASSERT_GE(h.listener.segments.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(h.listener.segments[i].start, i * (8 * MiB / 20));
    EXPECT_EQ(h.listener.segments[19].start + h.listener.segments[19].span, 8 * MiB);
    EXPECT_FALSE(h.listener.badIndex);
    for (size_t i = 0; i < h.listener.segments.size(); ++i)
        EXPECT_EQ(h.listener.lastPosition[i],
                  h.listener.segments[i].start + h.listener.segments[i].span)
            << i;
}

TEST(Downloader, ArgumentErrors) {
    DownloadHarness h;
    h.d->PartCount = 1;
    try {
        h.Start("http://127.0.0.1:1/x");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "PartCount must be positive");
    }
    h.d->StateFileName.clear();
    try {
        h.d->Pause();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "TMultipartHttpDownloader.Pause: No file name specified");
    }
    try {
        h.d->Resume();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "TMultipartHttpDownloader.Resume: No file name specified");
    }
    h.d->StateFileName = (h.dir / "missing.Status").string();
    h.d->PartCount = 20;
    h.file.reset();  // Windows lets nobody else write the file while it is open
    test::WriteFile(h.Output(), "");
    EXPECT_THROW(h.Resume(), engine::StateFileError);
}

TEST(Downloader, PauseWritesStateAndResumeCompletes) {
    TestServer server;
    const int64_t len = 6 * MiB + 7;
    const std::string body = RandomBytes(len, 12);
    ServeThrottled(server, body, 256 * 1024);
    DownloadHarness h;
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.WaitReceived(MiB));
    h.Pause();
    // Nothing is written after Pause returns.
    auto sizeAfterPause = Sha256OfFile(h.Output());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Sha256OfFile(h.Output()), sizeAfterPause);
    ASSERT_EQ(h.WaitDone(), 204);
    EXPECT_EQ(h.listener.done->second, "Transfert paused");
    ExpectEndEventsInOrder(h.listener);
    const int64_t pausedAt = h.d->ReceivedBytes();
    EXPECT_GT(pausedAt, 0);

    // The state file holds exactly the keys of its format.
    IniFile ini(h.State());
    EXPECT_EQ(ini.ReadString("GLOBAL", "Url"), server.Url("/img.gho"));
    EXPECT_EQ(ini.ReadInteger("GLOBAL", "ContentLength", -1), len);
    EXPECT_EQ(ini.ReadInteger("GLOBAL", "PartCount", -1), 20);
    auto state = engine::ReadStateFile(h.State());
    ASSERT_EQ(state.parts.size(), 20u);
    int64_t counted = 0;
    for (size_t i = 0; i < 20; ++i) {
        std::string sec = "PART_" + std::to_string(i);
        EXPECT_EQ(ini.ReadInteger(sec, "StartOffset", -1), static_cast<int64_t>(i) * (len / 20));
        EXPECT_EQ(ini.ReadInteger(sec, "EndOffset", -1),
                  i == 19 ? len - 1 : static_cast<int64_t>(i + 1) * (len / 20) - 1);
        EXPECT_EQ(ini.ReadString(sec, "URL"), server.Url("/img.gho"));
        counted += ini.ReadInteger(sec, "DataCount", -1);
        // Every counted byte is on disk and right.
        const auto& p = state.parts[i];
        EXPECT_EQ(test::ReadFile(h.Output()).substr(p.startOffset, p.dataCount),
                  body.substr(p.startOffset, p.dataCount));
    }
    EXPECT_EQ(counted, pausedAt);

    server.ClearFaults();
    h.listener.stats.clear();
    h.Resume();
    EXPECT_EQ(h.d->ReceivedBytes(), pausedAt);
    ASSERT_EQ(h.WaitDone(), 200);
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    // Each byte was sent about once over both runs (the first request asks for the open range
    // "bytes=0-" and is cut at its part's end, so the asked ranges would overstate it).
    EXPECT_LE(server.BytesSent("/img.gho"), len + 20 * 256 * 1024);
}

TEST(Downloader, RecoversFromPartFaults) {
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"connection dropped mid-part",
         {.closeAfterBytes = 100000, .rangePrefix = "bytes=0-", .times = 2}},
        {"5xx for a part", {.status = 503, .rangePrefix = "bytes=1048576-", .times = 3}},
        {"stray 404 for a part", {.status = 404, .rangePrefix = "bytes=2097152-", .times = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        const std::string body = RandomBytes(20 * MiB, 13);
        server.Serve("/img.gho", body);
        server.AddFault("/img.gho", c.fault);
        DownloadHarness h;
        h.Start(server.Url("/img.gho"));
        ASSERT_EQ(h.WaitDone(), 200) << h.listener.done->second;
        EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
        bool retried = std::any_of(
            h.listener.displays.begin(), h.listener.displays.end(),
            [](const std::string& m) { return m.find("retrying") != std::string::npos; });
        EXPECT_TRUE(retried);
        // Faulty parts continue where they stopped instead of starting over.
        EXPECT_LE(server.BytesSent("/img.gho"), static_cast<int64_t>(body.size()) * 5 / 4);
    }
}

TEST(Downloader, ChangedFileIsNotSplicedOnResume) {
    TestServer server;
    const std::string v1 = RandomBytes(4 * MiB, 15);
    ServeThrottled(server, v1, 128 * 1024);
    DownloadHarness h;
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.WaitReceived(MiB / 2));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    std::string before = test::ReadFile(h.Output());
    server.ClearFaults();
    server.Serve("/img.gho", RandomBytes(4 * MiB, 16));  // same length, new version
    h.Resume();
    int code = h.WaitDone();
    EXPECT_NE(code, 200);
    EXPECT_NE(h.listener.done->second.find("changed"), std::string::npos)
        << h.listener.done->second;
    // Not a byte of the new version landed in the old one's partial file.
    EXPECT_EQ(test::ReadFile(h.Output()), before);
}

// An owner that knows the file's length from a trusted list gets a file of another length
// refused at the first answer, before a byte is written, and a state file of another length
// refused at a resume.
TEST(Downloader, AnotherLengthThanExpectedIsRefusedBeforeWriting) {
    TestServer server;
    const std::string body = RandomBytes(2 * MiB, 17);
    server.Serve("/img.gho", body);
    for (int64_t expected : {int64_t(2 * MiB) - 1, int64_t(2 * MiB) + 1, int64_t{0}}) {
        SCOPED_TRACE(expected);
        DownloadHarness h;
        h.d->ExpectedLength = expected;
        h.Start(server.Url("/img.gho"));
        ASSERT_EQ(h.WaitDone(), engine::kWrongLengthCode) << h.listener.done->second;
        EXPECT_EQ(std::filesystem::file_size(h.Output()), 0u);
        EXPECT_FALSE(std::filesystem::exists(h.State()));
    }
    DownloadHarness h;
    h.d->ExpectedLength = 2 * MiB;
    ServeThrottled(server, body, 16 * 1024);
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.WaitReceived(MiB / 8));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    h.d->ExpectedLength = 2 * MiB + 1;
    EXPECT_THROW(h.Resume(), engine::StateFileError);
    server.ClearFaults();
    h.d->ExpectedLength = 2 * MiB;
    h.Resume();
    ASSERT_EQ(h.WaitDone(), 200);
    EXPECT_EQ(test::ReadFile(h.Output()), body);
}

TEST(Downloader, FirstRequestFailures) {
    TestServer server;
    server.AddFault("/missing.gho", {.status = 404});
    server.AddFault("/loop.gho", {.redirectTo = server.Url("/loop.gho")});
    server.AddFault("/local.gho", {.redirectTo = "file:///etc/passwd"});
    // The status and reason phrase the window shows stay; a request that got no answer adds
    // libcurl's words for what went wrong, in the reason and in a diagnostic line.
    struct Case {
        std::string url;
        int code;
        std::string reason;  // the reason starts with this
        // and then says one of these; none for an answer the server gave
        std::vector<std::string> libcurl;
    } cases[] = {
        {server.Url("/missing.gho"), 404, "Not Found", {}},
        {"http://127.0.0.1:1/refused.gho", kConnectionRefused, "Download failed: ", {"connect"}},
        {server.Url("/loop.gho"), 302, "Found: ", {"redirects"}},
        // A libcurl built with file:// names the protocol; one built without it (Windows) only
        // finds no address it can use.
        {server.Url("/local.gho"), 302, "Found: ", {"file", "URL using bad/illegal format"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        DownloadHarness h;
        h.Start(c.url);
        ASSERT_EQ(h.WaitDone(), c.code) << h.listener.done->second;
        const std::string& reason = h.listener.done->second;
        if (c.libcurl.empty()) {
            EXPECT_EQ(reason, c.reason);
        } else {
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
            const auto says = [&](const std::string& text, size_t from) {
                return std::any_of(c.libcurl.begin(), c.libcurl.end(), [&](const std::string& w) {
                    return text.find(w, from) != std::string::npos;
                });
            };
            EXPECT_TRUE(says(reason, c.reason.size())) << reason;
            const bool logged = std::any_of(h.listener.displays.begin(), h.listener.displays.end(),
                                            [&](const std::string& m) { return says(m, 0); });
            EXPECT_TRUE(logged) << testing::PrintToString(h.listener.displays);
        }
        ExpectEndEventsInOrder(h.listener);
    }
}

TEST(Downloader, OneSlowConnectionDoesNotHoldTheDownloadUp) {
    TestServer server;
    const std::string body = RandomBytes(24 * MiB, 17);
    server.Serve("/img.gho", body);
    // Only the range that starts at byte 0 is slow, as in the benchmark's uneven scenario.
    server.AddFault("/img.gho", {.bytesPerSecond = 64 * 1024, .rangePrefix = "bytes=0-"});
    DownloadHarness h;
    h.Start(server.Url("/img.gho"));
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(30)), 200) << "one slow part alone would take 19 s";
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    EXPECT_GT(h.listener.segments.size(),
              20u);  // free connections took over parts of the slow range
    EXPECT_FALSE(h.listener.badIndex);
    // Cut parts' segments shrank: the segments covered the file exactly once throughout, and
    // at the end every one of them is full.
    EXPECT_FALSE(h.listener.coverageBroken) << *h.listener.coverageBroken;
    EXPECT_TRUE(h.listener.AllSegmentsFull());
}

TEST(Downloader, DestroyingWhileRunningReportsAbortedAndKeepsState) {
    TestServer server;
    const std::string body = RandomBytes(4 * MiB, 18);
    ServeThrottled(server, body, 128 * 1024);
    DownloadHarness h;
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.WaitReceived(MiB / 4));
    h.d.reset();
    ASSERT_TRUE(h.listener.done.has_value());
    EXPECT_EQ(h.listener.done->first, 503);
    EXPECT_EQ(h.listener.done->second, "Transfert aborted");
    h.queue.Drain();  // queued events of the dead downloader do nothing
    auto state = engine::ReadStateFile(h.State());
    EXPECT_EQ(state.contentLength, 4 * MiB);
}

TEST(Downloader, EventsOfAnEarlierTransferDoNotReachTheNextOne) {
    TestServer server;
    const std::string body = RandomBytes(4 * MiB, 19);
    ServeThrottled(server, body, 32 * 1024);
    DownloadHarness h;
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.WaitReceived(MiB / 4));
    // Pause and resume at once, before the pause's events have been delivered: its late
    // "paused" must not end the resumed transfer in the owner's eyes.
    h.Pause();
    server.ClearFaults();
    h.Resume();
    ASSERT_EQ(h.WaitDone(), 200);
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    EXPECT_EQ(std::count(h.listener.events.begin(), h.listener.events.end(), "done"), 1);
}

TEST(Downloader, AnOwnerDestroyingItRightAfterTheEndGetsOneFinalEvent) {
    TestServer server;
    const std::string body = RandomBytes(64 * 1024, 20);
    server.Serve("/img.gho", body);
    DownloadHarness h;
    for (int round = 0; round < 300; ++round) {
        h.NewDownloader();
        h.d->PartCount = 2;
        h.listener.done.reset();
        h.listener.doneCount = 0;
        h.Start(server.Url("/img.gho"));
        ASSERT_EQ(h.WaitDone(), 200) << "round " << round;
        h.d.reset();  // right after the done event, as a window closing on completion does
        h.queue.Drain();
        ASSERT_EQ(h.listener.doneCount, 1)
            << "round " << round << ": then " << h.listener.done->first << " "
            << h.listener.done->second;
    }
}

TEST(Downloader, OutputRemovedDuringTheDownloadFails) {
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "its folder removed" : "the file removed");
        TestServer server;
        ServeThrottled(server, RandomBytes(4 * MiB, 25), 64 * 1024);
        DownloadHarness h;
        std::filesystem::create_directories(h.dir / "sub");
        h.file = std::make_unique<engine::OutputFile>(h.dir / "sub" / "img",
                                                      engine::OutputFile::Mode::Create);
        h.d->FileStream = h.file.get();
        h.d->StateFileName = (h.dir / "sub" / "img.Status").string();
        h.d->URL = server.Url("/img.gho");
        h.d->Start();
        ASSERT_TRUE(h.WaitReceived(MiB / 4));
        std::filesystem::remove_all(folder ? h.dir / "sub" : h.dir / "sub" / "img");
        server.ClearFaults();  // the rest comes at once: success is near
        const int code = h.WaitDone();
        EXPECT_NE(code, 200);
        ASSERT_TRUE(h.listener.done);
        EXPECT_NE(h.listener.done->second.find("removed"), std::string::npos)
            << h.listener.done->second;
    }
}

TEST(Downloader, TheFirstSaveComesWithTheFirstBytes) {
    TestServer server;
    ServeThrottled(server, RandomBytes(4 * MiB, 26), 32 * 1024);
    engine::TransferTuning rare;
    rare.saveInterval = std::chrono::minutes(10);
    DownloadHarness h(rare);
    h.Start(server.Url("/img.gho"));
    // Not after the first full interval: a kill in the first seconds keeps what is on disk.
    auto saved = [&] {
        try {
            int64_t sum = 0;
            for (const auto& p : engine::ReadStateFile(h.State()).parts) sum += p.dataCount;
            return sum > 0;
        } catch (const std::exception&) {
            return false;
        }
    };
    EXPECT_TRUE(h.queue.RunUntil(saved, std::chrono::seconds(30)));
    h.d.reset();
}

// The product's retry policy: a server that comes back after an outage is asked again within
// about 5 s, and a server that fails every request has failed the transfer well within a minute.
TEST(Downloader, RetriesWaitAtMostAFewSecondsAndGiveUpWithinAMinute) {
    const engine::TransferTuning product;
    std::chrono::milliseconds total{};
    for (int failures = 1; failures <= product.maxFailuresWithoutProgress; ++failures) {
        const auto delay = engine::RetryDelay(product, failures);
        EXPECT_LE(delay, std::chrono::seconds(4)) << failures;
        EXPECT_GE(delay, engine::RetryDelay(product, failures - 1)) << failures;
        total += delay;
    }
    EXPECT_LE(total, std::chrono::seconds(45));
    EXPECT_GE(product.maxFailuresWithoutProgress, 5);
}
