// Checks a downloaded image against the SHA-256 the catalogue gives for it, on a thread of
// its own, so the window stays responsive through a multi-gigabyte image. The window polls
// the progress and the outcome; closing the window cancels the check.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace vorlek::app {

class ImageCheck {
  public:
    enum class Outcome { Running, Match, Mismatch, Unreadable, Cancelled };

    /// Starts hashing `image` at once.
    ImageCheck(std::filesystem::path image, std::string expectedSha256);
    /// Cancels a check still running and waits for its thread.
    ~ImageCheck();
    ImageCheck(const ImageCheck&) = delete;
    ImageCheck& operator=(const ImageCheck&) = delete;

    /// Asks the thread to stop; the outcome becomes Cancelled unless it had already ended.
    void Cancel();
    /// Whole percent of the file hashed so far, 0 to 100.
    int Percent() const { return percent_.load(std::memory_order_relaxed); }
    /// Running until the thread has ended; then final.
    Outcome Result() const { return outcome_.load(std::memory_order_acquire); }
    /// Why the image could not be read (for Unreadable); read only once Result() is final.
    const std::string& Error() const { return error_; }
    const std::filesystem::path& Image() const { return image_; }

  private:
    void Run();

    std::filesystem::path image_;
    std::string expected_;
    std::string error_;
    std::atomic<int> percent_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<Outcome> outcome_{Outcome::Running};
    std::thread thread_;
};

}  // namespace vorlek::app
