// The ends of a transfer the window must never hide or lose: a failure after the first answer
// is told at once with what to do, and a completion cut short is finished at the next start.
#include "transfer_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTest>

#include "digest.h"
#include "ini_file.h"
#include "window_harness.h"
#include "window_texts.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;

// Files of this process cannot grow past `bytes` while it lives: a write there fails with
// EFBIG, as on a drive that cannot hold the image.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldSignal_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldSignal_);
    }

  private:
    rlimit old_{};
    sighandler_t oldSignal_;
};

// While it lives no file can be made or renamed in `dir` (the files already there can still be
// written), so a state file's save there fails while the one saved before stays. The immutable
// flag holds for root as well; false when the file system has no such flag.
class FrozenFolder {
  public:
    explicit FrozenFolder(const std::filesystem::path& dir)
        : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &old_) != 0) return;
        int frozen = old_ | FS_IMMUTABLE_FL;
        frozen_ = ioctl(fd_, FS_IOC_SETFLAGS, &frozen) == 0;
    }
    ~FrozenFolder() {
        if (frozen_) ioctl(fd_, FS_IOC_SETFLAGS, &old_);
        if (fd_ >= 0) close(fd_);
    }
    bool Frozen() const { return frozen_; }

  private:
    int fd_;
    int old_ = 0;
    bool frozen_ = false;
};

}  // namespace

// The pause cannot save its state, but the periodic save before it left a state file a
// resume can start from: the record keeps the transfer, and 续传 finishes it at the next start.
TEST(TransferEnd, APauseWhoseSaveFailsKeepsTheLastGoodState) {
    WindowHarness h;
    const std::string body = RandomBytes(4 * MiB, 73);
    h.Images({{"A", body}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    {
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] {
            std::error_code ec;
            return w.MPHttp->ReceivedBytes() > 0 &&
                   std::filesystem::is_regular_file(h.WorkDir() / h.Record("status"), ec);
        }));
        {
            FrozenFolder frozen(h.WorkDir());
            if (!frozen.Frozen()) GTEST_SKIP() << "no immutable flag on this file system";
            QTest::mouseClick(w.btnStop, Qt::LeftButton);
        }
        ASSERT_TRUE(h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains("error #"); }));
        ASSERT_TRUE(w.DisplayMemo->toPlainText().contains("Pause failed")) << "the save failed";
        EXPECT_EQ(w.Mode(), app::WindowMode::Paused);
        h.Close();
    }
    EXPECT_EQ(h.Record("url"), h.server.Url("/img/A"));
    h.server.ClearFaults();
    auto& w = h.Open();
    ASSERT_EQ(w.Mode(), app::WindowMode::ResumeOffered);
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
    EXPECT_TRUE(h.dialogs.shown.empty() ||
                h.dialogs.shown.back().text == "下载完成，是否重装系统？");
}

TEST(TransferEnd, AWriteFailureIsToldAtOnceAndLeavesContinue) {
    // A resumed transfer's failure is one box as well, the resume's own with the reason.
    struct Case {
        const char* name;
        bool resumed;
    } cases[] = {{"a new download whose space cannot be reserved", false},
                 {"a download resumed from the record", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        const std::string body = RandomBytes(4 * MiB, 71);
        if (c.resumed)
            ASSERT_TRUE(h.LeaveAnInterruptedDownload(body, body));
        else
            h.Images({{"A", body}});
        FileSizeLimit limit(MiB);
        auto& w = h.Open();
        QTest::mouseClick(c.resumed ? w.btnContinue : w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
        const std::string why =
            app::TransferFailureText(engine::TransferEnd::DiskError(EFBIG, ""), h.WorkDir(), true);
        ASSERT_EQ(h.dialogs.shown.size(), 1u) << "one box, however the transfer began";
        EXPECT_EQ(h.dialogs.shown[0].caption, c.resumed ? "提示" : "错误");
        EXPECT_EQ(h.dialogs.shown[0].text, c.resumed ? "续传失败!\n" + why : why);
        EXPECT_TRUE(w.DisplayMemo->toPlainText().contains(
            QString::fromStdString("Finished, error #" + std::to_string(EFBIG))));
        // Room made again, 继续 goes on from the state file left.
        EXPECT_EQ(w.Mode(), app::WindowMode::Paused);
        EXPECT_TRUE(w.btnStart->isEnabled());
        EXPECT_TRUE(w.btn_down->isEnabled());
        EXPECT_FALSE(w.btnStop->isEnabled());
    }
}

TEST(TransferEnd, ClosingDuringTheCheckFinishesTheImageAtTheNextStart) {
    WindowHarness h;
    const std::string body = RandomBytes(8 * MiB, 72);
    h.Images({{"A", body}}, " sha256=\"" + Sha256Hex(body) + "\"");
    {
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return w.CheckingImage(); }));
        h.Close();
    }
    EXPECT_EQ(h.Record("complete"), "1");
    const size_t fetched = h.server.Requests("/img/A").size();
    h.dialogs.shown.clear();
    auto& w = h.Open();
    EXPECT_FALSE(w.btnContinue->isEnabled()) << "no 续传 of a transfer the engine finished";
    // The check and the completion run by themselves: no click, no byte fetched again.
    ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
    EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
    EXPECT_EQ(h.Record("finish"), (h.FinalDir() / "windows.gho").string());
    EXPECT_EQ(h.Record("url"), "");
    EXPECT_EQ(h.Record("complete"), "");
    EXPECT_EQ(h.server.Requests("/img/A").size(), fetched);
    EXPECT_EQ(w.Mode(), app::WindowMode::Idle);
}

