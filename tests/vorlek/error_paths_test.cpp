// The window's error paths: refusals, a record that cannot be written, pauses that leave
// nothing to continue, a missing installer, and a window destroyed while its transfer runs.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include "ini_file.h"
#include "transfer_end.h"
#include "window_harness.h"
#include "window_texts.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;

int BoxesWith(const WindowHarness& h, const std::string& text) {
    int n = 0;
    for (const auto& b : h.dialogs.shown) n += b.text == text;
    return n;
}

void ExpectIdle(const app::TfrmMain& w) {
    EXPECT_FALSE(w.FDownloading);
    EXPECT_TRUE(w.btn_down->isEnabled());
    EXPECT_TRUE(w.DownIsRedBold());
    EXPECT_TRUE(w.cmb_selSys->isEnabled());
    EXPECT_FALSE(w.btnStop->isEnabled()) << "暂停 would pause a transfer that never began";
    EXPECT_FALSE(w.btnStart->isEnabled());
    EXPECT_FALSE(w.btnContinue->isEnabled());
}

}  // namespace

TEST(ErrorPaths, EachRefusalEndsInTheIdleLayoutWithAChineseMessage) {
    struct Case {
        const char* name;
        std::function<void(WindowHarness&)> arrange;
        std::function<std::string(WindowHarness&)> message;
        const char* caption;
    } cases[] = {
        {"no drive", [](WindowHarness& h) { h.driveMap = "D=" + (h.drives / "gone").string(); },
         [](WindowHarness& h) { return app::NoDriveText({(h.drives / "gone").string()}); }, "错误"},
        {"folder cannot be made",
         [](WindowHarness& h) { WriteFile(h.DriveD() / "kembra", "a file, not a folder"); },
         [](WindowHarness& h) {
             return app::UnwritableFolderText(h.WorkDir(),
                                              std::make_error_code(std::errc::not_a_directory));
         },
         "错误"},
        {"partial image cannot be created",
         [](WindowHarness& h) {
             std::filesystem::create_directories(h.WorkDir() / "windows.gho.tmp");
         },
         [](WindowHarness& h) {
             return app::UnwritableFolderText(h.WorkDir(),
                                              std::make_error_code(std::errc::is_a_directory));
         },
         "错误"},
        {"size probe fails", [](WindowHarness& h) { h.server.AddFault("/img/A", {.status = 404}); },
         [](WindowHarness&) { return std::string("该系统对应的网址不存在！"); }, "提示"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.Images({{"A", RandomBytes(1000, 52)}});
        c.arrange(h);
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_EQ(h.dialogs.shown.size(), 1u);
        EXPECT_EQ(h.dialogs.shown[0].caption, c.caption);
        EXPECT_EQ(h.dialogs.shown[0].text, c.message(h));
        ExpectIdle(w);
        EXPECT_TRUE(w.MPHttp->StateFileName.empty()) << "nothing was set up for a transfer";
    }
}

TEST(ErrorPaths, AFailedProbeKeepsTheFinishedImage) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(1000, 57)}});
    const auto image = h.FinalDir() / "windows.gho";
    std::filesystem::create_directories(h.FinalDir());
    WriteFile(image, "the image downloaded last time");
    IniFile(h.program / "down.ini").WriteString("download", "finish", image.string());
    h.server.AddFault("/img/A", {.status = 404});
    auto& w = h.Open();  // offers to install it; the scripted answer is No
    ASSERT_TRUE(h.WaitFor([&] { return w.btn_down->isEnabled(); }));
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    EXPECT_EQ(h.dialogs.shown.back().text, "该系统对应的网址不存在！");
    EXPECT_EQ(ReadFile(image), "the image downloaded last time");
    EXPECT_EQ(h.Record("finish"), image.string());
    EXPECT_TRUE(w.btn_setup->isEnabled());
}

