#include "log_file.h"

#include <QDateTime>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace vorlek {

std::filesystem::path LogFolder() {
    // Relative values are invalid by the XDG base directory rules and are ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state && std::filesystem::path(state).is_absolute())
        return std::filesystem::path(state) / "vorlek";
    const char* home = std::getenv("HOME");
    std::filesystem::path base =
        home && *home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
    return base / ".local" / "state" / "vorlek";
}

std::string WithoutCredentials(const std::string& text) {
    static const std::regex userinfo(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/\s@]*@)");
    return std::regex_replace(text, userinfo, "$1***@");
}

LogFile::LogFile(std::filesystem::path path, uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

void LogFile::RotateIfNeeded(uint64_t incoming) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec || size == 0 || size + incoming <= maxBytes_) return;
    std::filesystem::path older = path_;
    older += ".1";
    std::filesystem::rename(path_, older, ec);
}

void LogFile::Append(const std::string& text) {
    const std::string stamp = QDateTime::currentDateTime()
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                  .toStdString();
    std::string lines;
    const std::string clean = WithoutCredentials(text);
    size_t from = 0;
    do {
        size_t end = clean.find('\n', from);
        std::string line = clean.substr(from, end == std::string::npos ? end : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines += stamp + "  " + line + "\n";
        from = end == std::string::npos ? end : end + 1;
    } while (from != std::string::npos);

    const std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    const auto folder = path_.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        // The state folder is the user's own, as the XDG rules ask of folders made for it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    RotateIfNeeded(lines.size());
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << lines;
}

}  // namespace vorlek
