// What the updater leaves in the program folder for the main program's update gate: an update
// the user put off for this one start, and a version that failed its start and is not to be
// installed again until the manifest changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlek {

/// Set in the environment of the main program the updater starts when the note below cannot be
/// written (a read-only program folder): that start then runs the installed version too.
inline constexpr const char* kPutOffVariable = "VORLEK_UPDATE_PUT_OFF";

/// The next start of the main program runs the installed version without starting the updater
/// (the user chose the installed version after a failed or refused update); the start after it
/// tries the update again. Throws FileError when the note cannot be written.
void PutOffUpdateOnce(const std::filesystem::path& programDir);
/// True when the update was put off; the note is taken away, so it holds for one start. Never
/// throws.
bool TakePutOffUpdate(const std::filesystem::path& programDir);

/// A published version that was installed and did not start.
struct FailedVersion {
    std::string version;
    std::string serial;  ///< the manifest's serial; empty when it was unsigned
    /// True when a manifest of `version` and `serial` (empty: unsigned) is the one that failed:
    /// a signed one is tried again once its serial changes, an unsigned one once its version does.
    bool Same(const std::string& otherVersion, const std::string& otherSerial) const;
};

/// Keeps `failed` in the program folder. Throws FileError when it cannot be written.
void RecordFailedVersion(const std::filesystem::path& programDir, const FailedVersion& failed);
/// The version that failed; nullopt when none did or the record cannot be read. Never throws.
std::optional<FailedVersion> ReadFailedVersion(const std::filesystem::path& programDir);
/// Forgets it (a later version installed well). Never throws.
void ForgetFailedVersion(const std::filesystem::path& programDir);

}  // namespace vorlek
