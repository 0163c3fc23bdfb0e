// The window's log in a file the user can find, boxes that end a download naming it, and a
// failed open told to the user.
#include <gtest/gtest.h>

#include <QTest>

#include "logged_dialogs.h"
#include "transfer_end.h"
#include "window_harness.h"
#include "window_texts.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;

// The window as the program wires it: boxes through the log, every memo line into it.
struct LoggedHarness : WindowHarness {
    TempDir state;
    LogFile log{state / "vorlek" / "vorlek.log"};
    LoggedDialogs logged{dialogs, log, {"续传失败!"}};
    LoggedHarness() {
        customize = [this](app::TfrmMain::Environment& env) {
            env.log = &log;
            env.dialogs = &logged;
        };
    }
    ~LoggedHarness() { window.reset(); }
    std::string Note() const { return "\n\n" + LogFileNote(log.Path()); }
    bool Logged(const std::string& text) const {
        std::error_code ec;
        if (!std::filesystem::exists(log.Path(), ec)) return false;
        return ReadFile(log.Path()).find("  " + text + "\n") != std::string::npos;
    }
};

}  // namespace

TEST(WindowLog, EveryMemoLineGoesToTheFileAndAFailedResumeNamesIt) {
    LoggedHarness h;
    h.Images({{"A", RandomBytes(4 * MiB, 61)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    {
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
        QTest::mouseClick(w.btnStop, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return h.Logged("Finished, error #204 Transfert paused"); }));
        h.Close();
    }
    h.server.ClearFaults();
    h.server.Serve("/img/A", RandomBytes(4 * MiB, 62));  // changed on the server
    auto& w = h.Open();
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.FResumeFailed; }));
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    // The reason on the second line, the log named after it.
    EXPECT_EQ(
        h.dialogs.shown[0].text,
        "续传失败!\n" +
            app::TransferFailureText(engine::TransferEnd::FileChanged(""), h.WorkDir(), false) +
            h.Note());
    ASSERT_TRUE(h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains("error #412"); }));
    // Every memo line, in order, each with its time stamp.
    const QStringList memo = w.DisplayMemo->toPlainText().split('\n').mid(1);
    const std::string file = ReadFile(h.log.Path());
    size_t at = 0;
    for (const QString& line : memo) {
        at = file.find("  " + line.toStdString() + "\n", at);
        ASSERT_NE(at, std::string::npos) << line.toStdString();
    }
    EXPECT_TRUE(h.Logged("[提示] 续传失败!"));  // the first line at least
}

// A stray CR in a server's text cannot show as a memo line of its own that the file lacks.
TEST(WindowLog, TheMemoShowsTheFilesLinesWithoutRawControlCharacters) {
    LoggedHarness h;
    h.Images({{"A", "x"}}, "");
    auto& w = h.Open();
    w.AddLogLine("404 Not\rFound\x1b[2J");
    const QStringList memo = w.DisplayMemo->toPlainText().split('\n');
    EXPECT_EQ(memo.back().toStdString(), "404 Not\\x0DFound\\x1B[2J");
    EXPECT_FALSE(memo.contains("Found\x1b[2J"));
    EXPECT_TRUE(h.Logged("404 Not\\x0DFound\\x1B[2J"));
}

TEST(WindowLog, AnErrorBoxThatEndsADownloadNamesTheLog) {
    LoggedHarness h;
    h.Images({{"A", RandomBytes(MiB, 63)}}, " sha256=\"00\"");
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    ASSERT_GE(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].kind, "error");
    EXPECT_EQ(h.dialogs.shown[0].text, "镜像校验失败，文件已损坏，请重新下载" + h.Note());
    EXPECT_TRUE(h.Logged("[错误] 镜像校验失败，文件已损坏，请重新下载"));
}

TEST(WindowLog, AFailedOpenIsToldInABoxAndTheLog) {
    LoggedHarness h;
    h.Images({{"A", "x"}}, "");
    h.Catalogue(
        "<downs><d name=\"A\" url=\"u\"/><d name=\"imgset\"/>"
        "<d name=\"memo1\" url=\"http://example.invalid/tutorial\"/></downs>");
    auto& w = h.Open();
    QTest::mouseClick(w.Button2, Qt::LeftButton);  // the desktop opens it: nothing to tell
    EXPECT_TRUE(h.dialogs.shown.empty());

    h.shell.openSucceeds = false;
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    const std::string help = (h.program / "help.txt").string();
    ASSERT_EQ(h.dialogs.shown.size(), 2u);
    EXPECT_EQ(h.dialogs.shown[0].text, "无法打开：http://example.invalid/tutorial" + h.Note());
    EXPECT_EQ(h.dialogs.shown[1].text, "无法打开：" + help + h.Note());
    EXPECT_TRUE(h.Logged("Cannot open " + help + ": the desktop has no program for it (xdg-open)"));
    EXPECT_EQ(h.shell.opened.size(), 3u);
}
