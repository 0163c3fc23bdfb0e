// The engine against a server that lies: every answer below was once taken for good data, or
// held a download up. The file is byte-exact, or the transfer fails with a reason.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "atomic_file.h"
#include "chunk_list_of.h"
#include "digest.h"
#include "download_harness.h"
#include "hostile_server.h"
#include "state_file.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int64_t kLen = 4 * MiB;
const int64_t kPart5 = 5 * (kLen / 20);  // the first byte of part 5
const int64_t kPart5End = 6 * (kLen / 20) - 1;

// Answers the first `times` requests for the range that starts at `at` as `hostile`, every
// other request honestly.
HostileServer::Script Once(int64_t at, HostileAnswer hostile, int times = 1) {
    auto left = std::make_shared<std::atomic<int>>(times);
    return [=](const HostileRequest& r) {
        if (r.number > 0 && r.range && r.range->first == at && left->fetch_sub(1) > 0)
            return hostile;
        return HostileAnswer{};
    };
}

std::string Junk(size_t n) { return std::string(n, 'J'); }

void ExpectExactWithFullSegments(DownloadHarness& h, const std::string& body) {
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(25)), 200)
        << (h.listener.done ? h.listener.done->second : "no end within 25 s") << "\n"
        << testing::PrintToString(h.listener.displays);
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    EXPECT_FALSE(h.listener.coverageBroken) << *h.listener.coverageBroken;
    EXPECT_TRUE(h.listener.AllSegmentsFull());
    EXPECT_FALSE(h.listener.badIndex);
}

}  // namespace

