#include "log_file.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "control_chars.h"

namespace vorlek {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSchemeChar(char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}
bool EndsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
           c == '\v' || c == '\f';
}

// Whether "://" at `at` follows a scheme: a letter, then letters, digits, "+", "." or "-".
bool FollowsScheme(const std::string& text, size_t at) {
    bool letter = false;
    for (size_t i = at; i > 0 && IsSchemeChar(text[i - 1]); --i) letter = IsLetter(text[i - 1]);
    return letter;
}

// Control characters written as "\x1B": a lone CR or a terminal sequence in a server's text
// would otherwise pass for a line of the log's own, or act on the terminal that shows it.
std::string Printable(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // A tab is kept: it neither ends a line nor drives a terminal.
        if (IsControlBesides(u, '\t')) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

// Calls `f` with each "\n"-separated piece of `text`, the last one too when it is empty.
template <class F>
void ForEachLine(std::string_view text, F f) {
    size_t from = 0;
    for (;;) {
        const size_t end = text.find('\n', from);
        f(text.substr(from, end == std::string_view::npos ? end : end - from));
        if (end == std::string_view::npos) return;
        from = end + 1;
    }
}

}  // namespace

// One pass over the text: lines come from servers and can be long, and a backtracking regex
// needs stack in proportion to a line's length.
std::string WithoutCredentials(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at)) {
        const size_t host = at + 3;
        size_t end = host;
        while (end < text.size() && !EndsAuthority(text[end])) ++end;
        const size_t atSign = text.rfind('@', end == host ? host : end - 1);
        if (FollowsScheme(text, at) && atSign != std::string::npos && atSign >= host &&
            atSign < end) {
            out.append(text, copied, host - copied);
            out += "***";
            copied = atSign;
        }
        at = end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

LogFile::LogFile(std::filesystem::path path, uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

std::string LogText(const std::string& text) {
    std::string out;
    bool first = true;
    ForEachLine(WithoutCredentials(text), [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!first) out += '\n';
        first = false;
        out += Printable(line);
    });
    return out;
}

// A file that cannot be moved aside (held open elsewhere, an older generation that cannot be
// replaced) is started anew instead, so the log stays bounded; the newest lines are worth most.
bool LogFile::RotateIfNeeded(uint64_t incoming, std::string& why) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec || size == 0 || size + incoming <= maxBytes_) return true;
    std::filesystem::path older = path_;
    older += ".1";
    std::filesystem::rename(path_, older, ec);
    if (!ec) return true;
    const std::u8string name = older.u8string();  // the path's own text is not UTF-8 on Windows
    why = "could not move it to " + std::string(name.begin(), name.end()) + ": " + ec.message();
    return false;
}

void LogFile::Append(const std::string& text) {
    const std::string stamp = QDateTime::currentDateTime()
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                  .toStdString();
    std::string lines;
    ForEachLine(LogText(text), [&](std::string_view line) {
        lines += stamp + "  ";
        lines += line;
        lines += '\n';
    });

    const std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    const auto folder = path_.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        // The state folder is the user's own, as the XDG rules ask of folders made for it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    std::string why;
    if (RotateIfNeeded(lines.size(), why)) {
        std::ofstream(path_, std::ios::binary | std::ios::app) << lines;
    } else {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            << stamp << "  Log: earlier lines dropped to keep the log small; " << Printable(why)
            << '\n'
            << lines;
    }
}

}  // namespace vorlek
