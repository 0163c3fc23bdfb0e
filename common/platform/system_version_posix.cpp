/*
 * Outside Windows no running Windows version is ever reported.
 */
#include "platform/system_version.h"

namespace vorlek::platform {

std::optional<SystemVersion> RunningWindows() { return std::nullopt; }

}  // namespace vorlek::platform