TEST(HostileAnswers, RefusedAnswersNeverReachTheFile) {
    const std::string body = RandomBytes(kLen, 31);
    // The announced range is 1000 bytes; what follows them in the body is junk.
    const std::string liar = body.substr(kPart5, 1000) + Junk(5000);
    const std::string shortRange = "bytes " + std::to_string(kPart5) + "-" +
                                   std::to_string(kPart5 + 999) + "/" + std::to_string(kLen);
    struct Case {
        const char* name;
        HostileAnswer answer;
    } cases[] = {
        {"a chunked 200 error page without validators",
         {.status = 200,
          .reason = "OK",
          .contentRange = "",
          .chunked = true,
          .noValidators = true,
          .body = "<html><body>Service temporarily unavailable</body></html>"}},
        {"a 206 whose chunked body runs past its Content-Range",
         {.status = 206,
          .reason = "Partial Content",
          .contentRange = shortRange,
          .chunked = true,
          .body = liar}},
        {"a 206 whose Content-Length is longer than its Content-Range",
         {.status = 206, .reason = "Partial Content", .contentRange = shortRange, .body = liar}},
        {"a 206 for a range that starts elsewhere", {.startAt = kPart5 - 1000}},
        {"a 200 of the right length after ranges were answered 206",
         {.status = 200, .reason = "OK", .contentRange = "", .body = Junk(kLen)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body);
        server.SetScript(Once(kPart5, c.answer));
        DownloadHarness h;
        h.Start(server.Url());
        ExpectExactWithFullSegments(h, body);
    }
}

TEST(HostileAnswers, ServerIgnoringRangesFallsBackToOneStream) {
    const std::string body = RandomBytes(5 * MiB, 14);
    HostileServer server(body);
    server.SetScript([](const HostileRequest&) {
        return HostileAnswer{.status = 200, .reason = "OK", .contentRange = "", .wholeBody = true};
    });
    DownloadHarness h;
    h.Start(server.Url());
    ExpectExactWithFullSegments(h, body);
    // Not every part fetching the whole file again and again: the first request, one range
    // request per part (each refused at its head), and the one stream that goes on.
    EXPECT_LE(server.Requests().size(), 22u);
}

TEST(HostileAnswers, ProofOfAChangedFileFailsAtOnce) {
    const std::string body = RandomBytes(kLen, 32);
    struct Case {
        const char* name;
        HostileAnswer answer;
    } cases[] = {
        {"an empty 416: the file shrank",
         {.status = 416, .reason = "Range Not Satisfiable", .contentRange = "", .body = ""}},
        {"a different total",
         {.contentRange = "bytes " + std::to_string(kPart5) + "-" + std::to_string(kPart5End) +
                          "/" + std::to_string(kLen + 1)}},
        {"a different ETag", {.etag = "\"v2\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body);
        server.SetScript(Once(kPart5, c.answer, 1000));
        DownloadHarness h;
        h.Start(server.Url());
        // Retries would take minutes; proof of a change ends the transfer at once.
        ASSERT_EQ(h.WaitDone(std::chrono::seconds(20)), 412)
            << (h.listener.done ? h.listener.done->second : "no end within 20 s");
        EXPECT_NE(h.listener.done->second.find("changed"), std::string::npos)
            << h.listener.done->second;
        // Nothing of the changed file landed in the part.
        std::string partial = ReadFile(h.Output());
        EXPECT_EQ(partial.substr(kPart5, kPart5End - kPart5 + 1),
                  std::string(kPart5End - kPart5 + 1, '\0'));
    }
}

TEST(HostileAnswers, AFailureAfterRetriesNamesWhatWasWrong) {
    const std::string body = RandomBytes(kLen, 33);
    HostileServer server(body);
    server.SetScript(Once(kPart5, {.startAt = 0}, 1000));
    engine::TransferTuning quick;
    quick.maxFailuresWithoutProgress = 2;
    quick.firstRetryDelay = std::chrono::milliseconds(10);
    DownloadHarness h(quick);
    h.Start(server.Url());
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(20)), 206);
    const std::string& why = h.listener.done->second;
    EXPECT_NE(why.find("bytes 0-"), std::string::npos) << why;
    EXPECT_NE(why.find("bytes=" + std::to_string(kPart5) + "-"), std::string::npos) << why;
}

// One connection that stops sending, or trickles, must not hold the download: 4 MiB from an
// unthrottled server take well under a second; each fault alone would take minutes.
TEST(HostileAnswers, StalledAndTricklingPartsAreTakenOver) {
    const std::string body = RandomBytes(kLen, 34);
    const int64_t lastPart = 19 * (kLen / 20);
    struct Case {
        const char* name;
        int64_t at;
        HostileAnswer answer;
    } cases[] = {
        {"a stall before the first byte", kPart5, {.stallAfter = 0, .stallMs = 120000}},
        {"a stall after a few KiB", kPart5, {.stallAfter = 8192, .stallMs = 120000}},
        {"a stall before the head", kPart5, {.delayMs = 120000}},
        {"a trickling tail",
         lastPart,
         {.bytesPerSecond = 300, .throttleAfter = kLen - lastPart - 100 * 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body);
        server.SetScript(Once(c.at, c.answer));
        DownloadHarness h;
        h.Start(server.Url());
        ExpectExactWithFullSegments(h, body);
    }
}

// A server that takes longer than the stall time to answer every request is slow, not dead:
// restarting its requests at the same pace would never get an answer.
TEST(HostileAnswers, AServerSlowToAnswerEveryRequestIsWaitedFor) {
    const std::string body = RandomBytes(kLen, 37);
    HostileServer server(body);
    server.SetScript([](const HostileRequest& r) {
        return r.number > 0 ? HostileAnswer{.delayMs = 4500} : HostileAnswer{};
    });
    DownloadHarness h;
    h.Start(server.Url());
    ExpectExactWithFullSegments(h, body);
}

TEST(HostileAnswers, ResumeWithoutValidatorsComparesWhatIsOnDisk) {
    const std::string v1 = RandomBytes(kLen, 35);
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed on the server" : "unchanged");
        HostileServer server(v1, "", "");
        server.SetScript([](const HostileRequest& r) {
            return r.range ? HostileAnswer{.bytesPerSecond = 64 * 1024} : HostileAnswer{};
        });
        DownloadHarness h;
        h.Start(server.Url());
        ASSERT_TRUE(h.WaitReceived(MiB / 2));
        h.Pause();
        ASSERT_EQ(h.WaitDone(), 204);
        const bool warned = std::any_of(
            h.listener.displays.begin(), h.listener.displays.end(),
            [](const std::string& m) { return m.find("no validator") != std::string::npos; });
        EXPECT_TRUE(warned);
        const std::string before = ReadFile(h.Output());
        server.SetScript({});
        std::string v2 = v1;
        v2[kLen / 2] ^= 1;  // one byte differs: only the middle sample sees it
        for (size_t i = 0; i < v2.size(); i += 4096) v2[i] ^= 1;
        if (changed) server.SetBody(v2, "", "");
        h.Resume();
        if (changed) {
            ASSERT_EQ(h.WaitDone(), 412);
            EXPECT_NE(h.listener.done->second.find("changed"), std::string::npos);
            EXPECT_EQ(ReadFile(h.Output()), before);
        } else {
            ASSERT_EQ(h.WaitDone(), 200);
            EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(v1));
        }
    }
}

