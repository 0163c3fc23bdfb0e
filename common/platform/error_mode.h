// How the process meets a drive that is not ready: quietly, with a failed call, never with a
// box of the system's own that waits for the user.
#pragma once

namespace vorlek::platform {

/// On Windows adds "fail critical errors" and "no open-file error box" to the process's error
/// mode (keeping the flags already set), so that probing an empty card reader or a removed
/// disk fails instead of asking "no disk in drive"; nothing elsewhere. Called first thing in
/// each program's main.
void QuietDriveErrors();

}  // namespace vorlek::platform
