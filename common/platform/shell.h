// Starting programs and opening documents or web addresses through the desktop.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorlek::platform {

/// How a watched program ended.
struct ProgramEnd {
    bool signaled = false;  ///< ended by a signal (POSIX); `code` is then the signal's number
    long code = 0;          ///< its exit code (on Windows also the code of a crash)
};

/// A program started by Shell::StartWatched; it runs on when this object goes.
class WatchedProgram {
  public:
    virtual ~WatchedProgram() = default;
    /// Nothing while it runs; how it ended once it has.
    virtual std::optional<ProgramEnd> Ended() = 0;
    /// Ends it at once (a program that hangs); Ended then reports it.
    virtual void Kill() = 0;
};

class Shell {
  public:
    virtual ~Shell() = default;
    /// Hands a web address or a document to the desktop's default handler and returns at
    /// once, without waiting for the handler. Returns false when the request could not be
    /// made (on Windows also when the shell knows no program for it at once).
    [[nodiscard]] virtual bool OpenDocument(const std::string& target) = 0;
    /// Starts the program at this full path with no arguments; does not wait. Returns false
    /// when it could not be started.
    [[nodiscard]] virtual bool StartProgram(const std::filesystem::path& program) = 0;
    /// Starts the program at this full path with no arguments, with the environment variable
    /// `name` set to `value` for it alone, so that its caller can see it end; does not wait.
    /// Null when it could not be started.
    [[nodiscard]] virtual std::unique_ptr<WatchedProgram> StartWatched(
        const std::filesystem::path& program, const std::string& name,
        const std::string& value) = 0;
};

/// The desktop's shell for this platform.
Shell& SystemShell();

}  // namespace vorlek::platform
