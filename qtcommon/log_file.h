// A program's log in the user's state folder: every line time-stamped and appended, the file
// kept below a size bound by moving it aside once (one older generation is kept).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace vorlek {

/// The folder for the programs' logs: $XDG_STATE_HOME/vorlek, or ~/.local/state/vorlek when
/// XDG_STATE_HOME is unset or not an absolute path; on Windows %LOCALAPPDATA%\vorlek.
std::filesystem::path LogFolder();

/// "user:password@" in web addresses replaced by "***@", so no credential reaches a log.
std::string WithoutCredentials(const std::string& text);

/// `text` as the log holds it: credentials removed (WithoutCredentials), then each of its
/// lines with control characters other than the tab as "\x1B", the lines joined by "\n". A
/// memo that shows the log's lines takes this text too, so a stray CR cannot forge a line.
std::string LogText(const std::string& text);

class LogFile {
  public:
    static constexpr uint64_t kDefaultMaxBytes = 1 << 20;

    /// Appends to `path` (its folder is made on the first line). When a line would take the
    /// file past `maxBytes`, the file is renamed to `path` + ".1" (replacing an older one) and
    /// a new file is started; when it cannot be renamed, it is emptied and starts with a line
    /// that says why, so it never grows without bound.
    explicit LogFile(std::filesystem::path path, uint64_t maxBytes = kDefaultMaxBytes);

    /// Writes "yyyy-MM-dd HH:mm:ss.zzz  " + each line of LogText(`text`). Never throws: a
    /// log that cannot be written must not stop the program. Callable from any thread.
    void Append(const std::string& text);

    const std::filesystem::path& Path() const { return path_; }

  private:
    /// False, with the reason in `why`, when the file is due to move aside and cannot.
    bool RotateIfNeeded(uint64_t incoming, std::string& why);

    std::filesystem::path path_;
    uint64_t maxBytes_;
    std::mutex mutex_;
};

}  // namespace vorlek
