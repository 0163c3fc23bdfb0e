// The download on the taskbar button: what the window tells it at each turn of a download,
// through a recording button in place of the system's, with the real window and engine
// against the test server.
#include <gtest/gtest.h>

#include <QTest>

#include "digest.h"
#include "paths.h"
#include "taskbar_progress.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;
using State = TaskbarButton::State;

namespace {

// One mebibyte, 1 << 20 = 1,048,576 bytes, so 4 * MiB below is 4,194,304 bytes.
constexpr int64_t MiB = 1 << 20;

// Gives the word each recorded line starts with; "?" comes back only for a value outside the four
// listed states.
const char* Name(State s) {
    switch (s) {
        case State::None:
            return "none";
        case State::Normal:
            return "normal";
        case State::Paused:
            return "paused";
        case State::Error:
            return "error";
    }
    return "?";
}

// Every call as a line: "normal 40", "attention done <text>", "attention failed <text>".
struct Calls {
    // Every call the button received, in the order it came.
    std::vector<std::string> lines;
    // Keeps only the lines that begin with "attention", in order; rfind at position 0 is a prefix
    // test.
    std::vector<std::string> Attention() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("attention", 0) == 0) out.push_back(l);
        return out;
    }
};

// Stands in for the system button and turns each call into one line in a shared Calls; it holds a
// reference, so that Calls must outlive the button.
class RecordingButton : public TaskbarButton {
  public:
    explicit RecordingButton(Calls& calls) : calls_(calls) {}
    void ShowProgress(State state, int percent) override {
        calls_.lines.push_back(std::string(Name(state)) + " " + std::to_string(percent));
    }
    void CallAttention(bool completed, const std::string& text) override {
        calls_.lines.push_back(std::string("attention ") + (completed ? "done " : "failed ") +
                               text);
    }

  private:
    Calls& calls_;
};

// The constructor sets customize, so whenever a window is opened later, its taskbar button factory
// ignores the widget and returns a RecordingButton that writes into this harness's calls.
struct TaskbarHarness : WindowHarness {
    Calls calls;
    TaskbarHarness() {
        customize = [this](app::TfrmMain::Environment& env) {
            env.taskbarButton = [this](QWidget*) {
                return std::make_unique<RecordingButton>(calls);
            };
        };
    }
    // The percents of the running bar, in order.
    std::vector<int> NormalPercents() const {
        std::vector<int> out;
        for (const auto& l : calls.lines)
            if (l.rfind("normal ", 0) == 0) out.push_back(std::stoi(l.substr(7)));
        return out;
    }
};

}  // namespace

// Drives TaskbarProgress alone, with no window or engine, so each case's steps map one to one onto
// its calls.
TEST(TaskbarProgress, TellsTheButtonOnlyWhatChanged) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "run RECEIVED TOTAL", "pause", "fail", "done", "idle"
        std::vector<std::string> calls;
    } cases[] = {
        {"running, whole percents, no repeats",
         {"run 0 0", "run 0 1000", "run 10 1000", "run 19 1000", "run 500 1000", "run 999 1000"},
         {"normal 0", "normal 1", "normal 50", "normal 99"}},
        {"more than the length is a full bar", {"run 1500 1000"}, {"normal 100"}},
        {"a pause keeps the length, a continue runs on",
         {"run 300 1000", "pause", "pause", "run 300 1000", "run 400 1000"},
         {"normal 30", "paused 30", "normal 30", "normal 40"}},
        {"a pause before any byte shows nothing", {"pause"}, {}},
        {"a failure keeps the length and calls",
         {"run 250 1000", "fail"},
         {"normal 25", "error 25", "attention failed why"}},
        {"a failure before any byte fills the red bar",
         {"fail"},
         {"error 100", "attention failed why"}},
        {"the red bar stays until the next transfer",
         {"fail", "run 0 1000"},
         {"error 100", "attention failed why", "normal 0"}},
        {"completion takes the bar away and calls",
         {"run 1000 1000", "done"},
         {"normal 100", "none 0", "attention done text"}},
        {"nothing left to continue",
         {"run 100 1000", "pause", "idle", "idle"},
         {"normal 10", "paused 10", "none 0"}},
    };
    // Each case gets its own Calls, button and progress, so no percent or state carries over from
    // one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        RecordingButton button(calls);
        app::TaskbarProgress progress(&button);
        for (const std::string& step : c.steps) {
            // For "run 500 1000", find(' ', 4) returns 7, so substr(4, 3) is "500" and substr(8)
            // is "1000".
            if (step.rfind("run ", 0) == 0) {
                const auto space = step.find(' ', 4);
                progress.Running(std::stoll(step.substr(4, space - 4)),
                                 std::stoll(step.substr(space + 1)));
            } else if (step == "pause") {
                progress.Paused();
            } else if (step == "fail") {
                progress.Failed("why");
            } else if (step == "done") {
                progress.Completed("text");
            } else {
                // Any step not matched above, here "idle", becomes Idle.
                progress.Idle();
            }
        }
        // The whole sequence is compared, so an extra repeated call fails the case as surely as a
        // missing one.
        EXPECT_EQ(calls.lines, c.calls);
    }
    // A null button must be accepted, and every call on it must return without effect.
    app::TaskbarProgress nowhere(nullptr);  // no button: nothing to tell, nothing breaks
    nowhere.Running(1, 2);
    nowhere.Failed("why");
    nowhere.Completed("text");
}

