/*
 * Builds the cap menu once as a function-local static and formats a cap as label text. It caps the
 * speed that the time left is computed from, and reads and writes the cap as maxspeed in the
 * download section through IniFile.
 */
#include "speed_cap.h"

#include <algorithm>
#include <cstdio>

#include "file_error.h"
#include "ini_file.h"

namespace vorlek::app {
namespace {
constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * KB;
constexpr const char* kSection = "download";
constexpr const char* kKey = "maxspeed";
}  // namespace

const std::vector<CapChoice>& CapChoices() {
    static const std::vector<CapChoice> choices = {
        {"不限速", 0},      {"512 KB/s", 512 * KB}, {"1 MB/s", MB},
        {"2 MB/s", 2 * MB}, {"5 MB/s", 5 * MB},     {"自定义…", kCustomCap},
    };
    return choices;
}

std::string CapText(int64_t bytesPerSecond) {
    if (bytesPerSecond <= 0) return "";
    char buf[64];
    // Below 1 MB the cap is rounded to the nearest KB: 524288 gives 512, and 700 gives
    // (700+512)/1024 = 1. A whole number of MB prints without a decimal (2097152 gives 2).
    // Anything else prints with one decimal (1572864 gives 1.5).
    if (bytesPerSecond < MB)
        std::snprintf(buf, sizeof buf, "限速 %lld KB/s",
                      static_cast<long long>((bytesPerSecond + KB / 2) / KB));
    else if (bytesPerSecond % MB == 0)
        std::snprintf(buf, sizeof buf, "限速 %lld MB/s",
                      static_cast<long long>(bytesPerSecond / MB));
    else
        std::snprintf(buf, sizeof buf, "限速 %.1f MB/s", static_cast<double>(bytesPerSecond) / MB);
    return buf;
}

std::string SpeedWithCap(const std::string& speed, int64_t cap) {
    const std::string text = CapText(cap);
    if (text.empty()) return speed;
    return speed.empty() ? text : speed + "  " + text;
}

double SpeedForTimeLeft(double measured, int64_t cap) {
    // A cap of 0 or below means no cap. For example, a measured 3000000 with a cap of 1048576
    // gives 1048576.
    return cap > 0 ? std::min(measured, static_cast<double>(cap)) : measured;
}

int64_t ReadMaxSpeed(const std::filesystem::path& setIni) {
    try {
        // A negative stored value clamps to 0. Only FileError is caught here; any other exception
        // passes to the caller.
        return std::max<int64_t>(0, IniFile(setIni).ReadInteger(kSection, kKey, 0));
    } catch (const FileError&) {
        return 0;  // the cap is a wish; an unreadable file is no reason to refuse to work
    }
}

void WriteMaxSpeed(const std::filesystem::path& setIni, int64_t bytesPerSecond) {
    // The value is written as given, with 0 for no cap and no clamping.
    IniFile(setIni).WriteString(kSection, kKey, std::to_string(bytesPerSecond));
}

}  // namespace vorlek::app