// A completion cut short after the check, at each of its file steps (the image renamed, the
// image moved, the finished image recorded): the next start carries on from where it stopped,
// the image is never lost, and the user is asked to install it once.
TEST(TransferEnd, ACompletionCutShortAfterEachStepIsFinishedAtTheNextStart) {
    namespace fs = std::filesystem;
    struct Row {
        const char* step;
        bool moved;     // else only renamed
        bool recorded;  // "finish" names the moved image
    };
    for (const Row& row :
         {Row{"renamed", false, false}, Row{"moved", true, false}, Row{"recorded", true, true}}) {
        SCOPED_TRACE(row.step);
        WindowHarness h;
        const std::string body = RandomBytes(4 * MiB, 73);
        h.Images({{"A", body}}, " sha256=\"" + Sha256Hex(body) + "\"");
        {
            auto& w = h.Open();
            QTest::mouseClick(w.btn_down, Qt::LeftButton);
            ASSERT_TRUE(h.WaitFor([&] { return w.CheckingImage(); }));
            h.Close();
        }
        // What the completion had done when the program ended.
        fs::rename(h.WorkDir() / "windows.gho.tmp", h.WorkDir() / "windows.gho");
        if (row.moved) {
            fs::create_directories(h.FinalDir());
            fs::rename(h.WorkDir() / "windows.gho", h.FinalDir() / "windows.gho");
        }
        if (row.recorded)
            IniFile(h.program / "down.ini")
                .WriteString("download", "finish", (h.FinalDir() / "windows.gho").string());
        h.dialogs.shown.clear();
        auto& w = h.Open();
        ASSERT_TRUE(h.WaitFor([&] { return h.Record("complete").empty(); }))
            << w.DisplayMemo->toPlainText().toStdString();
        QCoreApplication::processEvents();
        ASSERT_EQ(h.dialogs.shown.size(), 1u) << h.dialogs.shown.back().text;
        EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
        EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));
        EXPECT_EQ(h.Record("finish"), (h.FinalDir() / "windows.gho").string());
        EXPECT_EQ(h.Record("complete"), "");
        EXPECT_EQ(w.Mode(), app::WindowMode::Idle);
    }
}

// A completion that could not place the image keeps "complete" for the next start; a new
// download started after it is not complete, and the next start must not finish its partial
// image as if it were.
TEST(TransferEnd, ANewDownloadAfterAFailedCompletionIsNotTakenAsComplete) {
    WindowHarness h;
    const std::string body = RandomBytes(4 * MiB, 74);
    h.Images({{"A", body}});
    // The final folder cannot be made: the completion's move fails.
    std::filesystem::create_directories(h.FinalDir().parent_path());
    WriteFile(h.FinalDir(), "in the way");
    {
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
        ASSERT_EQ(h.Record("complete"), "1") << h.dialogs.shown[0].text;
        h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
        h.Close();
    }
    EXPECT_EQ(h.Record("complete"), "");
    std::filesystem::remove(h.FinalDir());
    h.server.ClearFaults();
    h.dialogs.shown.clear();
    auto& w = h.Open();
    QCoreApplication::processEvents();
    for (const auto& box : h.dialogs.shown) EXPECT_NE(box.text, "下载完成，是否重装系统？");
    EXPECT_FALSE(std::filesystem::exists(h.FinalDir() / "windows.gho"));
    EXPECT_EQ(w.Mode(), app::WindowMode::ResumeOffered);
}

