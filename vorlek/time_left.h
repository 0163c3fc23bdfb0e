// How long a transfer still needs, from a speed smoothed over the statistics events so that
// the figure does not jump with every second's count.
#pragma once

#include <cstdint>
#include <string>

namespace vorlek::app {

/// "剩余 45秒", "剩余 2分05秒", "剩余 1小时02分" for the bytes left at this speed (bytes per
/// second); empty when the speed is unknown or zero, when nothing is left, and when the
/// figure would be 100 hours or more (no estimate worth showing).
std::string TimeLeftText(int64_t remainingBytes, double bytesPerSecond);

/// The gauge's format: its percentage ("%p%"), then two blanks and the time left when there
/// is one, e.g. "37%  剩余 2分05秒" on screen.
std::string GaugeFormat(const std::string& timeLeft);

/// Shown in the gauge instead of the time left while no part of the transfer has a live
/// connection: the parts are waiting to try again, and the user should know why nothing moves.
inline constexpr const char* kReconnectingText = "连接中断，正在重试…";
/// kReconnectingText with how long the connection has been lost: "连接中断，正在重试… 2分05秒".
std::string ReconnectingText(int64_t offlineMs);

/// An exponential moving average of the speed. Samples before the first non-zero one are
/// ignored, so the start of a transfer does not drag the average down.
class SpeedSmoother {
  public:
    void Add(double bytesPerSecond);
    void Reset() { value_ = 0; }
    /// 0 while unknown.
    double Value() const { return value_; }

  private:
    double value_ = 0;
};

}  // namespace vorlek::app
