/*
 * Keeps the machine from sleeping through logind: Hold sends Inhibit without waiting and marks the
 * state as asking, the reply handler stores a duplicate of the returned descriptor and marks it
 * held, and Release closes it and returns to idle. The state lives in a shared object the handler
 * captures, and a request counter lets a late reply see it was given up. Watchers and handlers
 * belong to context_, so they end with the inhibitor.
 */
#include "sleep_inhibitor_dbus.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

namespace vorlek {
namespace {

constexpr int kReplyTimeoutMs = 10000;

}  // namespace

struct LogindSleepInhibitor::State {
    enum { kIdle, kAsking, kHeld } phase = kIdle;
    int request = 0;  // tells a reply to the current request from one that was given up
    int fd = -1;

    void CloseFd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection bus, InhibitorLog log)
    : bus_(std::move(bus)), log_(std::move(log)), state_(std::make_shared<State>()) {}

// Releasing here closes the descriptor, so the inhibition does not outlive the object.
LogindSleepInhibitor::~LogindSleepInhibitor() { Release(); }

bool LogindSleepInhibitor::Held() const { return state_->phase == State::kHeld; }

void LogindSleepInhibitor::Hold() {
    // While asking or held, a second Hold sends nothing.
    if (state_->phase != State::kIdle) return;
    if (!bus_.isConnected()) {
        log_("Sleep inhibitor: no D-Bus system bus (" + bus_.lastError().message().toStdString() +
             "); the download goes on, but the machine may sleep");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    QString who = QCoreApplication::applicationName();
    // An unnamed application still gives logind a name to show.
    if (who.isEmpty()) who = QStringLiteral("vorlek");
    call << QStringLiteral("sleep:idle") << who << QString::fromUtf8("正在下载系统镜像")
         << QStringLiteral("block");
    state_->phase = State::kAsking;
    // Each request gets its own number; since Release also raises the counter, a reply to an
    // earlier request no longer matches.
    const int request = ++state_->request;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReplyTimeoutMs), &context_);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, &context_,
        [state = state_, log = log_, request](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            if (state->request != request || state->phase != State::kAsking)
                return;  // released meanwhile: the reply's descriptor is dropped
            if (reply.isError()) {
                state->phase = State::kIdle;
                log("Sleep inhibitor refused: " + reply.error().message().toStdString() +
                    "; the download goes on, but the machine may sleep");
                return;
            }
            // Our own copy: the reply's goes with the watcher.
            state->fd = ::dup(reply.value().fileDescriptor());
            if (state->fd < 0) {
                state->phase = State::kIdle;
                log("Sleep inhibitor: the reply carried no usable descriptor");
                return;
            }
            state->phase = State::kHeld;
        });
}

void LogindSleepInhibitor::Release() {
    // Raising the counter makes a reply still on its way be ignored, so its descriptor is never
    // stored.
    ++state_->request;
    state_->CloseFd();
    state_->phase = State::kIdle;
}

std::unique_ptr<SleepInhibitor> MakeSystemSleepInhibitor(InhibitorLog log) {
    return std::make_unique<LogindSleepInhibitor>(QDBusConnection::systemBus(), std::move(log));
}

}  // namespace vorlek
