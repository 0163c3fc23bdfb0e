/*
 * Tests of the main download window, each driven through its own WindowHarness: the harness serves
 * images and faults from a local HTTP server, gives scripted answers to message boxes and records
 * what the shell was asked to start. Each test opens the window, clicks buttons with QTest and
 * waits on harness conditions. It then checks the controls' enabled layout after each event, the
 * progress text helpers, completion into the final folder, resumption from the harness's record
 * after a pause or close, the choice of drive, and failures of the counter report, size probe and
 * checksum.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "digest.h"
#include "paths.h"
#include "transfer_end.h"
#include "window_harness.h"
#include "window_texts.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// 1 << 20 = 1048576 still fits an int; sizes such as 4 * MiB or 6 * MiB are then formed as
// int64_t.
constexpr int64_t MiB = 1 << 20;

// The enabled state of the download controls and the look of btn_down, as each event leaves
// them: btn_down (enabled, caption, red bold), btnStop, btnStart, btnContinue, btn_setup and
// cmb_selSys.
struct Layout {
    bool down;
    std::string caption;
    bool redBold, stop, start, cont, setup, list;
    // The defaulted equality lets EXPECT_EQ compare a whole layout at once, and the operator<<
    // below lets gtest print both sides on a mismatch. The field order matches the brace lists in
    // the tests and the order LayoutOf reads the widgets.
    bool operator==(const Layout&) const = default;
};
Layout LayoutOf(const app::TfrmMain& w) {
    return {w.btn_down->isEnabled(),  w.btn_down->text().toStdString(), w.DownIsRedBold(),
            w.btnStop->isEnabled(),   w.btnStart->isEnabled(),          w.btnContinue->isEnabled(),
            w.btn_setup->isEnabled(), w.cmb_selSys->isEnabled()};
}
std::ostream& operator<<(std::ostream& o, const Layout& l) {
    return o << "down=" << l.down << " '" << l.caption << "' red=" << l.redBold
             << " stop=" << l.stop << " start=" << l.start << " cont=" << l.cont
             << " setup=" << l.setup << " list=" << l.list;
}

}  // namespace

// The image is throttled so the transfer is still running when 暂停 is clicked: 4 MiB at 128 KiB/s
// takes about 32 seconds.
TEST(Download, LayoutsFollowEachEvent) {
    WindowHarness h;
    const std::string body = RandomBytes(4 * MiB, 31);
    h.Images({{"A", body}, {"B", RandomBytes(1000, 32)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = h.Open();
    // Before any transfer only 下载 (red bold) and the system list are enabled.
    EXPECT_EQ(LayoutOf(w), (Layout{true, "下载", true, false, false, false, false, true}));

    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    EXPECT_TRUE(w.FDownloading);
    EXPECT_EQ(LayoutOf(w), (Layout{false, "下载", false, true, false, false, false, false}));
    // Waiting for received bytes makes the pause leave state that can later be continued.
    ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));

    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    // After a pause the caption turns to 重新下载 and btnStart becomes the way to go on.
    EXPECT_EQ(LayoutOf(w), (Layout{true, "重新下载", true, false, true, false, false, true}));
    // A pause produces only its log line.
    ASSERT_TRUE(h.WaitFor([&] {
        return w.DisplayMemo->toPlainText().contains("Finished, error #204 Transfert paused");
    }));
    // A pause shows no message box, only the #204 log line.
    EXPECT_TRUE(h.dialogs.shown.empty());

    // Continue in the same run, then pause again.
    h.server.ClearFaults();
    // Half the earlier rate, so the continued transfer is surely still running at the second
    // pause.
    h.server.AddFault("/img/A", {.bytesPerSecond = 64 * 1024, .onlyRanged = true});
    QTest::mouseClick(w.btnStart, Qt::LeftButton);
    EXPECT_EQ(LayoutOf(w), (Layout{false, "重新下载", false, true, false, false, false, false}));
    ASSERT_TRUE(h.WaitFor([&] {
        // A count of exactly one means the first pause's line is the only one, so the continued
        // transfer has not yet been paused again.
        return w.DisplayMemo->toPlainText().count("Transfert paused") == 1 && w.MPHttp->Running();
    }));
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    EXPECT_EQ(LayoutOf(w), (Layout{true, "重新下载", true, false, true, false, false, true}));

    // Selecting another system and back offers the record, not the paused transfer.
    w.cmb_selSys->setCurrentIndex(1);
    // On another system, 继续 and btnStart are both off, and the gauge and byte label are cleared.
    EXPECT_EQ(LayoutOf(w), (Layout{true, "重新下载", true, false, false, false, false, true}));
    EXPECT_EQ(w.Gauge->value(), 0);
    EXPECT_TRUE(w.lblJD->text().isEmpty());
    w.cmb_selSys->setCurrentIndex(0);
    // Back on the first system, the paused transfer is offered through btnContinue, not btnStart.
    EXPECT_EQ(LayoutOf(w), (Layout{true, "重新下载", true, false, false, true, false, true}));
    // The recorded progress is shown again: the pause's last figures.
    ASSERT_GT(std::stoll(h.Record("begin")), 0);
    EXPECT_EQ(w.Gauge->value(), std::stoi(h.Record("procent")));
    EXPECT_EQ(w.lblJD->text().toStdString(),
              app::MegabyteText(std::stoll(h.Record("begin"))) + "/" + app::MegabyteText(4 * MiB));

    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    EXPECT_EQ(LayoutOf(w), (Layout{false, "重新下载", false, true, false, false, false, false}));
    // Faults are cleared after the continue has started, so the rest arrives unthrottled.
    h.server.ClearFaults();
    ASSERT_TRUE(h.WaitDownloadDone());
    // Completion with the prompt declined.
    EXPECT_EQ(LayoutOf(w), (Layout{true, "重新下载", true, false, false, false, true, true}));
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
}

TEST(Progress, TextRules) {
    // Bytes are shown as megabytes with two decimals: 1048576 gives 1.00.
    EXPECT_EQ(app::MegabyteText(1048576), "1.00");
    EXPECT_EQ(app::MegabyteText(0), "0.00");
    // 5 << 30 = 5368709120 bytes, beyond a 32-bit int, and 5368709120 / 1048576 = 5120.
    EXPECT_EQ(app::MegabyteText(5LL << 30), "5120.00");  // past 2 GiB
    EXPECT_EQ(app::KilobytesPerSecondText(15.9), "1");
    EXPECT_EQ(app::KilobytesPerSecondText(7.9), "0");
    // WholePercent rounds to nearest: 0.4 gives 0 and 42.6 gives 43.
    EXPECT_EQ(app::WholePercent(0.4), 0);
    EXPECT_EQ(app::WholePercent(42.6), 43);
    EXPECT_EQ(app::WholePercent(100), 100);
    // 3723000 ms is 3723 s = 1 h 2 min 3 s, shown as 01:02:03; the speed is shown with two
    // decimals, 123.456 as 123.46.
    EXPECT_EQ(app::StatsLine(1048576, 50, 123.456, 3723000),
              "已下载(MB):1.00 完成: 50% 速度(KB/秒):123.46 耗时:01:02:03");
}

TEST(Download, CompletesToTheFinalFolderAndStartsTheInstallerOnYes) {
    WindowHarness h;
    const std::string body = RandomBytes(3 * MiB + 5, 33);
    h.Images({{"A", body}});
    std::filesystem::create_directories(h.WorkDir());
    WriteFile(h.WorkDir() / "windows.gho", "stale");  // must not strand the new image
    std::filesystem::create_directories(h.FinalDir());
    // Both files already in the final folder: the image is expected to be replaced, the installer
    // left as it is.
    WriteFile(h.FinalDir() / "windows.gho", "older image");
    WriteFile(h.FinalDir() / app::InstallerFile(), "installer already there");
    // Yes to the completion prompt starts the installer and hides the window, which the wait below
    // detects.
    h.dialogs.answers = {true};
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return !w.isVisible(); }));
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
    EXPECT_EQ(ReadFile(h.FinalDir() / app::InstallerFile()),
              "installer already there");  // not overwritten
    EXPECT_FALSE(std::filesystem::exists(h.WorkDir() / "windows.gho.tmp"));
    // After the move, neither the partial image nor its state file is left in the work folder.
    EXPECT_FALSE(std::filesystem::exists(h.WorkDir() / "windows.gho.Status"));
    ASSERT_EQ(h.shell.started.size(), 1u);
    EXPECT_EQ(h.shell.started[0], Utf8Of(h.FinalDir() / app::InstallerFile()));
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
    EXPECT_EQ(h.dialogs.shown[0].caption, "询问");
    // The record: emptied but for procent and finish.
    EXPECT_EQ(h.Record("url"), "");
    EXPECT_EQ(h.Record("begin"), "0");
    EXPECT_EQ(h.Record("procent"), "100");
    EXPECT_EQ(h.Record("finish"), (h.FinalDir() / "windows.gho").string());
    // The counter: 41 + 1.
    auto posts = h.server.Requests("/url/savexml.asp");
    ASSERT_EQ(posts.size(), 1u);
    // Exactly one POST, carrying the same count in the query and the body.
    EXPECT_EQ(posts[0].target, "/url/savexml.asp?count=42");
    EXPECT_EQ(posts[0].body, "tt=42");
    EXPECT_TRUE(w.DisplayMemo->toPlainText().contains("Finished"));
}

// Without an installer in the final folder, the program folder's copy is placed beside the image,
// and btn_setup asks again each time it is clicked.
TEST(Download, DeclinedPromptEnablesSetupWhichAsksAgain) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(MiB, 34)}});
    std::filesystem::remove(h.program / app::InstallerFile());
    WriteFile(h.program / app::InstallerFile(), "from the program folder");
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_TRUE(w.btn_setup->isEnabled());
    EXPECT_EQ(ReadFile(h.FinalDir() / app::InstallerFile()),
              "from the program folder");  // copied beside it
    // Answers are used in order: No to the first 安装 click keeps the window, Yes to the second
    // starts the installer.
    h.dialogs.answers = {false, true};
    QTest::mouseClick(w.btn_setup, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return h.dialogs.shown.size() == 2; }));
    EXPECT_TRUE(w.isVisible());
    QTest::mouseClick(w.btn_setup, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return !w.isVisible(); }));
    EXPECT_EQ(h.shell.started,
              std::vector<std::string>{Utf8Of(h.FinalDir() / app::InstallerFile())});

    // At the next start the finished image is offered again.
    h.dialogs.shown.clear();
    // On reopening, the finished image is offered at start-up; the scripted No keeps this window
    // open.
    h.dialogs.answers = {false};
    auto& again = h.Open();
    EXPECT_EQ(again.btn_down->text().toStdString(), "重新下载");
    EXPECT_TRUE(again.btn_setup->isEnabled());
    ASSERT_TRUE(h.WaitFor([&] { return h.dialogs.shown.size() == 1; }));
    EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
}

// Closing the window mid-transfer must leave a record that a new window can continue from.
TEST(Download, CloseDuringADownloadThenResumeInANewWindow) {
    WindowHarness h;
    const std::string body = RandomBytes(6 * MiB, 35);
    h.Images({{"A", RandomBytes(100, 1)}, {"B", body}});
    h.server.AddFault("/img/B", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    {
        auto& w = h.Open();
        w.cmb_selSys->setCurrentIndex(1);
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
        h.Close();
    }
    EXPECT_EQ(h.Record("url"), h.server.Url("/img/B"));
    EXPECT_EQ(h.Record("filename"), "windows.gho.tmp");
    EXPECT_EQ(h.Record("status"), "windows.gho.Status");
    EXPECT_GT(std::stoll(h.Record("begin")), 0);
    // The record's end holds the full image size, 6 MiB.
    EXPECT_EQ(std::stoll(h.Record("end")), 6 * MiB);
    h.server.ClearFaults();
    auto& w = h.Open();
    EXPECT_EQ(w.cmb_selSys->currentIndex(), 0);  // the selection stays
    // A recorded interrupted transfer opens with 继续 on and 下载 off.
    EXPECT_TRUE(w.btnContinue->isEnabled());
    EXPECT_FALSE(w.btn_down->isEnabled());
    EXPECT_FALSE(w.lblJD->text().isEmpty());
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
}

TEST(Download, FailedResumeTellsOnceThenAsksBeforeANewDownload) {
    WindowHarness h;
    // The image then changes on the server, so the resume fails.
    ASSERT_TRUE(h.LeaveAnInterruptedDownload(RandomBytes(4 * MiB, 36), RandomBytes(4 * MiB, 37)));
    auto& w = h.Open();
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.FResumeFailed; }));
    // The short wait gives a second message box time to appear, so the size check below proves the
    // failure is told once.
    QTest::qWait(200);
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].text,
              "续传失败!\n" + app::TransferFailureText(engine::TransferEnd::FileChanged(""),
                                                       h.WorkDir(), false));
    EXPECT_EQ(h.dialogs.shown[0].caption, "提示");
    EXPECT_EQ(w.btn_down->text().toStdString(), "重新下载");
    EXPECT_TRUE(w.DisplayMemo->toPlainText().contains("Finished, error #412"));
    const auto partial = h.WorkDir() / "windows.gho.tmp";
    ASSERT_TRUE(std::filesystem::exists(partial));
    h.dialogs.answers = {false};
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    // The question box comes within the click itself, so no wait is needed before counting.
    ASSERT_EQ(h.dialogs.shown.size(), 2u);
    EXPECT_EQ(h.dialogs.shown[1].text, "是否重新下载?");
    EXPECT_TRUE(std::filesystem::exists(partial));  // No leaves everything as it was
    h.dialogs.answers = {true};
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    EXPECT_TRUE(w.FDownloading);
    ASSERT_TRUE(h.WaitDownloadDone());
}

// The same 1000-byte image is downloaded under three free-space maps, and each map must choose the
// listed drive. In the first case E is chosen although F has more room, and equal room on all
// three drives chooses D. G points to a folder that does not exist.
TEST(Download, DriveScanNeedsStrictlyMoreRoom) {
    WindowHarness h;
    const std::string body = RandomBytes(1000, 38);
    h.Images({{"A", body}});
    for (const char* d : {"d", "e", "f"}) std::filesystem::create_directories(h.drives / d);
    h.driveMap = "D=" + (h.drives / "d").string() + ";E=" + (h.drives / "e").string() +
                 ";F=" + (h.drives / "f").string() + ";G=" + (h.drives / "missing").string();
    struct Case {
        uint64_t d, e, f;
        std::string chosen;
    } cases[] = {{1000, 1001, 5000, "e"}, {5000, 5000, 5000, "d"}, {10, 1000, 999, "f"}};
    for (const auto& c : cases) {
        h.disk.free = {{(h.drives / "d").string(), c.d},
                       {(h.drives / "e").string(), c.e},
                       {(h.drives / "f").string(), c.f}};
        auto& w = h.Open();
        // StartDownload is called directly, so the chosen work folder can be read at once.
        w.StartDownload();
        // The work folder is <drive>/kembra/tempsoft.
        EXPECT_EQ(w.FWorkDir, (h.drives / c.chosen / "kembra" / "tempsoft").string());
        ASSERT_TRUE(h.WaitDownloadDone());
    }
    // With only the missing drive mapped, 下载 gives one error box and starts nothing.
    h.driveMap = "G=" + (h.drives / "missing").string();
    auto& w = h.Open();
    h.dialogs.shown.clear();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].kind, "error");
    EXPECT_FALSE(w.FDownloading);
}

TEST(Download, CounterReportAndProbeFailures) {
    WindowHarness h;
    // A has an empty url and memo6 an empty totalcount.
    h.Catalogue(
        "<downs><d name=\"A\" url=\"\"/><d name=\"imgset\"/><d name=\"memo6\" "
        "totalcount=\"\"/></downs>");
    auto& w = h.Open();
    // The report with these entries shows 网址不存在！ and sends nothing to the counter.
    w.ReportDownloadCount();
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].text, "网址不存在！");
    EXPECT_TRUE(h.server.Requests("/url/savexml.asp").empty());
    // An empty address answers -1 without traffic, and the user is told.
    size_t before = h.server.Requests().size();
    // An empty address gives -1 without a request, which the request count before and after
    // confirms.
    EXPECT_EQ(w.GetRemoteFileSize(""), -1);
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    EXPECT_EQ(h.server.Requests().size(), before);
    EXPECT_EQ(h.dialogs.shown.back().text, "该系统对应的网址不存在！");
    EXPECT_FALSE(w.FDownloading);
}

TEST(Download, ChecksumMismatchIsNotOffered) {
    WindowHarness h;
    const std::string body = RandomBytes(MiB, 39);
    // The catalogue's sha256 belongs to other data, so the downloaded image can never match it.
    h.Images({{"A", body}}, " sha256=\"" + Sha256Hex("something else") + "\"");
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    ASSERT_GE(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].text, "镜像校验失败，文件已损坏，请重新下载");
    for (const auto& b : h.dialogs.shown) EXPECT_NE(b.text, "下载完成，是否重装系统？");
    EXPECT_FALSE(std::filesystem::exists(h.FinalDir() / "windows.gho"));
    // A mismatched image is not moved to the final folder, not recorded as finished and not
    // offered for installing.
    EXPECT_EQ(h.Record("finish"), "");
    EXPECT_FALSE(w.btn_setup->isEnabled());
    EXPECT_TRUE(h.server.Requests("/url/savexml.asp").empty());  // not counted as a download

    // A second harness with the right digest shows that the same body completes when the checksum
    // matches.
    WindowHarness ok;
    ok.Images({{"A", body}}, " sha256=\"" + Sha256Hex(body) + "\"");
    auto& w2 = ok.Open();
    QTest::mouseClick(w2.btn_down, Qt::LeftButton);
    ASSERT_TRUE(ok.WaitDownloadDone());
    EXPECT_EQ(Sha256OfFile(ok.FinalDir() / "windows.gho"), Sha256Hex(body));
}

TEST(Download, ProbeFollowsRedirectsOnlyForTheMirror) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(5000, 40)}});
    h.server.AddFault("/mirror/a.gho", {.redirectTo = h.server.Url("/img/A")});
    h.server.AddFault("/elsewhere/a.gho", {.redirectTo = h.server.Url("/img/A")});
    // Redirects are followed only when the probed path starts with this prefix.
    h.mirrorPrefix = "/mirror/";
    auto& w = h.Open();
    EXPECT_EQ(w.GetRemoteFileSize(h.server.Url("/mirror/a.gho")), 5000);
    // The same redirect from outside the mirror prefix gives -1.
    EXPECT_EQ(w.GetRemoteFileSize(h.server.Url("/elsewhere/a.gho")), -1);
    EXPECT_EQ(w.GetRemoteFileSize(h.server.Url("/img/A")), 5000);
    // Port 1 refuses the connection, which also gives -1.
    EXPECT_EQ(w.GetRemoteFileSize("http://127.0.0.1:1/refused.gho"), -1);
}
