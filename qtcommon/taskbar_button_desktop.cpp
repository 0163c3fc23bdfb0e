#include "taskbar_button_desktop.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>

namespace vorlek {
namespace {

// The notification server's own default time before it hides the note.
constexpr int kServerDefaultTimeout = -1;

}  // namespace

DesktopTaskbarButton::DesktopTaskbarButton(QWidget* window, QDBusConnection bus)
    : window_(window), bus_(std::move(bus)) {}

void DesktopTaskbarButton::CallAttention(bool completed, const std::string& text) {
    if (!window_ || window_->isActiveWindow()) return;
    QApplication::alert(window_);
    if (!completed || !bus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QString who = QCoreApplication::applicationName();
    if (who.isEmpty()) who = QStringLiteral("vorlek");
    // The body is markup to servers that read markup: a folder's "&" or "<" is escaped.
    call << who << uint(0) << QString() << QString::fromUtf8("下载完成")
         << QString::fromStdString(text).toHtmlEscaped() << QStringList() << QVariantMap()
         << kServerDefaultTimeout;
    // No reply is awaited: a desktop without the service only costs an error nobody reads.
    call.setAutoStartService(false);
    bus_.asyncCall(call);
}

namespace {

// Only a bus the session already has: asking libdbus for one without an address would have it
// launch a bus daemon of its own on the X display.
QDBusConnection ExistingSessionBus() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus")))
        return QDBusConnection(QStringLiteral("vorlek-no-session-bus"));
    return QDBusConnection::sessionBus();
}

}  // namespace

std::unique_ptr<TaskbarButton> MakeTaskbarButton(QWidget* window) {
    return std::make_unique<DesktopTaskbarButton>(window, ExistingSessionBus());
}

}  // namespace vorlek
