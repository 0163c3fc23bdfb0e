#include <cstdlib>

#include "log_file.h"

namespace vorlek {

std::filesystem::path LogFolder() {
    // Relative values are invalid by the XDG base directory rules and are ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state && std::filesystem::path(state).is_absolute())
        return std::filesystem::path(state) / "vorlek";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".local" / "state" / "vorlek";
    // Called before anything else in main: a TMPDIR that does not exist must not end the
    // program there.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    return base / ".local" / "state" / "vorlek";
}

}  // namespace vorlek
