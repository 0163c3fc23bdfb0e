// The copy worker's file access, one implementation per system: both files are opened with
// exclusive sharing, so a file another program holds open is never read half-written or
// overwritten under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vorlek::update {

/// A regular file opened for reading; the open fails while any other handle on it is open.
/// Failures throw std::runtime_error naming the file.
class ExclusiveSource {
  public:
    explicit ExclusiveSource(const std::filesystem::path& path);
    ~ExclusiveSource();
    ExclusiveSource(const ExclusiveSource&) = delete;
    ExclusiveSource& operator=(const ExclusiveSource&) = delete;

    int64_t Size() const { return size_; }
    /// Reads exactly `n` bytes; a short read is a failure.
    void ReadExactly(char* buffer, size_t n);
    void Close();

  private:
    std::filesystem::path path_;
    intptr_t handle_;
    int64_t size_ = 0;
};

/// A file created anew (one of that name is truncated) with exclusive sharing. On Windows a
/// program file that is running (.exe, .dll) cannot be overwritten: it is renamed aside
/// (replaced_files.h) and the new file takes its name. Should the copy end before a
/// successful Close, the partial file goes and the original gets its name back, since the
/// next start removes whatever was set aside.
class ExclusiveDestination {
  public:
    explicit ExclusiveDestination(const std::filesystem::path& path);
    ~ExclusiveDestination();
    ExclusiveDestination(const ExclusiveDestination&) = delete;
    ExclusiveDestination& operator=(const ExclusiveDestination&) = delete;

    void SetLength(int64_t length);
    /// Writes exactly `n` bytes; a short write is a failure.
    void WriteExactly(const char* data, size_t n);
    /// Makes the bytes written durable; a failure is a failed write.
    void Sync();
    /// Closes the file; a failure to close is a failed write.
    void Close();

  private:
    void RestoreSetAside();
    std::filesystem::path path_;
    std::filesystem::path setAside_;  ///< where the running original went, if it was moved
    intptr_t handle_;
};

}  // namespace vorlek::update
