// The partial image the downloader writes into: every block lands at its own offset.
// Owned by the program; the downloader only borrows it between Start/Resume and the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorlek::engine {

class OutputFileError : public std::runtime_error {
  public:
    OutputFileError(const std::string& msg, int err) : std::runtime_error(msg), err_(err) {}
    int error() const { return err_; }

  private:
    int err_;
};

class OutputFile {
  public:
    enum class Mode { Create, OpenExisting };
    /// Create makes the file or empties an existing one; OpenExisting opens without truncating
    /// and fails when the file is missing. Throws OutputFileError naming the file.
    OutputFile(const std::filesystem::path& path, Mode mode);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Writes all of `len` bytes at `offset`; throws OutputFileError (errno kept).
    void WriteAt(int64_t offset, const char* data, size_t len);
    /// Reserves `length` bytes on disk where the file system can (sparse size otherwise).
    void Preallocate(int64_t length);
    /// Flushes written data to the disk.
    void Sync();
    int64_t Size() const;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace vorlek::engine
