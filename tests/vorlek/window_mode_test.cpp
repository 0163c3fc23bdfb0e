// The window's layout table: each transition lands in the mode it should, and the controls
// show that mode's row.
#include <gtest/gtest.h>

#include <QTest>

#include "ini_file.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;
using app::WindowMode;

namespace {

// 1 << 20 = 1048576, so a 4 MiB image throttled to 128 KiB/s takes about 32 seconds, long enough
// to pause or close it midway.
constexpr int64_t MiB = 1 << 20;

// Reads the controls into a ModeLayout, so it can be compared with the row LayoutFor gives.
app::ModeLayout Shown(const app::TfrmMain& w) {
    app::ModeLayout l;
    l.down = w.btn_down->isEnabled();
    l.redBold = w.DownIsRedBold();
    l.downCaption = w.btn_down->text().toStdString();
    l.stop = w.btnStop->isEnabled();
    l.start = w.btnStart->isEnabled();
    l.cont = w.btnContinue->isEnabled();
    l.setup = w.btn_setup->isEnabled();
    l.list = w.cmb_selSys->isEnabled();
    return l;
}

// The controls match the mode's row; a row that leaves the caption alone is not checked
// for it.
void ExpectMode(const app::TfrmMain& w, WindowMode mode) {
    SCOPED_TRACE(app::ModeName(mode));
    EXPECT_EQ(app::ModeName(w.Mode()), std::string(app::ModeName(mode)));
    // The expected row is built from the window's own Facts(), so the same mode can want different
    // controls depending on what is on record.
    app::ModeLayout want = app::LayoutFor(mode, w.Facts());
    app::ModeLayout shown = Shown(w);
    // A row with no caption leaves the down button's text alone, so the shown caption is dropped
    // before the comparison.
    if (!want.downCaption) shown.downCaption.reset();
    EXPECT_TRUE(shown == want);
}

// An earlier run's record: an interrupted transfer of image A with its state file.
void RecordInterrupted(WindowHarness& h) { h.RecordInterrupted(); }

// Writes a finished image into FinalDir and points down.ini's "finish" key at it.
void RecordFinished(WindowHarness& h) {
    std::filesystem::create_directories(h.FinalDir());
    WriteFile(h.FinalDir() / "windows.gho", "image");
    IniFile(h.program / "down.ini")
        .WriteString("download", "finish", (h.FinalDir() / "windows.gho").string());
}

}  // namespace

