// Windows keeps the machine awake for as long as a thread's execution state asks for it; the
// request is per thread, so Hold and Release both run on the GUI thread, which lives as long as
// the program.
#include <windows.h>

#include "sleep_inhibitor.h"

namespace vorlek {
namespace {

class ExecutionStateInhibitor : public SleepInhibitor {
  public:
    explicit ExecutionStateInhibitor(InhibitorLog log) : log_(std::move(log)) {}
    ~ExecutionStateInhibitor() override { Release(); }

    void Hold() override {
        if (held_) return;
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
            log_(
                "Sleep inhibitor refused by the system; the download goes on, but the machine "
                "may sleep");
            return;
        }
        held_ = true;
    }

    void Release() override {
        if (!held_) return;
        SetThreadExecutionState(ES_CONTINUOUS);
        held_ = false;
    }

  private:
    InhibitorLog log_;
    bool held_ = false;
};

}  // namespace

std::unique_ptr<SleepInhibitor> MakeSystemSleepInhibitor(InhibitorLog log) {
    return std::make_unique<ExecutionStateInhibitor>(std::move(log));
}

}  // namespace vorlek
