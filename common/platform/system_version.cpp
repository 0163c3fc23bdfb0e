/*
 * Builds the warning text for a Windows older than kOldestSupported, comparing versions as (major,
 * minor, build) tuples and naming the system from its version number.
 */
#include "platform/system_version.h"

#include <tuple>

namespace vorlek::platform {

namespace {

// The name users know a system by, from its version number.
std::string SystemName(const SystemVersion& v) {
    if (v.major == 10) return "Windows 10";
    if (v.major == 6 && v.minor == 3) return "Windows 8.1";
    if (v.major == 6 && v.minor == 2) return "Windows 8";
    if (v.major == 6 && v.minor == 1) return "Windows 7";
    return "Windows";
}

}  // namespace

std::string OlderWindowsText(const SystemVersion& v) {
    const auto key = [](const SystemVersion& s) { return std::tie(s.major, s.minor, s.build); };
    // The comparison is lexicographic, so 10.0.17134 gives the warning, while 10.0.17763 or any
    // later build gives the empty text.
    if (key(v) >= key(kOldestSupported)) return "";
    return "本程序需要 Windows 10（1809 或更新版本）或 Windows 11。\n此电脑的系统是 " +
           SystemName(v) + "（版本 " + std::to_string(v.major) + "." + std::to_string(v.minor) +
           "，内部版本 " + std::to_string(v.build) +
           "），程序可能无法正常运行。请通过 Windows 更新升级系统后再使用。";
}

}  // namespace vorlek::platform
