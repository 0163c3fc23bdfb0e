/*
 * Only adds flags, so any mode already set stays.
 */
#include <windows.h>

#include "platform/error_mode.h"

namespace vorlek::platform {

void QuietDriveErrors() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace vorlek::platform