TEST(HostileAnswers, PauseBeforeTheLengthIsKnownLeavesNothingToResume) {
    HostileServer server(RandomBytes(MiB, 36));
    server.SetScript([](const HostileRequest&) { return HostileAnswer{.delayMs = 120000}; });
    DownloadHarness h;
    h.Start(server.Url());
    h.Pause();
    int code = h.WaitDone();
    EXPECT_NE(code, 204);
    EXPECT_NE(code, 200);
    EXPECT_NE(h.listener.done->second.find("nothing to resume"), std::string::npos)
        << h.listener.done->second;
    EXPECT_FALSE(std::filesystem::exists(h.State()));
}

namespace {

// Retries that follow one another quickly, and give up soon: a failing server fails the
// transfer within the test's patience.
engine::TransferTuning QuickRetries() {
    engine::TransferTuning t;
    t.maxFailuresWithoutProgress = 3;
    t.firstRetryDelay = std::chrono::milliseconds(10);
    t.maxRetryDelay = std::chrono::milliseconds(40);
    return t;
}

}  // namespace

// An answer with the right head and no body is no progress: the transfer fails with a reason
// after the usual retries instead of asking again at once for ever.
TEST(HostileAnswers, EmptyBodiesFailTheTransfer) {
    const std::string body = RandomBytes(kLen, 38);
    const HostileAnswer closeDelimited{.noLength = true, .cutAfter = 0};
    const HostileAnswer chunked{.chunked = true, .cutAfter = 0};
    struct Case {
        const char* name;
        HostileAnswer answer;
        bool firstToo;  // the first request is answered so as well
    } cases[] = {
        {"close-delimited, for the parts", closeDelimited, false},
        {"chunked, for the parts", chunked, false},
        {"close-delimited, for the first request too", closeDelimited, true},
        {"chunked, for the first request too", chunked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body);
        server.SetScript([&](const HostileRequest& r) {
            return r.number > 0 || c.firstToo ? c.answer : HostileAnswer{};
        });
        DownloadHarness h(QuickRetries());
        h.Start(server.Url());
        const int code = h.WaitDone(std::chrono::seconds(30));
        ASSERT_NE(code, -1) << "no end within 30 s, " << server.Requests().size() << " requests";
        EXPECT_NE(code, 200);
        EXPECT_NE(h.listener.done->second.find("carried no data"), std::string::npos)
            << h.listener.done->second;
        // Each part was asked again only after each failure, at most once per try, and once
        // more when it had failed too often while the first part still delivered.
        EXPECT_LE(server.Requests().size(), 1u + 20u * 5u);
    }
}

// A server that ignores ranges and breaks off every answer at the same byte: each retry starts
// again from byte 0 and gets no further, so it is no progress, and the transfer fails with a
// reason. The retries say where they really start.
TEST(HostileAnswers, WholeFileAnswersCutAtTheSameByteFailTheTransfer) {
    const std::string body = RandomBytes(kLen, 39);
    HostileServer server(body);
    server.SetScript([](const HostileRequest&) {
        return HostileAnswer{
            .status = 200, .reason = "OK", .contentRange = "", .wholeBody = true, .cutAfter = MiB};
    });
    DownloadHarness h(QuickRetries());
    h.Start(server.Url());
    const int code = h.WaitDone(std::chrono::seconds(30));
    ASSERT_NE(code, -1) << "no end within 30 s, " << server.Requests().size() << " requests";
    EXPECT_NE(code, 200);
    EXPECT_NE(h.listener.done->second.find("without progress"), std::string::npos)
        << h.listener.done->second;
    int retries = 0;
    for (const auto& m : h.listener.displays) {
        if (m.find("retrying from") == std::string::npos) continue;
        ++retries;
        EXPECT_NE(m.find("retrying from 0 "), std::string::npos) << m;
    }
    EXPECT_GT(retries, 0);
}