TEST(Taskbar, ADownloadFillsTheBarPausesAndCallsBeforeTheInstallPrompt) {
    TaskbarHarness h;
    const std::string body = RandomBytes(4 * MiB, 91);
    h.Images({{"A", body}});
    // Ranged requests are throttled to 256 KiB/s, so the 4 MiB image is still running when Stop is
    // clicked.
    h.server.AddFault("/img/A", {.bytesPerSecond = 256 * 1024, .onlyRanged = true});
    std::vector<std::string> atPrompt;
    // Captures the attention lines at the moment the question box appears, to show the call came
    // before the prompt.
    h.dialogs.onShow = [&](const ShownBox& box) {
        if (box.kind == "question") atPrompt = h.calls.Attention();
    };
    auto& w = h.Open();
    EXPECT_TRUE(h.calls.lines.empty());  // an idle window shows no bar

    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return !h.NormalPercents().empty(); }));
    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    // The test takes "#204" in the memo as the sign that the pause has ended.
    ASSERT_TRUE(h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains("#204"); }));
    ASSERT_FALSE(h.calls.lines.empty());
    const int pausedAt = h.NormalPercents().back();
    // The pause must keep the last running percent, not reset it.
    EXPECT_EQ(h.calls.lines.back(), "paused " + std::to_string(pausedAt));

    // Without the throttle, the continue runs to the end at full speed.
    h.server.ClearFaults();
    QTest::mouseClick(w.btnStart, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
    EXPECT_EQ(Sha256OfFile(h.FinalDir() / "windows.gho"), Sha256Hex(body));

    const std::vector<int> percents = h.NormalPercents();
    // The percents never go back, across the pause and the continue alike.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LE(percents.back(), 100);
    const std::string done =
        "attention done 系统镜像已保存到 " + Utf8Of(h.FinalDir() / "windows.gho");
    ASSERT_GE(h.calls.lines.size(), 2u);
    // Completion ends with the bar removed ("none 0"), then one attention call naming the saved
    // image.
    EXPECT_EQ(h.calls.lines[h.calls.lines.size() - 2], "none 0");
    EXPECT_EQ(h.calls.lines.back(), done);
    // The user is called before the prompt that waits for them, once.
    EXPECT_EQ(atPrompt, std::vector<std::string>{done});
}

TEST(Taskbar, FailuresTurnTheBarRedAndCall) {
    struct Case {
        const char* name;
        bool changedOnServer;  // else the finished image fails its check
    } cases[] = {{"the image changed on the server", true}, {"the image fails its check", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskbarHarness h;
        const std::string body = RandomBytes(4 * MiB, 92);
        if (c.changedOnServer) {
            h.Images({{"A", body}});
            // The throttle leaves time to stop mid-transfer, before the image is swapped on the
            // server.
            h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
        } else {
            // The catalogue gives the digest of other bytes, so the finished image fails its
            // check.
            h.Images({{"A", body}}, " sha256=\"" + Sha256Hex("other bytes") + "\"");
        }
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        if (c.changedOnServer) {
            ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
            QTest::mouseClick(w.btnStop, Qt::LeftButton);
            ASSERT_TRUE(h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains("#204"); }));
            // New bytes under the same address make the continue find the image changed.
            h.server.Serve("/img/A", RandomBytes(4 * MiB, 93));
            QTest::mouseClick(w.btnStart, Qt::LeftButton);
        }
        ASSERT_TRUE(h.WaitFor([&] { return !h.dialogs.shown.empty(); }));
        ASSERT_FALSE(h.calls.lines.empty());
        const std::vector<std::string> attention = h.calls.Attention();
        ASSERT_EQ(attention.size(), 1u);
        EXPECT_EQ(attention[0].rfind("attention failed ", 0), 0u) << attention[0];
        EXPECT_EQ(h.calls.lines.back(), attention[0]);
        // The line just before the attention call must be the red bar.
        const std::string red = h.calls.lines[h.calls.lines.size() - 2];
        EXPECT_EQ(red.rfind("error ", 0), 0u) << red;
        // substr(6) skips "error "; the percent must be above zero whichever way the transfer
        // failed.
        EXPECT_GT(std::stoi(red.substr(6)), 0);
    }
}
