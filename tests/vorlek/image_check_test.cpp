// The image's check against the catalogue's digest runs on a worker: the window answers
// while it runs, shows how far it is, and a close cancels it leaving everything as it was.
#include "image_check.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "digest.h"
#include "transfer_end.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;
using Outcome = app::ImageCheck::Outcome;

namespace {

// A large file that costs no disk: its holes read as zeros, but hashing still takes seconds.
std::filesystem::path SparseImage(const std::filesystem::path& p, uintmax_t size) {
    // The parent folder is made first so the empty file can be written even into a work folder
    // that does not exist yet; resize_file then extends it to size bytes without writing any data.
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p, "");
    std::filesystem::resize_file(p, size);
    return p;
}

// Polls for up to 120000 ms, which is two minutes. On time-out it returns Running, which no caller
// expects, so a hang fails an EXPECT instead of blocking the test.
Outcome WaitForOutcome(const app::ImageCheck& c) {
    return QTest::qWaitFor([&] { return c.Result() != Outcome::Running; }, 120000)
               ? c.Result()
               : Outcome::Running;
}

}  // namespace

TEST(ImageCheck, OutcomesOfAFinishedCheck) {
    TempDir dir;
    WriteFile(dir / "image", "the image's bytes");
    struct Case {
        std::filesystem::path file;
        std::string digest;
        Outcome outcome;
    } cases[] = {
        {dir / "image", Sha256Hex("the image's bytes"), Outcome::Match},
        {dir / "image",
         " " +
             [] {  // case and blanks do not matter
                 // The hex digest of the same bytes, upper-cased and with a leading blank, must
                 // still give Match.
                 std::string d = Sha256Hex("the image's bytes");
                 for (char& c : d) c = static_cast<char>(std::toupper(c));
                 return d;
             }(),
         Outcome::Match},
        {dir / "image", Sha256Hex("other bytes"), Outcome::Mismatch},
        {dir / "missing", Sha256Hex(""), Outcome::Unreadable},
    };
    // No start call is made, so constructing the ImageCheck alone must set the check running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string() + " " + c.digest);
        app::ImageCheck check(c.file, c.digest);
        EXPECT_EQ(WaitForOutcome(check), c.outcome);
        // A missing file has no progress to report, so Percent is checked only in the cases that
        // read the whole file.
        if (c.outcome != Outcome::Unreadable) {
            EXPECT_EQ(check.Percent(), 100);
        }
    }
}

TEST(ImageCheck, CancelStopsALongCheckPromptly) {
    TempDir dir;
    // uintmax_t(16) << 30 is 16 GiB (17179869184 bytes). The file is sparse, so hashing runs long
    // enough to be cancelled midway.
    const auto image = SparseImage(dir / "image", uintmax_t(16) << 30);
    app::ImageCheck check(image, Sha256Hex(""));
    // Waiting for progress above zero makes the cancel land while the worker is hashing, not
    // before it has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.Percent() > 0; }, 60000));
    check.Cancel();
    EXPECT_EQ(WaitForOutcome(check), Outcome::Cancelled);
    // A percent below 100 shows the cancel stopped the hash early rather than after it reached the
    // end.
    EXPECT_LT(check.Percent(), 100);
}

TEST(ImageCheck, TheWindowAnswersDuringTheCheckAndACloseCancelsIt) {
    WindowHarness h;
    h.Images({{"A", "unused"}}, " sha256=\"" + Sha256Hex("something") + "\"");
    auto& w = h.Open();
    const std::string url = w.Items()[0].url;
    // The state the last statistics event of a finished transfer leaves.
    const auto image = SparseImage(h.WorkDir() / "windows.gho.tmp", uintmax_t(16) << 30);
    // These fields put the window in the state of a downloading transfer whose data is complete,
    // so the done handler goes on to check the image.
    w.FWorkDir = h.WorkDir().string();
    w.FDownloading = true;
    w.MPHttp->URL = url;
    w.FPlan = app::TransferPlan::ForEntry(w.Items()[0], false);
    IniFile(h.program / "down.ini")
        .WriteValues("download", {{"url", url}, {"filepath", w.FWorkDir}, {"procent", "100"}});

    // The done handler must return with the check still running rather than hashing on the
    // window's thread.
    w.MPHttpRequestDone(engine::TransferEnd::Done());
    ASSERT_TRUE(w.CheckingImage()) << "the handler returns while the check runs";
    EXPECT_FALSE(w.btn_down->isEnabled());
    bool answered = false;
    // A zero-delay timer fires only if the event loop runs while the check does, which proves the
    // window answers.
    QTimer::singleShot(0, &w, [&] { answered = true; });
    ASSERT_TRUE(h.WaitFor([&] {
        return answered && w.Gauge->text().startsWith(QString::fromUtf8("校验中")) &&
               w.Gauge->value() > 0;
    }));
    ASSERT_TRUE(w.CheckingImage()) << "a 16 GiB image takes longer than that";

    // Closing must cancel the check and leave everything as it was: the image keeps its size,
    // down.ini keeps url and filepath, no finish is recorded and no dialog is shown.
    w.close();
    EXPECT_FALSE(w.CheckingImage());
    EXPECT_EQ(std::filesystem::file_size(image), uintmax_t(16) << 30);
    EXPECT_EQ(h.Record("url"), url);
    EXPECT_EQ(h.Record("filepath"), w.FWorkDir);
    EXPECT_EQ(h.Record("finish"), "");
    for (const auto& b : h.dialogs.shown) ADD_FAILURE() << "unexpected box: " << b.text;
}
