// Message boxes that are also written to the program's log, and error boxes that tell the
// user where that log is, so that a failure can be looked up after the box is gone.
#pragma once

#include <set>
#include <string>

#include "dialogs.h"
#include "log_file.h"

namespace vorlek {

/// The line added under a failure's text: where the log file is.
std::string LogFileNote(const std::filesystem::path& log);

class LoggedDialogs : public Dialogs {
  public:
    /// `failureNotices`: texts of information boxes that report a failed transfer; they name
    /// the log file as error boxes do. Both `inner` and `log` must outlive this object.
    LoggedDialogs(Dialogs& inner, LogFile& log, std::set<std::string> failureNotices = {});

    void Information(QWidget* parent, const std::string& caption, const std::string& text) override;
    bool Question(QWidget* parent, const std::string& caption, const std::string& text) override;
    void Error(QWidget* parent, const std::string& caption, const std::string& text) override;
    bool RetryOrQuit(QWidget* parent, const std::string& caption, const std::string& text) override;

  private:
    Dialogs& inner_;
    LogFile& log_;
    std::set<std::string> failureNotices_;
};

}  // namespace vorlek
