// The machine kept awake while a transfer runs, the time left in the gauge and the speed
// shown 0 once it stops: the real window and engine against the test server, with logind's
// stand-in on a private D-Bus.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include "logind_stand_in.h"
#include "sleep_inhibitor_dbus.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;

bool ShowsTimeLeft(const app::TfrmMain& w) {
    static const QRegularExpression text(QString::fromUtf8("^\\d+%  剩余 (\\d+分)?\\d+秒$"));
    return text.match(w.Gauge->text()).hasMatch();
}

struct AwakeHarness : WindowHarness {
    PrivateBus bus;
    std::unique_ptr<LogindStandIn> logind;
    std::unique_ptr<LogindSleepInhibitor> inhibitor;
    std::vector<std::string> inhibitorLog;

    ~AwakeHarness() { window.reset(); }  // the window goes before the inhibitor it uses
    bool Ready() {
        if (bus.Address().empty()) return false;
        logind = std::make_unique<LogindStandIn>(bus);
        inhibitor = std::make_unique<LogindSleepInhibitor>(
            bus.Connect("vorlek"), [this](const std::string& l) { inhibitorLog.push_back(l); });
        customize = [this](app::TfrmMain::Environment& env) { env.inhibitor = inhibitor.get(); };
        return true;
    }
    bool HeldBy(int n) {
        return WaitFor([&] { return logind->Held() == n; });
    }
};

}  // namespace

TEST(TransferWatch, HoldsTheMachineAwakeOnlyWhileBytesFlow) {
    AwakeHarness h;
    if (!h.Ready()) GTEST_SKIP() << "no dbus-daemon";
    h.Images({{"A", RandomBytes(4 * MiB, 51)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = h.Open();
    EXPECT_EQ(h.logind->Held(), 0);  // an idle window keeps nothing

    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.HeldBy(1));
    ASSERT_EQ(h.logind->requests.size(), 1u);
    EXPECT_EQ(h.logind->requests[0].what, "sleep:idle");
    EXPECT_EQ(h.logind->requests[0].why, "正在下载系统镜像");
    // The speed is known after a second or two; from then on the time left is shown.
    ASSERT_TRUE(h.WaitFor([&] { return ShowsTimeLeft(w); })) << w.Gauge->text().toStdString();

    QTest::mouseClick(w.btnStop, Qt::LeftButton);
    ASSERT_TRUE(h.HeldBy(0));
    ASSERT_TRUE(h.WaitFor([&] { return w.DisplayMemo->toPlainText().contains("#204"); }));
    EXPECT_EQ(w.lblSD->text().toStdString(), "0");  // not the last figure
    EXPECT_TRUE(QRegularExpression("^\\d+%$").match(w.Gauge->text()).hasMatch())
        << w.Gauge->text().toStdString();

    QTest::mouseClick(w.btnStart, Qt::LeftButton);
    ASSERT_TRUE(h.HeldBy(1));
    h.server.ClearFaults();
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_TRUE(h.HeldBy(0));
    EXPECT_EQ(w.Gauge->text().toStdString(), "0%");
    EXPECT_EQ(w.lblSD->text().toStdString(), "");  // completion empties it
    EXPECT_TRUE(h.inhibitorLog.empty());
}

TEST(TransferWatch, ClosingDuringATransferAndAFailedResumeRelease) {
    AwakeHarness h;
    if (!h.Ready()) GTEST_SKIP() << "no dbus-daemon";
    h.Images({{"A", RandomBytes(4 * MiB, 52)}});
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    {
        auto& w = h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(h.HeldBy(1));
        h.Close();  // the program ends mid-transfer
        EXPECT_TRUE(h.HeldBy(0));
    }
    h.server.ClearFaults();
    h.server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    h.server.Serve("/img/A", RandomBytes(4 * MiB, 53));  // changed: the resume fails
    auto& w = h.Open();
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return w.FResumeFailed; }));
    EXPECT_TRUE(h.HeldBy(0));
    EXPECT_EQ(w.lblSD->text().toStdString(), "0");
}

TEST(TransferWatch, WithoutLogindTheDownloadGoesOnAndTheLogSaysSo) {
    std::unique_ptr<LogindSleepInhibitor> inhibitor;
    WindowHarness h;
    h.customize = [&](app::TfrmMain::Environment& env) {
        // What a machine without a system bus gives the program.
        inhibitor = std::make_unique<LogindSleepInhibitor>(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none"),
            [&h](const std::string& line) { h.window->AddLogLine(line); });
        env.inhibitor = inhibitor.get();
    };
    h.Images({{"A", RandomBytes(MiB, 54)}});
    auto& w = h.Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_TRUE(w.DisplayMemo->toPlainText().contains("no D-Bus system bus"));
    EXPECT_TRUE(w.DisplayMemo->toPlainText().contains("Finished"));
}

// A server outage in the middle: while every part waits to try again the gauge says so instead
// of showing a speed of 0 with no word, and the download takes up again when the server is back.
TEST(TransferWatch, AnOutageIsToldWhileItLastsAndTheDownloadGoesOnAfterIt) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(8 * MiB, 55)}});
    // Every answer ends after a little, so that parts keep asking and meet the outage.
    const Fault flowing{
        .closeAfterBytes = 64 * 1024, .bytesPerSecond = 64 * 1024, .onlyRanged = true};
    h.server.AddFault("/img/A", flowing);
    auto& w = h.Open();
    const QString reconnecting = QString::fromUtf8(app::kReconnectingText);
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(h.WaitFor([&] { return ShowsTimeLeft(w); })) << w.Gauge->text().toStdString();
    EXPECT_FALSE(w.Gauge->text().contains(reconnecting));

    h.server.ClearFaults();
    h.server.AddFault("/img/A", {.status = 503, .onlyRanged = true});
    ASSERT_TRUE(h.WaitFor([&] { return w.Gauge->text().contains(reconnecting); }))
        << w.Gauge->text().toStdString();
    EXPECT_TRUE(w.btnStop->isEnabled());  // still a download the user can pause
    // With how long it has lasted: three quiet seconds before it is told, then on.
    const QRegularExpression lasted(reconnecting + QStringLiteral(" (\\d+)秒"));
    int told = -1;
    ASSERT_TRUE(h.WaitFor([&] {
        const auto m = lasted.match(w.Gauge->text());
        if (m.hasMatch() && told < 0) told = m.captured(1).toInt();
        return m.hasMatch() && m.captured(1).toInt() > told;
    })) << w.Gauge->text().toStdString();
    EXPECT_GE(told, 2);

    h.server.ClearFaults();
    h.server.AddFault("/img/A", flowing);
    ASSERT_TRUE(h.WaitFor([&] { return ShowsTimeLeft(w); })) << w.Gauge->text().toStdString();
    h.server.ClearFaults();
    ASSERT_TRUE(h.WaitDownloadDone());
    EXPECT_FALSE(w.Gauge->text().contains(reconnecting));
}