// Under a chunk list, a server that ignores ranges sends the whole file in one stream that
// breaks after chunks were checked; its retry from byte 0 writes those chunks again, one byte
// of them wrong this time. The rewritten chunks are checked again, so the wrong byte is
// fetched again rather than ending the download as done.
TEST(HostileAnswers, AWholeFileRetryOverCheckedChunksIsCheckedAgain) {
    const std::string body = RandomBytes(2 * MiB, 40);
    std::string tampered = body;
    tampered[100000] = static_cast<char>(tampered[100000] ^ 0x40);
    HostileServer server(body);
    // Requests 0-4: the first request and the four parts' first ones, each whole and cut
    // after 1 MiB (one of them becomes the stream); 5: the stream's retry, one byte wrong.
    server.SetScript([tampered](const HostileRequest& r) {
        HostileAnswer a{.status = 200, .reason = "OK", .contentRange = "", .wholeBody = true};
        if (r.number <= 4) {
            a.cutAfter = MiB;
            a.bytesPerSecond = 4 * MiB;  // slow enough for the chunks to be checked on the way
        }
        if (r.number == 5) a.body = tampered;
        return a;
    });
    DownloadHarness h;
    h.d->PartCount = 4;
    h.d->Chunks = ListOf(body);
    h.Start(server.Url());
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(30)), 200)
        << (h.listener.done ? h.listener.done->second : "no end") << "\n"
        << testing::PrintToString(h.listener.displays);
    EXPECT_TRUE(ReadWholeFile(h.Output()) == body) << "a rewritten chunk went unchecked";
    EXPECT_TRUE(h.listener.Said("of chunk 1 do not match its list"))
        << testing::PrintToString(h.listener.displays);
}

// Connected() tells the owner whether any part has a live connection: it is true while answers
// flow and false while every part waits for a retry because the server fails every request.
TEST(HostileAnswers, ConnectedFollowsTheServer) {
    const std::string body = RandomBytes(16 * MiB, 40);
    enum Mode { Flowing, Down, Honest };
    auto mode = std::make_shared<std::atomic<int>>(Flowing);
    HostileServer server(body);
    server.SetScript([mode](const HostileRequest& r) {
        if (*mode == Down)
            return HostileAnswer{.status = 503, .reason = "Service Unavailable", .body = "down"};
        // Short answers that keep every connection coming and going, slowly.
        if (*mode == Flowing && r.number > 0)
            return HostileAnswer{.cutAfter = 16 * 1024, .bytesPerSecond = 64 * 1024};
        return HostileAnswer{};
    });
    engine::TransferTuning t;
    t.maxFailuresWithoutProgress = 1000;
    t.firstRetryDelay = std::chrono::milliseconds(10);
    t.maxRetryDelay = std::chrono::milliseconds(100);
    DownloadHarness h(t);
    h.Start(server.Url());
    auto waitFor = [&](bool connected) {
        return h.queue.RunUntil(
            [&] { return h.d->Connected() == connected || h.listener.done.has_value(); },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(waitFor(true));
    EXPECT_FALSE(h.listener.done);
    *mode = Down;
    ASSERT_TRUE(waitFor(false));
    EXPECT_FALSE(h.listener.done);
    EXPECT_TRUE(h.d->Running());
    *mode = Flowing;
    ASSERT_TRUE(waitFor(true));
    *mode = Honest;
    ExpectExactWithFullSegments(h, body);
    EXPECT_FALSE(h.d->Connected());
}

// Behind a signed redirect that expires, a resume (or a retry) that meets the saved target's
// refusal asks the original address again for a fresh one. The state file keeps both.
TEST(HostileAnswers, AnExpiredRedirectTargetIsRenewedAtTheOriginalAddress) {
    const std::string body = RandomBytes(kLen, 41);
    auto generation = std::make_shared<std::atomic<int>>(0);
    auto slow = std::make_shared<std::atomic<bool>>(true);
    HostileServer server(body);
    server.SetScript([=](const HostileRequest& r) {
        const std::string fresh = "/signed/" + std::to_string(generation->load());
        if (r.target == "/img.gho")
            return HostileAnswer{.status = 302, .reason = "Found", .body = "", .location = fresh};
        if (r.target != fresh)
            return HostileAnswer{.status = 403, .reason = "Forbidden", .body = "expired"};
        return *slow && r.range ? HostileAnswer{.bytesPerSecond = 64 * 1024} : HostileAnswer{};
    });
    DownloadHarness h(QuickRetries());
    h.Start(server.Url());
    ASSERT_TRUE(h.WaitReceived(MiB / 2));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    const engine::DownloadState saved = engine::ReadStateFile(h.State());
    EXPECT_EQ(saved.url, server.Url());
    EXPECT_EQ(saved.parts.at(0).url, server.Url("/signed/0"));
    ++*generation;  // the saved target has expired
    *slow = false;
    h.Resume();
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(25)), 200) << h.listener.done->second;
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
}

