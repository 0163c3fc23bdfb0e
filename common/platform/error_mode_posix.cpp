#include "platform/error_mode.h"

namespace vorlek::platform {

// A missing disk is an ordinary failed call here; nothing asks the user.
void QuietDriveErrors() {}

}  // namespace vorlek::platform