// 安装 was offered for an image that is gone by the time it is clicked (deleted by hand, its
// drive removed): the installer is not started with nothing to install, and the user is told.
TEST(ErrorPaths, InstallWithTheImageGoneStartsNothing) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(1000, 58)}});
    const auto image = h.FinalDir() / "windows.gho";
    std::filesystem::create_directories(h.FinalDir());
    WriteFile(image, "the image downloaded last time");
    IniFile(h.program / "down.ini").WriteString("download", "finish", image.string());
    auto& w = h.Open();  // offers to install it; the scripted answer is No
    ASSERT_TRUE(h.WaitFor([&] { return h.dialogs.shown.size() == 1; }));
    ASSERT_TRUE(w.btn_setup->isEnabled());
    std::filesystem::remove(image);
    h.dialogs.answers = {true};
    QTest::mouseClick(w.btn_setup, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return h.dialogs.shown.size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.shell.started.empty()) << h.shell.started.front();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(h.dialogs.shown.back().caption, "错误");
    EXPECT_EQ(h.dialogs.shown.back().text, app::ImageMissingText(image));
    EXPECT_FALSE(w.btn_setup->isEnabled());
}

TEST(ErrorPaths, ReasonsAreWordedForTheUser) {
    EXPECT_EQ(app::ReasonText(std::make_error_code(std::errc::read_only_file_system)),
              "磁盘是只读的");
    EXPECT_EQ(app::ReasonText(std::make_error_code(std::errc::permission_denied)), "没有写入权限");
    EXPECT_EQ(app::ReasonText(std::make_error_code(std::errc::no_space_on_device)), "磁盘空间不足");
    // The refusal names the folder it could not write.
    const std::string text = app::UnwritableFolderText(
        "/media/usb/kembra/tempsoft", std::make_error_code(std::errc::read_only_file_system));
    EXPECT_NE(text.find("/media/usb/kembra/tempsoft"), std::string::npos);
    EXPECT_NE(text.find("磁盘是只读的"), std::string::npos);
}

