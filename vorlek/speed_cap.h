// The bandwidth cap as the window offers it: the choices of the speed label's menu, the text
// beside the speed, the speed the time left is figured from, and the cap's place in set.ini
// ([download] maxspeed, bytes per second).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlek::app {

/// One entry of the menu: its text and the cap it sets, kCustomCap for the one that asks.
struct CapChoice {
    const char* text;
    int64_t bytesPerSecond;
};
inline constexpr int64_t kCustomCap = -1;
/// 不限速, 512 KB/s, 1 MB/s, 2 MB/s, 5 MB/s, 自定义… (KB = 1024 bytes).
const std::vector<CapChoice>& CapChoices();

/// "限速 512 KB/s", "限速 1 MB/s", "限速 1.5 MB/s"; empty for no cap. Below 1 MB/s in whole KB,
/// from there in MB with one decimal when it is not a whole number.
std::string CapText(int64_t bytesPerSecond);
/// The speed label: the speed, then the cap two blanks after it when there is one.
std::string SpeedWithCap(const std::string& speed, int64_t cap);
/// The speed the time left is figured from: the measured one, but never above the cap, so a
/// cap set a moment ago shows its time at once.
double SpeedForTimeLeft(double measured, int64_t cap);

/// The cap kept in set.ini; 0 (no cap) when the file or key is missing, unreadable, or not a
/// whole number of bytes above zero.
int64_t ReadMaxSpeed(const std::filesystem::path& setIni);
/// Keeps the cap in set.ini, touching no other byte of it; throws FileError when it cannot.
void WriteMaxSpeed(const std::filesystem::path& setIni, int64_t bytesPerSecond);

}  // namespace vorlek::app
