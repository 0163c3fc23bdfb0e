// The sleep inhibitor of systemd-logind, asked over D-Bus: Inhibit("sleep:idle", ...) hands
// back a file descriptor, and the inhibition lasts until it is closed.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <memory>

#include "sleep_inhibitor.h"

namespace vorlek {

class LogindSleepInhibitor : public SleepInhibitor {
  public:
    /// `bus` is where logind answers: the system bus in the programs, a private bus in tests.
    LogindSleepInhibitor(QDBusConnection bus, InhibitorLog log);
    ~LogindSleepInhibitor() override;

    /// Sends the request without waiting: the reply arrives through the event loop.
    void Hold() override;
    void Release() override;
    /// True once logind has granted the inhibition and until Release.
    bool Held() const;

  private:
    struct State;
    QDBusConnection bus_;
    InhibitorLog log_;
    std::shared_ptr<State> state_;
    QObject context_;  // ends the reply handlers with the inhibitor
};

}  // namespace vorlek