// Which box an end of a transfer gets: the network's ("请检查网络连接") only for what follows the
// network, the server's own word (its status, or a bad answer) when it was the server, the
// disk's when it was the disk; each says what to do and keeps the engine's words.
TEST(ErrorPaths, EachEndOfATransferIsToldAsWhatItWas) {
    using End = engine::TransferEnd;
    constexpr const char* kNetwork = "请检查网络连接";
    constexpr const char* kRefused = "服务器拒绝了下载";
    constexpr const char* kBadAnswer = "服务器的回应有误";
    constexpr const char* kDisk = "无法写入下载文件夹";
    struct Case {
        const char* name;
        End end;
        const char* says;
        const char* detail;  // also in the text
    } cases[] = {
        {"connection refused", End::SocketError(ECONNREFUSED, "Connection refused"), kNetwork,
         "Connection refused"},
        {"libcurl's time-out", End::CurlError(CURLE_OPERATION_TIMEDOUT, "Timeout was reached"),
         kNetwork, "Timeout was reached"},
        {"a part that kept stalling", End::TimedOut("Part 3 stalled"), kNetwork, "Part 3 stalled"},
        {"a refusal", End::HttpStatus(503, "Part 18 failed: 503 Service Unavailable"), kRefused,
         "HTTP 503"},
        {"a missing image", End::HttpStatus(404, "Not Found"), kRefused, "HTTP 404"},
        {"an empty 206", End::HttpStatus(206, "206 to bytes=0-9 carried no data"), kBadAnswer,
         "carried no data"},
        {"an error page sent as 200", End::HttpStatus(200, "not the asked range"), kBadAnswer,
         "not the asked range"},
        {"no length", End::LengthRequired("no Content-Length"), kBadAnswer, "no Content-Length"},
        {"a chunk never matching", End::ChunkMismatch("chunk 4 does not match"), kBadAnswer,
         "chunk 4"},
        {"a read-only disk", End::DiskError(EROFS, "Write failed: read-only"), kDisk,
         "磁盘是只读的"},
        {"a disk error without a number", End::DiskError(0, "Write failed"), kDisk, "磁盘读写出错"},
        {"a full disk", End::DiskError(ENOSPC, "Write failed"), "磁盘空间不足", "/dl"},
        {"no descriptor for the connection", End::TooManyFiles("no descriptor"),
         "同时打开的文件太多", "继续"},
        {"no descriptor for the state file", End::DiskError(EMFILE, "Cannot open"),
         "同时打开的文件太多", "继续"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = app::TransferFailureText(c.end, "/dl", true);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        EXPECT_EQ(text.find(kNetwork) != std::string::npos, std::string(c.says) == kNetwork)
            << text;
        EXPECT_NE(text.find("然后点“继续”。"), std::string::npos) << text;
    }
    EXPECT_NE(app::TransferFailureText(End::HttpStatus(403, "Forbidden"), "/dl", false)
                  .find("然后点“下载”重新下载。"),
              std::string::npos);
    // A hostile reason phrase: line breaks, a control byte and 10 KB of 镜 (three bytes each).
    const std::string phrase = "Bad\r\nX-Injected: 1\x01 " + [] {
        std::string s;
        for (int i = 0; i < 3500; ++i) s += "镜";
        return s;
    }();
    const std::string text = app::TransferFailureText(End::HttpStatus(502, phrase), "/dl", true);
    for (unsigned char c : text) EXPECT_GE(c, 0x20) << text;
    EXPECT_LT(text.size(), 600u);
    EXPECT_NE(text.find("Bad  X-Injected: 1  镜"), std::string::npos) << text;
    EXPECT_TRUE(QString::fromStdString(text).toUtf8().toStdString() == text)
        << "no character cut in two";
}

TEST(ErrorPaths, AnUnwritableRecordIsToldOnceAndTheDownloadStillCompletes) {
    WindowHarness h;
    const std::string body = RandomBytes(MiB, 53);
    h.Images({{"A", body}});
    // About three statistics seconds, each of which rewrites the record.
    h.server.AddFault("/img/A", {.bytesPerSecond = 16 * 1024, .onlyRanged = true});
    std::filesystem::create_directories(h.program / "down.ini");  // cannot be replaced
    auto& w = h.Open();
    h.dialogs.shown.clear();  // the start-up's read of the record failed too: a download earlier
    const auto logged = [&] { return w.DisplayMemo->toPlainText().count("Resume record failed"); };
    const int loggedBefore = logged();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    const std::string told = app::RecordFailureText(h.program / "down.ini");
    EXPECT_EQ(BoxesWith(h, told), 1);
    // Completion did not depend on the record: the image moved and the prompt came.
    EXPECT_EQ(ReadFile(h.FinalDir() / "windows.gho"), body);
    EXPECT_EQ(BoxesWith(h, "下载完成，是否重装系统？"), 1);
    EXPECT_EQ(h.server.Requests("/url/savexml.asp").size(), 1u);
    EXPECT_EQ(logged() - loggedBefore, 1);
}

// A record that cannot be read is told as such, not as a failed write.
TEST(ErrorPaths, AnUnreadableRecordIsToldAsARead) {
    WindowHarness h;
    h.Images({{"A", "x"}}, "");
    std::filesystem::create_directories(h.program / "down.ini");  // cannot be read
    h.Open();
    ASSERT_FALSE(h.dialogs.shown.empty());
    EXPECT_EQ(h.dialogs.shown[0].text, app::RecordReadFailureText(h.program / "down.ini"));
    EXPECT_EQ(BoxesWith(h, app::RecordFailureText(h.program / "down.ini")), 0);
}

TEST(ErrorPaths, APauseBeforeTheFirstAnswerSaysThereIsNothingToContinue) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(MiB, 54)}});
    h.server.AddFault("/img/A", {.delayMs = 1500});  // every answer, the first GET's too
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(w.FDownloading);
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
    EXPECT_EQ(h.dialogs.shown[0].caption, "提示");
    EXPECT_EQ(h.dialogs.shown[0].text, app::NothingToContinueText());
    ExpectIdle(w);
    EXPECT_EQ(h.Record("url"), "");  // nothing is offered at the next start either
}

TEST(ErrorPaths, APauseThatCannotSaveItsStateSaysSo) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(2 * MiB, 55)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 32 * 1024, .onlyRanged = true});
    // A folder where the state file belongs: no state can be written there.
    const auto state = h.WorkDir() / "windows.gho.Status";
    std::filesystem::create_directories(state / "occupied");
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
    EXPECT_EQ(h.dialogs.shown[0].caption, "错误");
    EXPECT_EQ(h.dialogs.shown[0].text, app::PauseNotSavedText(state));
    ExpectIdle(w);
    EXPECT_EQ(h.Record("url"), "");
}

