// The plan a transfer takes from its catalogue entry: made from the entry alone, the same when a
// resume rebuilds it from the record's address, and given to the downloader whole, replacing
// what an earlier transfer left there.
#include "transfer_plan.h"

#include <gtest/gtest.h>

#include "test_server.h"

using namespace vorlek;
using vorlek::app::TransferPlan;

namespace {

const std::string kDigest(64, 'a');

TItemEx Entry(std::string url, std::string sha256, std::string size,
              std::vector<std::string> mirrors = {}, std::string chunks = {}) {
    TItemEx e;
    e.name = "A";
    e.url = std::move(url);
    e.sha256 = std::move(sha256);
    e.size = std::move(size);
    e.mirrors = std::move(mirrors);
    e.chunks = std::move(chunks);
    if (!e.chunks.empty()) e.chunksSha256 = kDigest;
    return e;
}

}  // namespace

// Only a signed catalogue's entry that names its image completely fixes the length; the
// further addresses and the chunk list come from the entry either way.
TEST(TransferPlan, TakesFromTheEntryWhatTheDownloaderGetsBeyondItsProperties) {
    struct Case {
        const char* what;
        TItemEx entry;
        bool signedCatalogue;
        int64_t expectedLength;
    } cases[] = {
        {"signed, digest and size", Entry("http://h/a", kDigest, "1000"), true, 1000},
        {"unsigned", Entry("http://h/a", kDigest, "1000"), false, -1},
        {"signed without a size", Entry("http://h/a", kDigest, ""), true, -1},
        {"signed without a digest", Entry("http://h/a", "", "1000"), true, -1},
        {"signed, a size with a sign", Entry("http://h/a", kDigest, "+1000"), true, -1},
        {"signed, mirrors and chunks",
         Entry("http://h/a", kDigest, "7", {"http://m/a", "https://n/a"}, "http://h/a.chunks"),
         true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TransferPlan plan = TransferPlan::ForEntry(c.entry, c.signedCatalogue);
        ASSERT_NE(plan.Entry(), nullptr);
        EXPECT_EQ(*plan.Entry(), c.entry);
        EXPECT_EQ(plan.Url(), c.entry.url);
        EXPECT_EQ(plan.Mirrors(), c.entry.mirrors);
        EXPECT_EQ(plan.ExpectedLength(), c.expectedLength);
        EXPECT_EQ(plan.ChunksUrl(), c.entry.chunks);
        EXPECT_EQ(plan.ChunksSha256(), c.entry.chunksSha256);
    }
}

TEST(TransferPlan, TheRecordsAddressRebuildsThePlanTheStartMade) {
    const std::vector<TItemEx> entries{
        Entry("http://h/a", kDigest, "10", {"http://m/a"}),
        Entry("http://h/b", kDigest, "20", {}, "http://h/b.chunks"),
        // A second entry with the first one's address: the record cannot tell them apart, and
        // the first is the one found, as it always was.
        Entry("http://h/a", "", "", {"http://other/a"}),
    };
    for (bool signedCatalogue : {false, true}) {
        SCOPED_TRACE(signedCatalogue ? "signed" : "unsigned");
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(TransferPlan::ForRecord(entries, entries[i].url, signedCatalogue),
                      TransferPlan::ForEntry(entries[i], signedCatalogue));
        EXPECT_NE(TransferPlan::ForRecord(entries, "http://h/a", signedCatalogue),
                  TransferPlan::ForEntry(entries[2], signedCatalogue));
        // The catalogue no longer lists it: the address is all there is.
        const TransferPlan gone = TransferPlan::ForRecord(entries, "http://h/c", signedCatalogue);
        EXPECT_EQ(gone.Entry(), nullptr);
        EXPECT_EQ(gone.Url(), "http://h/c");
        EXPECT_TRUE(gone.Mirrors().empty());
        EXPECT_EQ(gone.ExpectedLength(), -1);
        EXPECT_TRUE(gone.ChunksUrl().empty());
        EXPECT_EQ(gone, TransferPlan::ForRecord({}, "http://h/c", signedCatalogue));
    }
}

// What an earlier transfer gave the downloader never reaches the next one, and a chunk list
// that cannot be had is said and left out rather than refusing the download.
TEST(TransferPlan, GivesTheDownloaderItsValuesAndNothingAnEarlierTransferLeft) {
    test::TestServer server;
    const std::string missingList = server.Url("/none.chunks");
    struct Case {
        const char* what;
        TransferPlan plan;
        std::vector<std::string> mirrors;
        int64_t expectedLength;
        std::vector<std::string> logged;  // parts of the log, in order
    } cases[] = {
        {"no transfer", TransferPlan(), {}, -1, {}},
        {"a recorded entry the catalogue lost",
         TransferPlan::ForRecord({}, "http://h/a", true),
         {},
         -1,
         {}},
        {"mirrors and a length",
         TransferPlan::ForEntry(Entry("http://h/a", kDigest, "99", {"http://m/a"}), true),
         {"http://m/a"},
         99,
         {"Further addresses of http://h/a: http://m/a"}},
        {"a chunk list at a local path",
         TransferPlan::ForEntry(Entry("http://h/a", "", "", {}, "file:///etc/passwd"), false),
         {},
         -1,
         {"The chunk list file:///etc/passwd cannot be used: it is no web address"}},
        {"a chunk list the server does not have",
         TransferPlan::ForEntry(Entry("http://h/a", "", "", {}, missingList), false),
         {},
         -1,
         {"the image is checked whole instead"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::MultipartHttpDownloader d([](std::function<void()>) {}, nullptr);
        d.Mirrors = {"http://earlier/a"};
        d.ExpectedLength = 12345;
        d.Chunks = std::make_shared<const ChunkList>();
        d.ChunksUrl = "http://earlier/a.chunks";
        d.ChunksSha256 = kDigest;
        std::vector<std::string> log;
        c.plan.Give(d, [&](const std::string& line) { log.push_back(line); });
        EXPECT_EQ(d.Mirrors, c.mirrors);
        EXPECT_EQ(d.ExpectedLength, c.expectedLength);
        EXPECT_EQ(d.Chunks, nullptr);
        EXPECT_TRUE(d.ChunksUrl.empty());
        EXPECT_TRUE(d.ChunksSha256.empty());
        ASSERT_EQ(log.size(), c.logged.size());
        for (size_t i = 0; i < log.size(); ++i)
            EXPECT_NE(log[i].find(c.logged[i]), std::string::npos) << log[i];
    }
}

// A mirror the catalogue gives that cannot be used is named in the log, in printable form.
TEST(TransferPlan, NamesTheFurtherAddressesLeftOut) {
    TItemEx e = Entry("http://h/a", "", "");
    SplitMirrors("http://m/a file:///x ftp://f/\x01", e.mirrors, e.mirrorsLeftOut);
    engine::MultipartHttpDownloader d([](std::function<void()>) {}, nullptr);
    std::vector<std::string> log;
    TransferPlan::ForEntry(e, false).Give(d, [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(d.Mirrors, std::vector<std::string>{"http://m/a"});
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("The further address file:///x is left out", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("The further address ftp://f/? is left out", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "Further addresses of http://h/a: http://m/a");
}
