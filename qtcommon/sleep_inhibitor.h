// Keeping the machine from sleeping while a long transfer runs. One implementation per
// platform; the program holds the inhibitor while bytes flow and releases it when they stop.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vorlek {

class SleepInhibitor {
  public:
    virtual ~SleepInhibitor() = default;
    /// Asks the system not to sleep or idle until Release. Does nothing while already held.
    /// Never blocks for long and never throws: when the system refuses or cannot be asked,
    /// the caller goes on without it. Called on the GUI thread.
    virtual void Hold() = 0;
    /// Lets the system sleep again; does nothing when not held.
    virtual void Release() = 0;
};

/// Receives a line for the program's log (why the machine could not be kept awake).
using InhibitorLog = std::function<void(const std::string&)>;

/// The platform's inhibitor, with "正在下载系统镜像" as the reason users are shown.
std::unique_ptr<SleepInhibitor> MakeSystemSleepInhibitor(InhibitorLog log);

}  // namespace vorlek
