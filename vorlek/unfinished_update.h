// What the main program does at its start with an update that nobody is at work on any more:
// its updater was killed, the power went, or its trial was never seen to its end.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vorlek::app {

/// Undoes such an update (or finishes one that was proven), so that the program folder holds
/// one version whole; an updater still at work on it is left alone. True when files of the
/// running version were switched and put back, so that the old program must start in its
/// place. `log` receives what was done. Never throws.
bool RollBackUnattendedUpdate(const std::filesystem::path& appDir,
                              const std::function<void(const std::string&)>& log);

}  // namespace vorlek::app
