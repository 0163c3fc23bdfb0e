// The end of a download on a Linux desktop: a notification service's stand-in on a private
// D-Bus receives what the taskbar button sends.
#include "taskbar_button_desktop.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

#include "logind_stand_in.h"
#include "scoped_env.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// org.freedesktop.Notifications as a desktop serves it, answering Notify with an id.
class NotificationsStandIn : public QDBusVirtualObject {
  public:
    explicit NotificationsStandIn(const PrivateBus& bus) : bus_(bus.Connect("notifications")) {
        bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
    }
    ~NotificationsStandIn() override {
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.Notifications") ||
            message.member() != QStringLiteral("Notify"))
            return false;
        calls.push_back(message.arguments());
        connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
        return true;
    }
    std::vector<QList<QVariant>> calls;

  private:
    QDBusConnection bus_;
};

}  // namespace

TEST(DesktopTaskbarButton, AnnouncesACompletionBehindOtherWindowsOnly) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    NotificationsStandIn desktop(bus);
    QWidget window;  // never shown, so never the active window
    DesktopTaskbarButton button(&window, bus.Connect("vorlek"));
    button.ShowProgress(TaskbarButton::State::Normal, 40);  // no bar on this desktop
    button.CallAttention(false, "镜像校验失败");            // a failure only marks the window
    button.CallAttention(true, "系统镜像已保存到 /d/A&B <x>/kembra/oversoft/windows.gho");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.calls.empty(); }, 20000));
    QTest::qWait(100);
    ASSERT_EQ(desktop.calls.size(), 1u);
    const QList<QVariant>& args = desktop.calls[0];
    ASSERT_EQ(args.size(), 8);
    EXPECT_FALSE(args[0].toString().isEmpty());  // the application's name
    EXPECT_EQ(args[1].toUInt(), 0u);             // a new notification, replacing none
    EXPECT_EQ(args[3].toString().toStdString(), "下载完成");
    // Servers may read the body as markup: the folder's own characters stay text.
    EXPECT_EQ(args[4].toString().toStdString(),
              "系统镜像已保存到 /d/A&amp;B &lt;x&gt;/kembra/oversoft/windows.gho");
    EXPECT_EQ(args[7].toInt(), -1);  // the desktop's own time-out
}

TEST(DesktopTaskbarButton, TheActiveWindowAndAMissingBusGetNothing) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    NotificationsStandIn desktop(bus);
    {
        QWidget window;
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "no window becomes active";
        DesktopTaskbarButton button(&window, bus.Connect("vorlek"));
        button.CallAttention(true, "seen in the window");
        QTest::qWait(300);
        EXPECT_TRUE(desktop.calls.empty());
    }
    QWidget hidden;
    DesktopTaskbarButton nowhere(
        &hidden, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                               QStringLiteral("nowhere")));
    nowhere.CallAttention(true, "no bus");  // nothing to send to, nothing breaks
    auto* gone = new QWidget;
    DesktopTaskbarButton orphan(gone, bus.Connect("vorlek"));
    delete gone;
    orphan.CallAttention(true, "window gone");
    QTest::qWait(300);
    EXPECT_TRUE(desktop.calls.empty());
}

TEST(DesktopTaskbarButton, TheProgramsButtonUsesTheSessionsBus) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    NotificationsStandIn desktop(bus);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
    QWidget window;
    auto button = MakeTaskbarButton(&window);
    button->CallAttention(true, "done");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.calls.empty(); }, 20000));
    EXPECT_EQ(desktop.calls[0][4].toString().toStdString(), "done");
}
