/*
 * Formats a count of seconds as duration text and builds the gauge's time-left and reconnecting
 * texts from it. SpeedSmoother keeps an exponential moving average of the speed samples.
 */
#include "time_left.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlek::app {
namespace {

// Weight of the newest one-second sample: about the last five seconds count.
constexpr double kWeight = 0.3;
// This is 360000 seconds; estimates at or above it produce no text.
constexpr double kLongestSeconds = 100.0 * 3600;

}  // namespace

// "45秒", "2分05秒", "1小时02分".
std::string DurationText(long s) {
    char buf[64];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%ld秒", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%ld分%02ld秒", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld小时%02ld分", s / 3600, s / 60 % 60);
    return buf;
}

std::string TimeLeftText(int64_t remainingBytes, double bytesPerSecond) {
    if (remainingBytes <= 0 || !(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond)) return "";
    // Rounded up, so 1 byte left at 1000 B/s shows 1 second rather than 0. For example, 125000000
    // bytes at 1000000 B/s is 125 s, which prints as 2 minutes 05 seconds.
    const double seconds = std::ceil(static_cast<double>(remainingBytes) / bytesPerSecond);
    if (seconds >= kLongestSeconds) return "";
    return "剩余 " + DurationText(static_cast<long>(seconds));
}

std::string ReconnectingText(int64_t offlineMs) {
    return std::string(kReconnectingText) + " " +
           DurationText(static_cast<long>(std::max<int64_t>(0, offlineMs) / 1000));
}

std::string GaugeFormat(const std::string& timeLeft) {
    return timeLeft.empty() ? "%p%" : "%p%  " + timeLeft;
}

void SpeedSmoother::Add(double bytesPerSecond) {
    // Negative and NaN samples fail the comparison and are ignored, as are infinite ones.
    if (!(bytesPerSecond >= 0) || !std::isfinite(bytesPerSecond)) return;
    // The first sample is taken whole because 0 stands for unknown. After that, 1000 followed by
    // 2000 gives 1000 + 0.3 × 1000 = 1300. Once the value is non-zero, a 0 sample pulls it down:
    // 1300 becomes 910.
    if (value_ == 0)
        value_ = bytesPerSecond;
    else
        value_ += kWeight * (bytesPerSecond - value_);
}

}  // namespace vorlek::app
