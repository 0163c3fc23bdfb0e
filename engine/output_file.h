// The partial image the downloader writes into: every block lands at its own offset.
// Every operating-system file call of the engine lives behind this header; one implementation
// per platform (output_file_posix.cpp, output_file_win.cpp), chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorlek::engine {

/// A failed file operation. The message names the operation and the file
/// ("cannot write /x/windows.gho.tmp: File too large").
class OutputFileError : public std::runtime_error {
  public:
    /// `err` is the platform's error number (errno on POSIX), 0 when there is none.
    OutputFileError(const std::string& msg, int err) : std::runtime_error(msg), err_(err) {}
    /// The platform's error number of the failure; 0 when there is none.
    int error() const { return err_; }

  private:
    int err_;
};

/// Makes writes past a file-size limit fail with an error (EFBIG) instead of ending the process
/// with a signal. Programs that use the engine call it once at the start of main.
void IgnoreFileSizeSignal();

/// One open file, owned by the program; the downloader borrows it between Start/Resume and the
/// end of the transfer. Writes may come from the downloader's I/O thread while its saver thread
/// flushes; the calls themselves keep no state besides the open handle.
class OutputFile {
  public:
    /// How the constructor opens the file.
    enum class Mode {
        Create,       ///< make the file or empty an existing one
        OpenExisting  ///< open without truncating; fail when it is missing
    };
    /// Opens `path` for reading and writing; throws OutputFileError naming the file.
    OutputFile(const std::filesystem::path& path, Mode mode);
    /// Closes the file (without flushing).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Writes all of `len` bytes at `offset`; throws OutputFileError (a size limit gives
    /// "File too large", a full disk "No space left on device").
    void WriteAt(int64_t offset, const char* data, size_t len);
    /// Reads up to `len` bytes at `offset` into `out`; answers how many were read (fewer only at
    /// the end of the file). Throws OutputFileError.
    size_t ReadAt(int64_t offset, char* out, size_t len) const;
    /// Reserves `length` bytes on disk where the file system can (a sparse size otherwise);
    /// never shrinks the file. Throws OutputFileError when the space cannot be had.
    void Preallocate(int64_t length);
    /// Cuts the file to `length` bytes; throws OutputFileError.
    void Truncate(int64_t length);
    /// Flushes written data to the disk; throws OutputFileError.
    void Sync();
    /// The file's size in bytes; -1 when it cannot be read.
    int64_t Size() const;
    /// Throws OutputFileError when the open file is no longer the one `path()` names: it was
    /// deleted, its folder removed, or something else put in its place. Bytes written to such a
    /// file would never reach the owner.
    void CheckInPlace() const;
    /// False when the process cannot open one more file or connection: its limit of open
    /// descriptors is reached. Asked when a connection cannot be made.
    bool CanOpenAnother() const;
    /// The path the file was opened at.
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::intptr_t handle_ = -1;  ///< the platform's handle of the open file
};

}  // namespace vorlek::engine
