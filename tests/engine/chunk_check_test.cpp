// Downloads under a chunk list: each chunk checked as it lands, a bad one fetched again, a
// chunk that never matches failing the transfer, and a resume that repairs damage on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "atomic_file.h"
#include "chunk_list.h"
#include "chunk_list_of.h"
#include "digest.h"
#include "download_harness.h"
#include "state_file.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t kChunk = 64 << 10;

// Records the chunk figures too.
struct ChunkListener : RecordingListener {
    std::vector<engine::ChunkFigures> chunks;
    void OnChunks(const engine::ChunkFigures& f) override { chunks.push_back(f); }
};

struct ChunkHarness : DownloadHarness {
    ChunkListener chunkListener;
    ChunkHarness() {
        d = std::make_unique<engine::MultipartHttpDownloader>(queue.executor(), &chunkListener);
        chunkListener.downloader = d.get();
        d->StateFileName = State().string();
        d->PartCount = 4;
    }
    int WaitEnd() {
        queue.RunUntil([&] { return chunkListener.done.has_value(); }, std::chrono::seconds(90));
        return chunkListener.done ? chunkListener.done->first : -1;
    }
    /// Pauses once `bytes` are received, and waits for the pause's end.
    bool PauseWhenReceived(int64_t bytes) {
        if (!queue.RunUntil([&] { return d->ReceivedBytes() >= bytes; }, std::chrono::seconds(60)))
            return false;
        Pause();
        queue.RunUntil([&] { return chunkListener.done.has_value(); }, std::chrono::seconds(30));
        return true;
    }
};

void Flip(const std::filesystem::path& file, int64_t at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    const char c = static_cast<char>(f.get() ^ 0x40);
    f.seekp(at);
    f.put(c);
}

}  // namespace

TEST(ChunkCheck, AChunkCorruptedOnceIsFetchedAgainAlone) {
    TestServer server;
    const std::string body = RandomBytes(1 << 20, 31);
    server.Serve("/img.gho", body);
    // The answer to part 1 arrives with every byte wrong: its chunks, and only they, are
    // fetched again.
    server.AddFault("/img.gho", {.rangePrefix = "bytes=262144-", .corrupt = true, .times = 1});
    ChunkHarness h;
    h.d->Chunks = ListOf(body);
    h.Start(server.Url("/img.gho"));
    ASSERT_EQ(h.WaitEnd(), 200) << h.chunkListener.done->second;
    EXPECT_EQ(ReadWholeFile(h.Output()), body);
    ASSERT_FALSE(h.chunkListener.chunks.empty());
    const engine::ChunkFigures last = h.chunkListener.chunks.back();
    EXPECT_GE(last.bad, 1);
    EXPECT_LE(last.bad, 4);  // part 1 holds 4 chunks
    EXPECT_EQ(last.fetchedAgain, last.bad);
    EXPECT_EQ(last.repairing, 0);
    EXPECT_EQ(last.checked, 16 + last.bad);
    EXPECT_GE(last.verdictMs, 0);
    EXPECT_FALSE(h.chunkListener.coverageBroken) << *h.chunkListener.coverageBroken;
    // Each repair asked for one bad chunk's own range, nothing around it.
    int repairs = 0;
    for (const auto& r : server.Requests("/img.gho")) {
        for (int64_t i = 4; i < 8; ++i)
            repairs += r.Header("Range") == "bytes=" + std::to_string(i * kChunk) + "-" +
                                                std::to_string((i + 1) * kChunk - 1);
    }
    EXPECT_EQ(repairs, last.fetchedAgain);
}

TEST(ChunkCheck, AChunkThatNeverMatchesFailsTheTransferAndKeepsTheState) {
    TestServer server;
    const std::string body = RandomBytes(1 << 20, 32);
    server.Serve("/img.gho", body);
    server.AddFault("/img.gho", {.rangePrefix = "bytes=262144-", .corrupt = true});
    ChunkHarness h;
    h.d->Chunks = ListOf(body);
    h.Start(server.Url("/img.gho"));
    EXPECT_EQ(h.WaitEnd(), EBADMSG);
    EXPECT_EQ(h.chunkListener.done->second,
              "chunk 4 does not match its list after 3 tries: the server is serving another file");
    EXPECT_TRUE(std::filesystem::exists(h.State()));
}

