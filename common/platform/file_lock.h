// An exclusive lock held on a small file beside what it guards, between processes as between
// threads: a read-compare-replace of a record done under it cannot interleave with another's.
#pragma once

#include <chrono>
#include <filesystem>

namespace vorlek::platform {

class FileLock {
  public:
    /// Creates `path` when it is missing and waits up to `timeout` for the lock on it; throws
    /// FileError naming the file when it cannot be opened or the lock does not come in time.
    /// A process that ends, however it ends, lets go of its lock.
    FileLock(const std::filesystem::path& path, std::chrono::milliseconds timeout);
    /// Lets go of the lock; the file stays for the next holder.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    void* handle_ = nullptr;  // the open file: a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace vorlek::platform
