// A program that was started to prove its start (by the updater, after it installed a new
// version) says so once its event loop runs, by writing the file it was given.
#pragma once

#include <filesystem>

namespace vorlek {

/// The variable that names the file to write.
inline constexpr const char* kStartProofVariable = "VORLEK_START_PROOF";

/// The file this process was asked to write once it runs well; empty when it was not asked.
/// The variable is taken out of the environment, so that no program started from here (the
/// updater, the installer) inherits the request.
std::filesystem::path TakeStartProofRequest();

/// Writes `proofFile` as soon as the event loop runs (after the windows shown before it);
/// nothing when it is empty. Call before QApplication::exec.
void ProveStartOnceRunning(const std::filesystem::path& proofFile);

}  // namespace vorlek