// A new download whose first request failed leaves the running layout with nothing running;
// its pause has no state to continue from, so it must not offer 继续.
TEST(ErrorPaths, APauseAfterAFailedStartSaysThereIsNothingToContinue) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(MiB, 58)}});
    h.server.AddFault("/img/A", {.times = 2});  // both size probes pass
    h.server.AddFault("/img/A", {.status = 503, .times = 1});
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains("#503"); }));
    ASSERT_TRUE(w.btnStop->isEnabled());
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].caption, "提示");
    EXPECT_EQ(h.dialogs.shown[0].text, app::NothingToContinueText());
    ExpectIdle(w);
    EXPECT_EQ(h.Record("url"), "");  // nothing is offered at the next start either
}

// After a failed resume, 下载 and Yes delete the transfer's files; when the new download is
// then refused, the record must not go on offering the files that are gone.
TEST(ErrorPaths, ARefusalAfterRedownloadYesOffersNoDeletedTransfer) {
    WindowHarness h;
    // The image then changes on the server, so the resume fails.
    ASSERT_TRUE(h.LeaveAnInterruptedDownload(RandomBytes(4 * MiB, 59), RandomBytes(4 * MiB, 60)));
    auto& w = h.Open();
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.FResumeFailed; }));
    ASSERT_TRUE(std::filesystem::exists(h.WorkDir() / "windows.gho.tmp"));
    h.server.AddFault("/img/A", {.status = 404});
    h.dialogs.answers = {true};
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    EXPECT_EQ(h.dialogs.shown.back().text, "该系统对应的网址不存在！");
    EXPECT_FALSE(std::filesystem::exists(h.WorkDir() / "windows.gho.tmp"));
    ExpectIdle(w);
    EXPECT_EQ(h.Record("url"), "");
    w.cmb_selSys->setCurrentIndex(-1);
    w.cmb_selSys->setCurrentIndex(0);
    EXPECT_FALSE(w.btnContinue->isEnabled()) << "续传 of files that were deleted";
}

// 继续 pressed before the pause's end arrived: that end is dropped as stale, and a failure
// of the continued transfer is a failure, not a pause that could not save.
TEST(ErrorPaths, AFailureAfterAQuickContinueIsNoFailedPause) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(4 * MiB, 61)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    h.server.Serve("/img/A", RandomBytes(4 * MiB, 62));  // changed: the continue fails
    QTest::mouseClick(w.btnStart, Qt::LeftButton);       // no event handled in between
    const QRegularExpression failed(QStringLiteral("Finished, error #(?!204)"));
    ASSERT_TRUE(h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains(failed); }));
    QCoreApplication::processEvents();
    for (const auto& b : h.dialogs.shown)
        EXPECT_NE(b.text, app::PauseNotSavedText(h.WorkDir() / "windows.gho.Status"));
    EXPECT_EQ(h.Record("url"), h.server.Url("/img/A")) << "the transfer stays on record";
}

TEST(ErrorPaths, AMissingInstallerKeepsInstallOffAndIsNamed) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(1000, 56)}});
    std::filesystem::remove(h.program / app::InstallerFile());
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    const auto beside = h.FinalDir() / app::InstallerFile();
    EXPECT_EQ(BoxesWith(h, app::InstallerMissingText(beside)), 1);
    EXPECT_EQ(BoxesWith(h, "下载完成，是否重装系统？"), 0);
    EXPECT_FALSE(w.btn_setup->isEnabled());
    EXPECT_EQ(h.Record("finish"), (h.FinalDir() / "windows.gho").string());

    // At the next start the image is offered; Yes without an installer says so and stays.
    h.dialogs.shown.clear();
    h.dialogs.answers = {true};
    auto& again = h.Open();
    ASSERT_TRUE(h.WaitFor([&] { return h.dialogs.shown.size() == 2; }));
    EXPECT_EQ(h.dialogs.shown[1].text, app::InstallerMissingText(beside));
    EXPECT_TRUE(again.isVisible());
    EXPECT_TRUE(h.shell.started.empty());
}

TEST(ErrorPaths, DestroyingTheWindowMidTransferKeepsTheStateForAResume) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(4 * MiB, 51)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
    h.window.reset();  // no close event: the destructor alone ends the transfer
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::filesystem::is_regular_file(h.WorkDir() / "windows.gho.Status"));
    h.server.ClearFaults();
    auto& again = h.Open();
    ASSERT_TRUE(again.btnContinue->isEnabled());
    QTest::mouseClick(again.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_TRUE(std::filesystem::exists(h.FinalDir() / "windows.gho"));
}
