// The bandwidth cap on real transfers: held parts are not mistaken for slow servers, and a
// change of the cap reaches a running transfer.
#include <gtest/gtest.h>

#include <algorithm>

#include "digest.h"
#include "download_harness.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {
constexpr int64_t KiB = 1024;

bool AnyDisplay(const RecordingListener& l, const std::string& text) {
    return std::any_of(l.displays.begin(), l.displays.end(),
                       [&](const std::string& d) { return d.find(text) != std::string::npos; });
}
}  // namespace

TEST(CappedDownload, HeldPartsAreNeitherStalledNorCrawling) {
    TestServer server;
    const std::string body = RandomBytes(600 * KiB, 41);
    server.Serve("/img.gho", body);
    // 20 parts share 160 KiB/s in 16 KiB blocks: each part waits about 2 s for its turn, far
    // longer than the stall time and libcurl's own give-up time.
    engine::TransferTuning tuning;
    tuning.stallTimeout = std::chrono::milliseconds(300);
    tuning.stallBackstopSeconds = 1;
    DownloadHarness h(tuning);
    const int64_t cap = 160 * KiB;
    h.d->SetMaxSpeed(cap);
    h.Start(server.Url("/img.gho"));
    ASSERT_EQ(h.WaitDone(), 200) << h.listener.done->second;
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    // One request per part, none restarted or taken over.
    EXPECT_EQ(server.Requests("/img.gho").size(), 20u);
    EXPECT_FALSE(AnyDisplay(h.listener, "retrying")) << h.listener.displays.front();
    EXPECT_EQ(h.listener.segments.size(), 20u);
    // The cap held: the whole took at least what the cap allows, less the bucket's first block
    // and one block of debt.
    const auto& last = h.listener.stats.back();
    EXPECT_GE(last.elapsedMs, 1000.0 * (600 - 32) * KiB / cap);
}

TEST(CappedDownload, LibcurlDoesNotGiveUpOnAPartHeldLongerThanItsBackstop) {
    TestServer server;
    const std::string body = RandomBytes(96 * KiB, 43);
    server.Serve("/img.gho", body);
    // Two parts share 4 KiB/s in 16 KiB blocks: each waits about 8 s for its turn, longer than
    // the seconds over which libcurl measures its speed plus its 1-s give-up time.
    engine::TransferTuning tuning;
    tuning.stallTimeout = std::chrono::milliseconds(300);
    tuning.stallBackstopSeconds = 1;
    DownloadHarness h(tuning);
    h.d->PartCount = 2;
    h.d->SetMaxSpeed(4 * KiB);
    h.Start(server.Url("/img.gho"));
    ASSERT_EQ(h.WaitDone(), 200) << h.listener.done->second;
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    // No request failed (a part that ends first may still take half of the other's range).
    EXPECT_FALSE(AnyDisplay(h.listener, "retrying")) << h.listener.displays.back();
}

TEST(CappedDownload, AChangeReachesTheRunningTransfer) {
    TestServer server;
    const std::string body = RandomBytes(4 << 20, 42);
    server.Serve("/img.gho", body);
    DownloadHarness h;
    EXPECT_EQ(h.d->MaxSpeed(), 0);  // no cap unless asked
    h.d->SetMaxSpeed(32 * KiB);     // two minutes for the file
    h.Start(server.Url("/img.gho"));
    ASSERT_TRUE(h.WaitReceived(16 * KiB));
    EXPECT_LT(h.d->ReceivedBytes(), 1 << 20);
    h.d->SetMaxSpeed(0);
    ASSERT_EQ(h.WaitDone(std::chrono::seconds(60)), 200) << "the lifted cap still held";
    EXPECT_EQ(Sha256OfFile(h.Output()), Sha256Hex(body));
    EXPECT_TRUE(AnyDisplay(h.listener, "Bandwidth cap lifted"));
}
