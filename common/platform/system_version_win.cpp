#include <windows.h>

#include "platform/system_version.h"

namespace vorlek::platform {

std::optional<SystemVersion> RunningWindows() {
    // GetVersionEx answers what the manifest declares support for; ntdll's own call tells the
    // truth.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return std::nullopt;
    // Through void*: the address is of a function of another type than FARPROC says.
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!rtlGetVersion) return std::nullopt;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0) return std::nullopt;
    return SystemVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

}  // namespace vorlek::platform