TEST(WindowModes, TheDesignedRows) {
    // Default-built facts, the case with nothing on record.
    const app::ModeFacts none;
    struct Case {
        WindowMode mode;
        app::ModeFacts facts;
        // In each layout the third value is the down caption; {} marks a row that leaves the
        // caption unchanged.
        app::ModeLayout layout;
    } cases[] = {
        {WindowMode::Idle, none, {true, true, {}, false, false, false, false, true}},
        {WindowMode::Idle, {true, true, true}, {true, true, {}, false, false, true, true, true}},
        {WindowMode::Running, none, {false, false, {}, true, false, false, false, false}},
        // 继续 and 续传 keep an earlier finished image: 安装 stays.
        {WindowMode::Running,
         {true, true, true},
         {false, false, {}, true, false, false, true, false}},
        {WindowMode::Paused, none, {true, true, "重新下载", false, true, false, false, true}},
        {WindowMode::ResumeOffered, none, {false, false, {}, false, false, true, false, true}},
        {WindowMode::ResumeFailed,
         none,
         {true, true, "重新下载", false, false, false, false, false}},
        {WindowMode::Checking,
         {true, true, true},
         {false, false, {}, false, false, false, false, false}},
        {WindowMode::Finished,
         {true, false, true},
         {false, false, "重新下载", false, false, false, true, true}},
        {WindowMode::StartupFailed, none, {false, true, {}, false, false, false, false, true}},
        {WindowMode::StartupFailed,
         {false, false, true},
         {true, true, {}, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(app::ModeName(c.mode));
        EXPECT_TRUE(app::LayoutFor(c.mode, c.facts) == c.layout);
    }
}

TEST(WindowModes, EachTransitionShowsItsRow) {
    using Step = std::function<void(WindowHarness&, app::TfrmMain&)>;
    // The button is named by a pointer to member, so a case can be written before any window
    // exists.
    auto click = [](QPushButton* app::TfrmMain::*b) {
        return [b](WindowHarness&, app::TfrmMain& w) { QTest::mouseClick(w.*b, Qt::LeftButton); };
    };
    // Waits for bytes to arrive, so the Stop that follows pauses a transfer that has really
    // started.
    auto receiving = [](WindowHarness& h, app::TfrmMain& w) {
        ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
    };
    // Picking image B (index 1) and then A again is expected to bring the window back to Idle.
    auto select = [](int i) {
        return [i](WindowHarness&, app::TfrmMain& w) { w.cmb_selSys->setCurrentIndex(i); };
    };
    // Lifts the throttle so the remaining bytes come at full speed and the download can end.
    auto done = [](WindowHarness& h, app::TfrmMain&) {
        h.server.ClearFaults();
        ASSERT_TRUE(h.WaitDownloadDone());
    };
    struct Case {
        const char* name;
        std::function<void(WindowHarness&)> arrange;
        WindowMode initial;                              // once the window is up
        std::vector<std::pair<Step, WindowMode>> steps;  // each step, and the mode it leads to
    } cases[] = {
        {"a download paused, continued, paused, chosen again and resumed to its end",
         [](WindowHarness&) {},
         WindowMode::Idle,
         {{click(&app::TfrmMain::btn_down), WindowMode::Running},
          {receiving, WindowMode::Running},
          {click(&app::TfrmMain::btnStop), WindowMode::Paused},
          {click(&app::TfrmMain::btnStart), WindowMode::Running},
          {receiving, WindowMode::Running},
          {click(&app::TfrmMain::btnStop), WindowMode::Paused},
          {select(1), WindowMode::Idle},
          {select(0), WindowMode::Idle},
          {click(&app::TfrmMain::btnContinue), WindowMode::Running},
          {done, WindowMode::Idle}}},
        {"an interrupted transfer on record",
         RecordInterrupted,
         WindowMode::ResumeOffered,
         {{select(1), WindowMode::Idle}, {select(0), WindowMode::Idle}}},
        // The install prompt, answered No, comes as soon as the window is up.
        {"a finished image on record",
         RecordFinished,
         WindowMode::Idle,
         {{[](WindowHarness& h, app::TfrmMain&) { ASSERT_FALSE(h.dialogs.shown.empty()); },
           WindowMode::Idle}}},
        {"a resume of a file that changed",
         [](WindowHarness& h) {
             // Image A is first served with seed 91, then replaced by seed 93 content, so the
             // later resume meets a changed file.
             ASSERT_TRUE(
                 h.LeaveAnInterruptedDownload(RandomBytes(4 * MiB, 91), RandomBytes(4 * MiB, 93)));
         },
         WindowMode::ResumeOffered,
         {{click(&app::TfrmMain::btnContinue), WindowMode::Running},
          {[](WindowHarness& h, app::TfrmMain& w) {
               ASSERT_TRUE(h.WaitFor([&] { return w.FResumeFailed; }));
           },
           WindowMode::ResumeFailed}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        // Each case gets a fresh harness; A is throttled so it stays Running, and B at index 1 is
        // small.
        h.Images({{"A", RandomBytes(4 * MiB, 91)}, {"B", RandomBytes(1000, 92)}});
        h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
        // Records are written before Open, so the window finds them when it starts.
        c.arrange(h);
        auto& w = h.Open();
        ExpectMode(w, c.initial);
        for (const auto& [step, mode] : c.steps) {
            step(h, w);
            // An ASSERT inside a step returns only from that lambda, so the test checks for a
            // fatal failure here and stops.
            if (::testing::Test::HasFatalFailure()) return;
            ExpectMode(w, mode);
        }
    }
}

TEST(WindowModes, StartupFailureDisablesTheDownloadCommandsWithNoSystems) {
    struct Case {
        const char* name;
        bool finishedImage;
    } cases[] = {{"no image", false}, {"an image on record", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.Images({{"A", "x"}});
        // Both records are left in place so the start-up failure has an interrupted transfer, and
        // in one case an image, to ignore.
        RecordInterrupted(h);
        if (c.finishedImage) RecordFinished(h);
        // A snapshot of down.ini to show that the pause below changes nothing.
        const std::string before = ReadFile(h.program / "down.ini");
        // A 500 on the version manifest makes start-up fail with a single box.
        h.server.AddFault("/url/update.xml", {.status = 500});
        auto& w = h.Open();
        ASSERT_EQ(h.dialogs.shown.size(), 1u);  // the start-up's failure
        ExpectMode(w, WindowMode::StartupFailed);
        for (QPushButton* b : {w.btn_down, w.btnStop, w.btnStart, w.btnContinue})
            EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
        EXPECT_EQ(w.btn_setup->isEnabled(), c.finishedImage);
        // 暂停 has nothing of this run to pause: the earlier run's record stays as it was.
        w.btnStopClick();
        EXPECT_EQ(ReadFile(h.program / "down.ini"), before);
        EXPECT_EQ(h.dialogs.shown.size(), 1u);
    }
}

// An image finished earlier and a transfer interrupted since: 续传, 暂停 and 继续 leave 安装 on,
// since the earlier image is still there to install.
TEST(WindowModes, ContinuingKeepsInstallForAnEarlierImage) {
    WindowHarness h;
    const std::string body = RandomBytes(4 * MiB, 94);
    // The same body both times, so the resume can succeed; RecordFinished then adds the earlier
    // finished image.
    ASSERT_TRUE(h.LeaveAnInterruptedDownload(body, body));
    RecordFinished(h);
    // The throttle is set again because LeaveAnInterruptedDownload cleared the faults.
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = h.Open();
    ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));  // the prompt, answered No
    ASSERT_TRUE(w.btn_setup->isEnabled());
    const std::pair<QPushButton * app::TfrmMain::*, WindowMode> steps[] = {
        {&app::TfrmMain::btnContinue, WindowMode::Running},
        {&app::TfrmMain::btnStop, WindowMode::Paused},
        {&app::TfrmMain::btnStart, WindowMode::Running},
    };
    for (const auto& [button, mode] : steps) {
        SCOPED_TRACE((w.*button)->text().toStdString());
        QTest::mouseClick(w.*button, Qt::LeftButton);
        // Waits for the mode rather than checking at once, since the click's effect may arrive
        // through later events.
        ASSERT_TRUE(h.WaitFor([&] { return w.Mode() == mode; }));
        if (mode == WindowMode::Running) {
            // Bytes must flow before the next Stop, so there is a real transfer to pause.
            ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
        }
        ExpectMode(w, mode);
        EXPECT_TRUE(w.btn_setup->isEnabled());
    }
}
