// Starting programs and opening documents or web addresses through the desktop.
#pragma once

#include <filesystem>
#include <string>

namespace vorlek::platform {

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
};

/// The desktop's shell for this platform.
Shell& SystemShell();

}  // namespace vorlek::platform
