// Which Windows the programs run on, and what to tell a user whose Windows 10 is older than the
// release the programs' Qt is made for. Older systems (Windows 7, 8.1, Windows 10 before 1607)
// never get this far: the loader stops them for want of functions of newer systems, and the
// README and the zip's 系统要求.txt say what its message means.
#pragma once

#include <optional>
#include <string>

namespace vorlek::platform {

struct SystemVersion {
    unsigned major = 0, minor = 0, build = 0;
};

/// The oldest Windows 10 release (1809, build 17763) the programs are made for.
inline constexpr SystemVersion kOldestSupported{10, 0, 17763};

/// The running Windows as it really is (not as a compatibility shim reports it); nothing on
/// other systems.
std::optional<SystemVersion> RunningWindows();

/// The box text for a Windows older than kOldestSupported, naming it and what is needed; empty
/// for a supported one.
std::string OlderWindowsText(const SystemVersion& running);

}  // namespace vorlek::platform