// A resume onto an output file that is not the one the state file was saved for is refused,
// naming the local file; and success leaves the file exactly as long as the server's, even
// when a state file of older code (without the output's identity) meets a longer file.
TEST(HostileAnswers, AResumeOntoAnotherOutputFileIsRefused) {
    const std::string body = RandomBytes(kLen, 42);
    for (bool olderState : {false, true}) {
        SCOPED_TRACE(olderState ? "a state file without the identity" : "a replaced output");
        HostileServer server(body);
        auto slow = std::make_shared<std::atomic<bool>>(true);
        server.SetScript([=](const HostileRequest& r) {
            return *slow && r.range ? HostileAnswer{.bytesPerSecond = 64 * 1024} : HostileAnswer{};
        });
        DownloadHarness h;
        h.Start(server.Url());
        ASSERT_TRUE(h.WaitReceived(MiB / 2));
        h.Pause();
        ASSERT_EQ(h.WaitDone(), 204);
        *slow = false;
        if (olderState) {
            // Older code wrote no identity, and the file grew behind its back.
            std::string text = ReadFile(h.State()), kept;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("Output", 0) != 0) kept += line + "\n";
            WriteFile(h.State(), kept);
            WriteFile(h.Output(), ReadFile(h.Output()) + Junk(MiB));
            h.Resume();
            ASSERT_EQ(h.WaitDone(std::chrono::seconds(25)), 200) << h.listener.done->second;
            EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
            continue;
        }
        const std::string other = RandomBytes(kLen + 2 * MiB, 43);
        WriteFile(h.Output(), other);
        try {
            h.Resume();
            ADD_FAILURE() << "resumed onto another file; ended with "
                          << h.WaitDone(std::chrono::seconds(25));
        } catch (const engine::StateFileError& e) {
            EXPECT_NE(std::string(e.what()).find(h.Output().string()), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(other));
    }
}

