// The bandwidth cap in the window: its texts and its set.ini key, the menu on the speed label
// and the gauge driven as a user would, and a window where nobody chose a cap.
#include "speed_cap.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "ini_file.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

std::string FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `act` on the first widget of type W that `find` gives, as soon as there is one (a popup
// or a modal dialog opens its own event loop, in which this timer fires).
template <class W>
void WhenShown(std::function<QWidget*()> find, std::function<void(W*)> act) {
    auto* timer = new QTimer(qApp);
    auto* deadline = new QElapsedTimer;
    deadline->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (W* w = qobject_cast<W*>(find())) {
            timer->stop();
            timer->deleteLater();
            delete deadline;
            act(w);
        } else if (deadline->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            delete deadline;
            ADD_FAILURE() << "nothing was shown";
        }
    });
    timer->start(10);
}

// A right click on `target`, then `entry` chosen from the menu that opens with the keyboard.
void ChooseFromMenu(QWidget* target, const QString& entry) {
    WhenShown<QMenu>([] { return QApplication::activePopupWidget(); },
                     [entry](QMenu* menu) {
                         for (QAction* a : menu->actions())
                             if (a->text() == entry) menu->setActiveAction(a);
                         ASSERT_EQ(menu->activeAction()->text(), entry);
                         QTest::keyClick(menu, Qt::Key_Return);
                     });
    const QPoint at(2, 2);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &click);
}

bool MemoHas(const app::TfrmMain& w, const QString& text) {
    return w.DisplayMemo->toPlainText().contains(text);
}

}  // namespace

TEST(SpeedCap, Texts) {
    struct Case {
        int64_t cap;
        const char* text;
    } cases[] = {
        {0, ""},
        {512 * KiB, "限速 512 KB/s"},
        {MiB, "限速 1 MB/s"},
        {5 * MiB, "限速 5 MB/s"},
        {300 * KiB, "限速 300 KB/s"},
        {1536 * KiB, "限速 1.5 MB/s"},
        {1000, "限速 1 KB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::CapText(c.cap), c.text) << c.cap;
    EXPECT_EQ(app::SpeedWithCap("2048", 2 * MiB), "2048  限速 2 MB/s");
    EXPECT_EQ(app::SpeedWithCap("2048", 0), "2048");
    EXPECT_EQ(app::SpeedWithCap("", MiB), "限速 1 MB/s");
    // The time left: a cap set a moment ago counts before the measured speed has come down.
    EXPECT_EQ(app::SpeedForTimeLeft(8e6, MiB), MiB);
    EXPECT_EQ(app::SpeedForTimeLeft(1e5, MiB), 1e5);
    EXPECT_EQ(app::SpeedForTimeLeft(8e6, 0), 8e6);
}

TEST(SpeedCap, KeptInSetIni) {
    TempDir dir;
    const auto ini = dir / "set.ini";
    EXPECT_EQ(app::ReadMaxSpeed(ini), 0);  // no file
    struct Case {
        const char* content;
        int64_t cap;
    } cases[] = {
        {"[update]\nversion=1.0\n", 0},
        {"[download]\nmaxspeed=2097152\n", 2 * MiB},
        {"[DOWNLOAD]\r\nMaxSpeed = 1048576 \r\n", MiB},
        {"[download]\nmaxspeed=0\n", 0},
        {"[download]\nmaxspeed=fast\n", 0},
        {"[download]\nmaxspeed=2M\n", 0},
        {"[download]\nmaxspeed=-5\n", 0},
        {"[download]\nmaxspeed=1.5\n", 0},
        {"[download]\nmaxspeed=99999999999999999999999\n", 0},
    };
    for (const auto& c : cases) {
        std::ofstream(ini, std::ios::binary) << c.content;
        EXPECT_EQ(app::ReadMaxSpeed(ini), c.cap) << c.content;
    }
    // Written, it changes only its own value.
    std::ofstream(ini, std::ios::binary) << "; kept\r\n[update]\r\nversion=1.0\r\n";
    app::WriteMaxSpeed(ini, 512 * KiB);
    EXPECT_EQ(FileBytes(ini),
              "; kept\r\n[update]\r\nversion=1.0\r\n\r\n[download]\r\nmaxspeed=524288\r\n");
    EXPECT_EQ(app::ReadMaxSpeed(ini), 512 * KiB);
}

TEST(SpeedCap, TheMenuCapsTheRunningTransferAndIsKept) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(8 * MiB, 61)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));

    ChooseFromMenu(w.lblSD, "1 MB/s");
    EXPECT_EQ(w.MPHttp->MaxSpeed(), MiB);
    EXPECT_EQ(IniFile(h.program / "set.ini").ReadString("download", "maxspeed"), "1048576");
    EXPECT_EQ(IniFile(h.program / "set.ini").ReadString("update", "version"), "1.0");
    // The running transfer follows: it says so in the log, and the label shows the cap.
    ASSERT_TRUE(h.WaitFor([&] { return MemoHas(w, "Bandwidth cap: 1048576 bytes per second"); }));
    ASSERT_TRUE(h.WaitFor([&] {
        return w.lblSD->text().contains(QRegularExpression("^\\d+  限速 1 MB/s$"));
    })) << w.lblSD->text().toStdString();

    // 自定义… on the gauge asks for kilobytes per second.
    WhenShown<QInputDialog>([] { return QApplication::activeModalWidget(); },
                            [](QInputDialog* d) {
                                d->setIntValue(300);
                                d->accept();
                            });
    ChooseFromMenu(w.Gauge, "自定义…");
    EXPECT_EQ(w.MPHttp->MaxSpeed(), 300 * KiB);
    EXPECT_EQ(IniFile(h.program / "set.ini").ReadString("download", "maxspeed"), "307200");
    ASSERT_TRUE(h.WaitFor([&] { return MemoHas(w, "Bandwidth cap: 307200 bytes per second"); }));
    EXPECT_TRUE(w.lblSD->text().endsWith("限速 300 KB/s")) << w.lblSD->text().toStdString();

    // Kept for the next start, and for the transfer that starts there.
    h.Close();
    auto& again = h.Open();
    EXPECT_EQ(again.MaxSpeed(), 300 * KiB);
    EXPECT_EQ(again.MPHttp->MaxSpeed(), 300 * KiB);
    ChooseFromMenu(again.lblSD, "不限速");
    EXPECT_EQ(again.MPHttp->MaxSpeed(), 0);
    EXPECT_EQ(IniFile(h.program / "set.ini").ReadString("download", "maxspeed"), "0");
}

TEST(SpeedCap, WithoutAChoiceNothingChanges) {
    WindowHarness h;
    const std::string before = FileBytes(h.program / "set.ini");
    ASSERT_FALSE(before.empty());
    h.Images({{"A", RandomBytes(2 * MiB, 62)}});
    auto& w = h.Open();
    EXPECT_EQ(w.MPHttp->MaxSpeed(), 0);
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_EQ(FileBytes(h.program / "set.ini"), before);
    EXPECT_FALSE(MemoHas(w, "Bandwidth cap"));
    EXPECT_FALSE(w.lblSD->text().contains("限速"));
}