// The image changed on the server between the pause and the continue: what was downloaded is
// of no use, so neither this run nor the next start offers a 续传 that can only fail again.
TEST(TransferEnd, AnImageChangedOnTheServerIsNotOfferedAgain) {
    struct Case {
        const char* name;
        bool fromRecord;  // 续传 at the next start, else 继续 in the same run
    } cases[] = {{"continued after a pause", false}, {"resumed from the record", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        const std::string later = RandomBytes(4 * MiB, 76);
        {
            if (c.fromRecord) {
                ASSERT_TRUE(h.LeaveAnInterruptedDownload(RandomBytes(4 * MiB, 75), later));
            } else {
                h.Images({{"A", RandomBytes(4 * MiB, 75)}});
                h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
            }
            auto& w = h.Open();
            if (!c.fromRecord) {
                QTest::mouseClick(w.btn_down, Qt::LeftButton);
                ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
                QTest::mouseClick(w.btnStop, Qt::LeftButton);
                ASSERT_TRUE(
                    h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains("error #"); }));
                h.server.Serve("/img/A", later);
            }
            QTest::mouseClick(c.fromRecord ? w.btnContinue : w.btnStart, Qt::LeftButton);
            ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
            ASSERT_EQ(h.dialogs.shown.size(), 1u);
            EXPECT_NE(h.dialogs.shown[0].text.find("已经更换"), std::string::npos);
            // Choosing the system again, where the list can be used, offers nothing either.
            if (w.cmb_selSys->isEnabled()) {
                w.cmb_selSys->setCurrentIndex(-1);
                w.cmb_selSys->setCurrentIndex(0);
            }
            EXPECT_FALSE(w.btnContinue->isEnabled());
            EXPECT_TRUE(w.btn_down->isEnabled());
            h.Close();
        }
        EXPECT_FALSE(std::filesystem::exists(h.WorkDir() / "windows.gho.Status"));
        h.dialogs.shown.clear();
        auto& w = h.Open();
        EXPECT_NE(w.Mode(), app::WindowMode::ResumeOffered);
        EXPECT_FALSE(w.btnContinue->isEnabled());
        EXPECT_TRUE(w.btn_down->isEnabled());
    }
}

// 续传 of a record whose files cannot be resumed from: the resume never begins, which is told
// at once, and the window does not sit in the running layout with nothing running.
TEST(TransferEnd, AResumeThatCannotBeginIsToldAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        const char* state;  // the state file's text
        bool partial;       // the partial image is there
    } cases[] = {{"an unusable state file", "[GLOBAL]\n", true},
                 {"the partial image gone", "[GLOBAL]\nUrl=x\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.Images({{"A", RandomBytes(1000, 77)}});
        h.RecordInterrupted(c.state, c.partial);
        auto& w = h.Open();
        ASSERT_EQ(w.Mode(), app::WindowMode::ResumeOffered);
        QTest::mouseClick(w.btnContinue, Qt::LeftButton);
        ASSERT_EQ(h.dialogs.shown.size(), 1u);
        EXPECT_EQ(h.dialogs.shown[0].caption, "提示");
        EXPECT_EQ(h.dialogs.shown[0].text.rfind("续传失败!\n", 0), 0u) << h.dialogs.shown[0].text;
        EXPECT_EQ(w.Mode(), app::WindowMode::ResumeFailed);
        EXPECT_FALSE(w.btnStop->isEnabled());
        EXPECT_TRUE(w.btn_down->isEnabled());
    }
}

// A folder named like the image in the download folder: the rename fails at every start. The
// image stays on disk and the completion is tried again at each start, but the download is
// counted once; once the folder is gone, the next start completes it, still counted once.
TEST(TransferEnd, ACompletionThatKeepsFailingIsCountedOnce) {
    WindowHarness h;
    const std::string body = RandomBytes(MiB, 78);
    h.Images({{"A", body}});
    const auto blocker = h.WorkDir() / "windows.gho";
    std::filesystem::create_directories(blocker / "in the way");
    const std::string renameFailed =
        "镜像文件改名失败：" + (h.WorkDir() / "windows.gho.tmp").string();
    const auto posts = [&] { return h.server.Requests("/url/savexml.asp").size(); };
    {
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
        EXPECT_EQ(h.dialogs.shown[0].text, renameFailed);
        h.Close();
    }
    EXPECT_EQ(posts(), 1u);
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        h.dialogs.shown.clear();
        auto& w = h.Open();
        ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }))
            << w.DisplayMemo->toPlainText().toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(h.dialogs.shown[0].text, renameFailed);
        h.Close();
        EXPECT_EQ(posts(), 1u);
        EXPECT_EQ(h.Record("complete"), "1");
        EXPECT_EQ(ReadFile(h.WorkDir() / "windows.gho.tmp"), body);
    }
    std::filesystem::remove_all(blocker);
    h.dialogs.shown.clear();
    auto& w = h.Open();
    ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
    EXPECT_EQ(h.dialogs.shown[0].text, "下载完成，是否重装系统？");
    EXPECT_EQ(ReadFile(h.FinalDir() / "windows.gho"), body);
    EXPECT_EQ(h.Record("complete"), "");
    EXPECT_EQ(w.Mode(), app::WindowMode::Idle);
    EXPECT_EQ(posts(), 1u);
}

// A resume the server refuses in its own words (a status) is told as the server's refusal,
// with that status, not as a network to check.
TEST(TransferEnd, AServerRefusalIsToldAsTheServersWord) {
    WindowHarness h;
    const std::string body = RandomBytes(4 * MiB, 79);
    ASSERT_TRUE(h.LeaveAnInterruptedDownload(body, body));
    h.server.AddFault("/img/A", {.status = 403});
    auto& w = h.Open();
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.FResumeFailed; }));
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    const std::string& told = h.dialogs.shown[0].text;
    EXPECT_EQ(told.rfind("续传失败!\n服务器拒绝了下载（HTTP 403）", 0), 0u) << told;
    EXPECT_EQ(told.find("请检查网络连接"), std::string::npos) << told;
}
