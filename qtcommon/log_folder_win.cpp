#include <cstdlib>

#include "log_file.h"

namespace vorlek {

std::filesystem::path LogFolder() {
    // Wide, so that a user name in Chinese survives; a relative value is ignored.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local && *local && std::filesystem::path(local).is_absolute())
        return std::filesystem::path(local) / "vorlek";
    // Called before anything else in main: a TEMP that does not exist must not end the
    // program there.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "C:\\";
    return base / "vorlek";
}

}  // namespace vorlek
