// Downloads from an address and its mirrors: a dead address, a mirror that disagrees on the
// length or serves another file, fail-over without a chunk list that never mixes two files, and
// a resume that finds its mirrors in the state file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "chunk_list_of.h"
#include "download_harness.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// An address nothing listens on: a server that has stopped.
std::string DeadAddress() {
    TestServer gone;
    return gone.Url("/img.gho");
}

engine::TransferTuning QuickRetries() {
    engine::TransferTuning t;
    t.firstRetryDelay = std::chrono::milliseconds(50);
    t.maxRetryDelay = std::chrono::milliseconds(200);
    t.maxFailuresWithoutProgress = 4;
    return t;
}

}  // namespace

// With and without a chunk list (parallel sources and fail-over), a dead address leaves the
// download to its mirror, and the log says what each source served.
TEST(Mirrors, ADeadAddressLeavesTheDownloadToItsMirror) {
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "with a chunk list" : "without one");
        TestServer server;
        const std::string body = RandomBytes(1 << 20, 7);
        server.Serve("/m.gho", body);
        DownloadHarness h;
        h.d->PartCount = 4;
        if (listed) h.d->Chunks = ListOf(body);
        h.d->Mirrors = {server.Url("/m.gho")};
        h.Start(DeadAddress());
        ASSERT_EQ(h.WaitDone(), 200) << h.listener.done->second;
        EXPECT_EQ(ReadWholeFile(h.Output()), body);
        EXPECT_TRUE(h.listener.Said("Source " + server.Url("/m.gho") + ": 1048576 bytes"));
    }
}

// Under a chunk list every source serves parts; a mirror that states another length, or that
// serves another file of the same length, is dropped, and the file is the address's, exactly.
TEST(Mirrors, UnderAChunkListAMirrorOfAnotherFileIsDropped) {
    struct Case {
        const char* name;
        std::string mirrorBody;
        const char* why;
    };
    const std::string body = RandomBytes(2 << 20, 3);
    const Case cases[] = {
        {"another length", body + "x", "dropped: it gives the file's length as 2097153 bytes"},
        {"other bytes", RandomBytes(2 << 20, 4), "do not match the chunk list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Serve("/a.gho", body);
        server.Serve("/m.gho", c.mirrorBody);
        DownloadHarness h;
        h.d->PartCount = 8;
        h.d->Chunks = ListOf(body);
        h.d->Mirrors = {server.Url("/m.gho")};
        h.Start(server.Url("/a.gho"));
        ASSERT_EQ(h.WaitDone(), 200) << h.listener.done->second;
        EXPECT_EQ(ReadWholeFile(h.Output()), body);
        EXPECT_TRUE(h.listener.Said(c.why)) << testing::PrintToString(h.listener.displays);
        EXPECT_FALSE(server.Requests("/m.gho").empty()) << "the mirror was never asked";
    }
}

// Without a chunk list the mirror takes over when the address fails, only after samples of
// what is on disk match its bytes: a mirror serving another file is dropped and none of its
// bytes reach the file.
TEST(Mirrors, WithoutAListAMirrorTakesOverOnlyWhenItsBytesMatch) {
    const std::string body = RandomBytes(2 << 20, 5);
    const std::string other = RandomBytes(2 << 20, 6);
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "the same file" : "another file");
        TestServer server;
        server.Serve("/a.gho", body);
        server.Serve("/m.gho", same ? body : other);
        // Every part's first answer breaks off; after that the address only fails.
        server.AddFault("/a.gho", {.closeAfterBytes = 128 << 10, .times = 4});
        server.AddFault("/a.gho", {.status = 503});
        DownloadHarness h(QuickRetries());
        h.d->PartCount = 4;
        h.d->Mirrors = {server.Url("/m.gho")};
        h.Start(server.Url("/a.gho"));
        if (!same) {
            // The mirror goes; the address's 503s are then waited out, and nothing of the
            // mirror's file may have reached the image meanwhile.
            ASSERT_TRUE(h.queue.RunUntil(
                [&] {
                    return h.listener.Said("differ from those on disk") ||
                           h.listener.done.has_value();
                },
                std::chrono::seconds(30)));
            if (!h.listener.done) h.Pause();
        }
        const int code = h.WaitDone();
        const std::string got = ReadWholeFile(h.Output());
        if (same) {
            ASSERT_EQ(code, 200) << h.listener.done->second;
            EXPECT_EQ(got, body);
            EXPECT_TRUE(h.listener.Said("Continuing from " + server.Url("/m.gho")));
            continue;
        }
        EXPECT_NE(code, 200);
        EXPECT_TRUE(h.listener.Said("differ from those on disk"));
        int64_t mixed = 0;
        for (size_t i = 0; i < got.size() && i < other.size(); ++i)
            mixed += got[i] == other[i] && other[i] != body[i] && other[i] != 0;
        EXPECT_EQ(mixed, 0) << "bytes of the mirror's other file reached the image";
    }
}

// The state file keeps the mirrors: a resume finds them there without being told, and goes on
// from the mirror when the address has died in between.
TEST(Mirrors, AResumeUsesTheMirrorsOfItsStateFile) {
    TestServer server;
    const std::string body = RandomBytes(4 << 20, 9);
    server.Serve("/a.gho", body);
    server.Serve("/m.gho", body);
    server.AddFault("/a.gho", {.bytesPerSecond = 256 << 10});
    DownloadHarness h(QuickRetries());
    h.d->PartCount = 4;
    h.d->Mirrors = {server.Url("/m.gho")};
    h.Start(server.Url("/a.gho"));
    ASSERT_TRUE(h.WaitReceived(512 << 10));
    h.Pause();
    ASSERT_EQ(h.WaitDone(), 204);
    EXPECT_NE(ReadWholeFile(h.State()).find("Mirror1=" + server.Url("/m.gho")), std::string::npos);

    server.ClearFaults();
    server.AddFault("/a.gho", {.status = 503});
    h.NewDownloader();
    h.d->PartCount = 4;
    h.Resume();
    ASSERT_EQ(h.WaitDone(), 200) << h.listener.done->second;
    EXPECT_EQ(ReadWholeFile(h.Output()), body);
    EXPECT_GT(server.BytesSent("/m.gho"), 0);
}
