// An image with further addresses in the catalogue: the window probes and downloads from the
// address that answers when the first one is dead, on a new download and on a resume, and the
// user sees one download.
#include <gtest/gtest.h>

#include <QTest>

#include "digest.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;
// Nothing listens on port 1 of the loopback: a connection is refused at once.
constexpr const char* kDeadAddress = "http://127.0.0.1:1/A.gho";

// Image A at `url` with `mirrors` as its further addresses, and the usual settings.
void CatalogueWithMirrors(WindowHarness& h, const std::string& url, const std::string& mirrors) {
    h.Catalogue("<downs><d name=\"A\" url=\"" + url + "\" mirrors=\"" + mirrors +
                "\"/><d name=\"imgset\"/><d name=\"memo6\" totalcount=\"41\"/></downs>");
}

bool Memo(const app::TfrmMain& w, const std::string& text) {
    return w.DisplayMemo->toPlainText().contains(QString::fromStdString(text));
}

// The download asked whether to install (it completed), or ended in a failure.
bool Ended(WindowHarness& h) {
    return h.WaitFor(
        [&] { return !h.dialogs.shown.empty() || Memo(*h.window, "Finished, error"); });
}

void ExpectCompletedExactly(WindowHarness& h, const std::string& body) {
    ASSERT_FALSE(h.dialogs.shown.empty()) << h.window->DisplayMemo->toPlainText().toStdString();
    EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
    ASSERT_TRUE(std::filesystem::exists(h.FinalDir() / "windows.gho"));
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
}

}  // namespace

TEST(Mirrors, AFirstAddressDeadFromTheStartIsServedByItsMirror) {
    WindowHarness h;
    const std::string body = RandomBytes(3 * MiB, 81);
    h.server.Serve("/mirror/A.gho", body);
    // A local path among them is never opened: it is left out, and the log says so.
    CatalogueWithMirrors(h, kDeadAddress,
                         "file:///etc/passwd&#10;\t" + h.server.Url("/mirror/A.gho") + " ");
    auto& w = h.Open();
    ASSERT_EQ(w.cmb_selSys->count(), 1);
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(Ended(h));
    ExpectCompletedExactly(h, body);
    EXPECT_TRUE(Memo(w, "The further address file:///etc/passwd is left out"));
    EXPECT_FALSE(h.server.Requests("/mirror/A.gho").empty());
}

// The state file names the mirror too: a resume after the first address died goes on from the
// mirror with what is on the disk.
TEST(Mirrors, AResumeAfterTheFirstAddressDiedGoesOnFromItsMirror) {
    WindowHarness h;
    const std::string body = RandomBytes(4 * MiB, 82);
    auto first = std::make_unique<TestServer>();
    first->Serve("/A.gho", body);
    first->AddFault("/A.gho", {.bytesPerSecond = 64 * 1024, .onlyRanged = true});
    h.server.Serve("/mirror/A.gho", body);
    // The mirror crawls while the first address serves, so that the first run leaves work.
    h.server.AddFault("/mirror/A.gho", {.bytesPerSecond = 16 * 1024, .onlyRanged = true});
    CatalogueWithMirrors(h, first->Url("/A.gho"), h.server.Url("/mirror/A.gho"));
    {
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > MiB; }));
        h.Close();  // the program ends mid-transfer
    }
    // The state file the resume starts from names the mirror.
    EXPECT_NE(ReadFile(h.WorkDir() / "windows.gho.Status").find(h.server.Url("/mirror/A.gho")),
              std::string::npos);
    const int64_t fromFirst = first->BytesSent("/A.gho");
    ASSERT_LT(fromFirst, static_cast<int64_t>(body.size()));
    first.reset();  // the first address is dead from now on
    h.server.ClearFaults();
    auto& w = h.Open();
    ASSERT_TRUE(w.btnContinue->isEnabled());
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(Ended(h));
    ExpectCompletedExactly(h, body);
    // Went on, not over: the mirror did not send the bytes already on the disk once more.
    EXPECT_LT(h.server.BytesSent("/mirror/A.gho"),
              static_cast<int64_t>(body.size()) - fromFirst / 2);
}
