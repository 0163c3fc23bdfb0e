// The ends of a transfer the window must never hide or lose: a failure after the first answer
// is told at once with what to do, and a completion cut short is finished at the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QTest>

#include "digest.h"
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

}  // namespace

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
        const std::string why = app::TransferFailureText(EFBIG, "", h.WorkDir(), true);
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