// A drive without room for the image fails the reservation at the first answer and leaves a
// state file for an empty output. The resume that follows writes into a file that grows with
// every part; a crash after one of its saves must still leave that save resumable.
TEST(HostileAnswers, AResumeAfterAFailedReservationSurvivesACrash) {
    const std::string body = RandomBytes(kLen, 45);
    HostileServer server(body);
    auto slow = std::make_shared<std::atomic<bool>>(true);
    server.SetScript([=](const HostileRequest& r) {
        return *slow && r.range ? HostileAnswer{.bytesPerSecond = 64 * 1024} : HostileAnswer{};
    });
    DownloadHarness h;
    h.Start(server.Url());
    ASSERT_TRUE(h.WaitReceived(1));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    // What the failed reservation leaves: nothing written, an empty file.
    engine::DownloadState failed = engine::ReadStateFile(h.State());
    for (auto& p : failed.parts) p.dataCount = 0;
    failed.outputSize = 0;
    failed.outputSample.clear();
    engine::WriteStateFile(h.State(), failed);
    std::filesystem::resize_file(h.Output(), 0);
    h.Resume();
    std::string lastSave;
    const auto saved = [&] {
        lastSave = ReadFile(h.State());
        WriteFile(h.dir / "last save", lastSave);
        int64_t sum = 0;
        for (const auto& p : engine::ReadStateFile(h.dir / "last save").parts) sum += p.dataCount;
        return sum;
    };
    int64_t atSave = 0;
    ASSERT_TRUE(h.queue.RunUntil([&] { return (atSave = saved()) > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(h.WaitReceived(atSave + MiB / 2));
    h.d.reset();
    WriteFile(h.State(), lastSave);  // the crash came before the next save
    *slow = false;
    h.NewDownloader();
    try {
        h.Resume();
    } catch (const engine::StateFileError& e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(25)), 200) << h.listener.done->second;
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
}

// A resume without validators first fetches a few samples of what is on disk. A sample that
// crawls under the speed floor, or a server that never answers it, must not hold the resume
// for hours with nothing said: the samples are retried with a line each time, and the resume
// fails with the cause, keeping the state file for a later try.
TEST(HostileAnswers, ASlowResumeCheckFailsTheResumeWithItsCause) {
    const std::string body = RandomBytes(kLen, 44);
    struct Case {
        const char* name;
        HostileAnswer sample;
        int maxFailures;
        std::chrono::milliseconds checkLimit;
        const char* cause;
    } cases[] = {
        {"a trickle of 2 B/s", {.bytesPerSecond = 2}, 3, std::chrono::seconds(40), "too slowly"},
        // Each silent request is given longer than the last, so only the check's own limit
        // ends this one soon.
        {"a server that never answers",
         {.delayMs = 120000},
         12,
         std::chrono::seconds(4),
         "no data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(body, "", "");
        server.SetScript([](const HostileRequest& r) {
            return r.range ? HostileAnswer{.bytesPerSecond = 64 * 1024} : HostileAnswer{};
        });
        engine::TransferTuning t;
        t.stallTimeout = std::chrono::seconds(1);
        t.maxFailuresWithoutProgress = c.maxFailures;
        t.resumeCheckLimit = c.checkLimit;
        DownloadHarness h(t);
        h.Start(server.Url());
        ASSERT_TRUE(h.WaitReceived(MiB / 2));
        h.Pause();
        ASSERT_EQ(h.WaitDone(), 204);
        const std::string before = ReadFile(h.Output());
        const size_t shown = h.listener.displays.size();
        server.SetScript(
            [&](const HostileRequest& r) { return r.range ? c.sample : HostileAnswer{}; });
        h.Resume();
        const int code = h.WaitDone(std::chrono::seconds(30));
        ASSERT_NE(code, -1) << "no end within 30 s, " << server.Requests().size() << " requests";
        EXPECT_NE(code, 200);
        const std::string& why = h.listener.done->second;
        EXPECT_NE(why.find(c.cause), std::string::npos) << why;
        const bool retriesShown = std::any_of(
            h.listener.displays.begin() + shown, h.listener.displays.end(),
            [](const std::string& m) { return m.find("retrying") != std::string::npos; });
        EXPECT_TRUE(retriesShown) << testing::PrintToString(h.listener.displays);
        EXPECT_EQ(ReadFile(h.Output()), before);
        // The state file is still good for a later try.
        server.SetScript({});
        h.Resume();
        ASSERT_EQ(h.WaitDone(std::chrono::seconds(25)), 200) << h.listener.done->second;
        EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    }
}

// A server that sends an error page as 200 to every request after the first fails the
// transfer, and the number the owner gets must not read as done: it once carried the 200.
TEST(HostileAnswers, ErrorPagesSentAs200NeverEndAsDone) {
    const std::string body = RandomBytes(kLen, 34);
    HostileServer server(body);
    server.SetScript([](const HostileRequest& r) {
        HostileAnswer a;
        if (r.number == 0) {
            a.cutAfter = 1000;
            return a;
        }
        a.status = 200;
        a.body = "<html>busy</html>";
        return a;
    });
    engine::TransferTuning quick;
    quick.maxFailuresWithoutProgress = 2;
    quick.firstRetryDelay = std::chrono::milliseconds(10);
    DownloadHarness h(quick);
    h.Start(server.Url());
    EXPECT_EQ(h.WaitDone(std::chrono::seconds(20)), EPROTO);
    EXPECT_NE(h.listener.done->second.find("200"), std::string::npos) << h.listener.done->second;
    EXPECT_TRUE(std::filesystem::exists(h.State())) << "the state of a failed download is kept";
}

// A redirect target is kept for each part in the state file, and a server may name one as long
// as a header can be (libcurl takes about 100 KB). Under 64 parts such targets once made a
// state file its reader refused as too large, so a pause could never be resumed.
TEST(HostileAnswers, LongRedirectTargetsStillGiveAStateFileThatResumes) {
    const std::string body = RandomBytes(kLen, 43);
    const std::string target = "/t?" + std::string(99000, 'x');
    auto slow = std::make_shared<std::atomic<bool>>(true);
    HostileServer server(body);
    server.SetScript([=](const HostileRequest& r) {
        if (r.target == "/img.gho")
            return HostileAnswer{.status = 302, .reason = "Found", .body = "", .location = target};
        return *slow && r.range ? HostileAnswer{.bytesPerSecond = 16 * 1024} : HostileAnswer{};
    });
    DownloadHarness h(QuickRetries());
    h.d->PartCount = engine::MultipartHttpDownloader::kMaxPartCount;
    h.Start(server.Url());
    ASSERT_TRUE(h.WaitReceived(MiB / 2));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    EXPECT_NO_THROW(engine::ReadStateFile(h.State()));
    *slow = false;
    h.Resume();
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(25)), 200) << h.listener.done->second;
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
}