TEST(ChunkCheck, AResumeRepairsDamagedChunksAndFetchesOnlyWhatIsMissing) {
    TestServer server;
    const int64_t len = 2 << 20;
    const std::string body = RandomBytes(len, 33);
    server.Serve("/img.gho", body);
    server.AddFault("/img.gho", {.bytesPerSecond = 256 << 10, .onlyRanged = true});
    ChunkHarness h;
    h.d->PartCount = 2;
    h.d->Chunks = ListOf(body);
    h.d->ChunksUrl = "http://127.0.0.1/img.gho.chunks";
    h.d->ChunksSha256 = std::string(64, 'a');
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.PauseWhenReceived(3 * kChunk));
    const engine::DownloadState saved = engine::ReadStateFile(h.State());
    EXPECT_EQ(saved.chunksUrl, "http://127.0.0.1/img.gho.chunks");
    EXPECT_EQ(saved.chunksSha256, std::string(64, 'a'));
    int64_t done = 0;
    for (const auto& p : saved.parts) done += p.dataCount;
    ASSERT_GE(saved.parts[0].dataCount, kChunk);
    // Damage in the first done bytes (which the identity check samples) and in the second part.
    Flip(h.Output(), 10);
    ASSERT_GE(saved.parts[1].dataCount, kChunk);
    Flip(h.Output(), saved.parts[1].startOffset + 100);

    // Still throttled, so that a request cut at a moved end sends little past it.
    const int64_t sentBefore = server.BytesSent("/img.gho");
    h.chunkListener.done.reset();
    h.chunkListener.chunks.clear();
    h.Resume();
    ASSERT_EQ(h.WaitEnd(), 200) << h.chunkListener.done->second;
    EXPECT_EQ(ReadWholeFile(h.Output()), body);
    const engine::ChunkFigures last = h.chunkListener.chunks.back();
    EXPECT_EQ(last.bad, 2);
    EXPECT_EQ(last.fetchedAgain, 2);
    // What was missing, the two damaged chunks and nothing more.
    EXPECT_LE(server.BytesSent("/img.gho") - sentBefore, len - done + 2 * kChunk + 64 * 1024);
}

// A chunk list says what the file must be: a server's file of another size is another file,
// with one address as with a mirror. The transfer fails at the first answer, before a byte is
// written.
TEST(ChunkCheck, AListForAnotherSizeFailsTheTransferAtOnce) {
    TestServer server;
    const std::string body = RandomBytes(300000, 34);
    server.Serve("/img.gho", body);
    server.Serve("/m.gho", body);
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "with a mirror" : "one address");
        ChunkHarness h;
        h.d->Chunks = ListOf(body + "x");
        if (mirrored) h.d->Mirrors = {server.Url("/m.gho")};
        h.Start(server.Url("/img.gho"));
        ASSERT_EQ(h.WaitEnd(), engine::kWrongLengthCode) << h.chunkListener.done->second;
        EXPECT_NE(h.chunkListener.done->second.find("300001"), std::string::npos)
            << h.chunkListener.done->second;
        EXPECT_EQ(std::filesystem::file_size(h.Output()), 0u) << "bytes were written";
    }
}

// The list a download started with is the one its bytes on disk were checked against: a
// resume without it, with another list, or with a list for another size, does not begin.
TEST(ChunkCheck, AResumeNeedsTheListItsStateNames) {
    TestServer server;
    const std::string body = RandomBytes(1 << 20, 35);
    server.Serve("/img.gho", body);
    server.AddFault("/img.gho", {.bytesPerSecond = 256 << 10, .onlyRanged = true});
    ChunkHarness h;
    h.d->PartCount = 2;
    h.d->Chunks = ListOf(body);
    h.d->ChunksUrl = "http://127.0.0.1/img.gho.chunks";
    h.d->ChunksSha256 = std::string(64, 'a');
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.PauseWhenReceived(kChunk));
    struct Case {
        const char* name;
        std::shared_ptr<const ChunkList> list;
        std::string digest;
        bool resumes;
    } cases[] = {
        {"no list", nullptr, "", false},
        {"another list", ListOf(body), std::string(64, 'b'), false},
        {"a list for another size", ListOf(body + "x"), std::string(64, 'a'), false},
        {"the same list, its digest in capitals", ListOf(body), std::string(64, 'A'), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.d->Chunks = c.list;
        h.d->ChunksSha256 = c.digest;
        if (!c.resumes) {
            bool refused = false;
            try {
                h.Resume();
            } catch (const engine::StateFileError& e) {
                refused = true;
                EXPECT_NE(std::string(e.what()).find("img.gho.chunks"), std::string::npos)
                    << e.what();
            }
            if (!refused) {
                h.Pause();
                ADD_FAILURE() << "the resume went on";
            }
            continue;
        }
        h.chunkListener.done.reset();
        h.Resume();
        ASSERT_EQ(h.WaitEnd(), 200) << h.chunkListener.done->second;
        EXPECT_EQ(ReadWholeFile(h.Output()), body);
    }
}
