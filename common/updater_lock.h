// One updater at a time per program folder: the updater holds this lock while it runs, and a
// start that finds an update's journal asks it whether an updater is still at work on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vorlek {

class UpdaterLock {
  public:
    /// The lock on "update.lock" in `programDir`; null when another process holds it. The file
    /// goes when the lock is let go.
    static std::unique_ptr<UpdaterLock> TryTake(const std::filesystem::path& programDir);
    /// True while another process holds the lock of `programDir`.
    static bool HeldElsewhere(const std::filesystem::path& programDir);
    ~UpdaterLock();
    UpdaterLock(const UpdaterLock&) = delete;
    UpdaterLock& operator=(const UpdaterLock&) = delete;

  private:
    UpdaterLock(std::filesystem::path file, intptr_t handle)
        : file_(std::move(file)), handle_(handle) {}
    std::filesystem::path file_;
    intptr_t handle_;
};

}  // namespace vorlek
