// The window under a catalogue entry's chunk list: the list fetched and checked against its
// digest, the repair of bad chunks told on the gauge, no whole-image pass after the last byte;
// and without a list, a damaged image offered for a fresh download.
#include <gtest/gtest.h>

#include <QTest>

#include "chunk_list.h"
#include "digest.h"
#include "http_client.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;

// Serves the list of `body` (4 KiB chunks) at /img/A.chunks; answers its digest.
std::string ServeList(WindowHarness& h, const std::string& body) {
    ChunkList l;
    l.size = static_cast<int64_t>(body.size());
    l.chunkSize = 4096;
    for (size_t at = 0; at < body.size(); at += 4096)
        l.digests.push_back(Sha256Hex(body.substr(at, 4096)));
    const std::string text = FormatChunkList(l);
    h.server.Serve("/img/A.chunks", text);
    return Sha256Hex(text);
}

bool Memo(app::TfrmMain& w, const char* text) {
    return w.DisplayMemo->toPlainText().contains(QString::fromUtf8(text));
}

}  // namespace

TEST(ChunkRepair, BadChunksAreRepairedInSightAndTheEndNeedsNoWholeImagePass) {
    WindowHarness h;
    const std::string body = RandomBytes(2 * MiB, 71);
    const std::string digest = ServeList(h, body);
    h.Images({{"A", body}}, " sha256=\"" + Sha256Hex(body) + "\" chunks=\"" +
                                h.server.Url("/img/A.chunks") + "\" chunks_sha256=\"" + digest +
                                "\"");
    // The first answer arrives damaged; the first repair takes a while, so that it is seen.
    h.server.AddFault("/img/A", {.rangePrefix = "bytes=0-", .corrupt = true, .times = 1});
    h.server.AddFault("/img/A", {.delayMs = 1500, .rangePrefix = "bytes=0-", .times = 1});
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    bool repairShown = false;
    ASSERT_TRUE(h.WaitFor([&] {
        repairShown = repairShown || w.Gauge->format().startsWith(QString::fromUtf8("修复 "));
        return !h.dialogs.shown.empty();
    }));
    EXPECT_TRUE(repairShown) << w.DisplayMemo->toPlainText().toStdString();
    EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
    EXPECT_FALSE(Memo(w, "Checking "));  // the whole-image pass did not run
    EXPECT_EQ(w.Gauge->format(), "%p%");
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
}

// A list the window cannot trust is logged and not used: the image is checked whole. A list
// address that is no web address is never opened (a catalogue could name a device or a pipe of
// the user's machine), even with the right digest.
TEST(ChunkRepair, AListThatCannotBeTrustedIsLoggedAndNotUsed) {
    const std::string body = RandomBytes(MiB, 72);
    struct Case {
        const char* name;
        bool localFile;
        bool rightDigest;
    } cases[] = {{"another digest", false, false}, {"a local file", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        const std::string digest = ServeList(h, body);
        const std::filesystem::path local = h.program / "A.chunks";
        std::string listAt = h.server.Url("/img/A.chunks");
        if (c.localFile) {
            HttpClient client;
            WriteFile(local, client.Get(listAt));
            listAt = local.string();
        }
        h.Images({{"A", body}}, " sha256=\"" + Sha256Hex(body) + "\" chunks=\"" + listAt +
                                    "\" chunks_sha256=\"" +
                                    (c.rightDigest ? digest : Sha256Hex("another list")) + "\"");
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
        EXPECT_TRUE(Memo(w, "cannot be used"));
        EXPECT_TRUE(Memo(w, "Checking "));  // checked whole, as without a list
        EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
    }
}

TEST(ChunkRepair, ADamagedImageWithoutAListIsOfferedAFreshDownload) {
    WindowHarness h;
    const std::string body = RandomBytes(MiB, 73);
    h.Images({{"A", body}}, " sha256=\"" + Sha256Hex("another image") + "\"");
    h.dialogs.answers = {true};  // 是否重新下载? yes
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return h.dialogs.shown.size() >= 2; }));
    EXPECT_EQ(h.dialogs.shown[0].text, "镜像校验失败，文件已损坏，请重新下载");
    EXPECT_EQ(h.dialogs.shown[1].kind, "question");
    EXPECT_EQ(h.dialogs.shown[1].text, "是否重新下载?");
    EXPECT_TRUE(w.FDownloading);  // the fresh download runs
}
