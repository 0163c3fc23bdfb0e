/*
 * Wraps another Dialogs so every box also goes to the log: boxes that only inform are logged
 * before they show, answered ones after, with the answer added. Error and RetryOrQuit boxes, and
 * information boxes whose first line is a listed failure notice, show an extra note naming the log
 * file; the log holds the text without that note.
 */
#include "logged_dialogs.h"

namespace vorlek {

std::string LogFileNote(const std::filesystem::path& log) {
    const std::u8string name = log.u8string();  // the path's own text is not UTF-8 on Windows
    return "详细记录见日志文件：" + std::string(name.begin(), name.end());
}

LoggedDialogs::LoggedDialogs(Dialogs& inner, LogFile& log, std::set<std::string> failureNotices)
    : inner_(inner), log_(log), failureNotices_(std::move(failureNotices)) {}

void LoggedDialogs::Information(QWidget* parent, const std::string& caption,
                                const std::string& text) {
    log_.Append("[" + caption + "] " + text);
    // A notice may carry its reason on the lines after it.
    if (failureNotices_.count(text.substr(0, text.find('\n'))))
        inner_.Information(parent, caption, text + "\n\n" + LogFileNote(log_.Path()));
    else
        inner_.Information(parent, caption, text);
}

bool LoggedDialogs::Question(QWidget* parent, const std::string& caption, const std::string& text) {
    const bool yes = inner_.Question(parent, caption, text);
    log_.Append("[" + caption + "] " + text + (yes ? " -> 是" : " -> 否"));
    return yes;
}

void LoggedDialogs::Error(QWidget* parent, const std::string& caption, const std::string& text) {
    log_.Append("[" + caption + "] " + text);
    inner_.Error(parent, caption, text + "\n\n" + LogFileNote(log_.Path()));
}

bool LoggedDialogs::RetryOrQuit(QWidget* parent, const std::string& caption,
                                const std::string& text) {
    const bool retry =
        inner_.RetryOrQuit(parent, caption, text + "\n\n" + LogFileNote(log_.Path()));
    log_.Append("[" + caption + "] " + text + (retry ? " -> 重试" : " -> 退出"));
    return retry;
}

}  // namespace vorlek
