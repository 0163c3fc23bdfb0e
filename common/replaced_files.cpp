#include "replaced_files.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "atomic_file.h"
#include "paths.h"

namespace vorlek {
namespace {

constexpr const char* kMarker = ".replaced-";

bool IsSetAside(const std::filesystem::path& file) {
    std::string name = Utf8Of(file.filename());
    size_t at = name.rfind(kMarker);
    if (at == std::string::npos) return false;
    std::string number = name.substr(at + std::char_traits<char>::length(kMarker));
    return !number.empty() && std::all_of(number.begin(), number.end(), [](unsigned char c) {
        return std::isdigit(c);
    }) && IsProgramFile(PathFromUtf8(name.substr(0, at)));
}

}  // namespace

bool IsProgramFile(const std::filesystem::path& file) {
    std::string ext = AsciiLower(Utf8Of(file.extension()));
    return ext == ".exe" || ext == ".dll";
}

std::filesystem::path SetAsideName(const std::filesystem::path& file) {
    std::error_code ec;
    for (int n = 1;; ++n) {
        std::filesystem::path candidate = file;
        candidate += kMarker + std::to_string(n);
        // When the check itself fails, the rename that follows reports the cause.
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

namespace {

std::filesystem::path ListPath(const std::filesystem::path& programDir) {
    return programDir / kUpdatedFoldersName;
}

// "a/b/./" and "a/b" alike: a trailing separator leaves an empty last element.
std::filesystem::path Normal(const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    return n.has_filename() || !n.has_relative_path() ? n : n.parent_path();
}

// The list's lines: folders inside the program folder, relative to it (the folder may move).
std::vector<std::string> ReadList(const std::filesystem::path& programDir) {
    std::vector<std::string> lines;
    std::string text;
    try {
        text = ReadWholeFile(ListPath(programDir));
    } catch (const std::exception&) {
        return lines;
    }
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

void WriteList(const std::filesystem::path& programDir, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    WriteFileAtomically(ListPath(programDir), text);
}

// Removes the set-aside files directly in `folder`; true when one is left (still running).
bool CleanFolder(const std::filesystem::path& folder) {
    bool left = false;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        try {
            if (it->is_regular_file(ignored) && IsSetAside(it->path()) &&
                !std::filesystem::remove(it->path(), ignored))
                left = true;
        } catch (const std::exception&) {
            // A name that is no valid text (NTFS allows lone surrogates) was never set aside
            // by us; it must not stop the program at its start.
        }
    }
    return left;
}

}  // namespace

void RecordUpdatedFolders(const std::filesystem::path& programDir,
                          const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> lines = ReadList(programDir);
    for (const auto& folder : folders) {
        if (!StaysInside(programDir, folder, true)) continue;  // never an update's
        const std::string line = Utf8Of(Normal(folder).lexically_relative(Normal(programDir)));
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
    WriteList(programDir, lines);
}

void RemoveSetAsideFiles(const std::filesystem::path& programDir) {
    std::error_code ec;
    if (!std::filesystem::exists(ListPath(programDir), ec)) return;
    std::vector<std::string> left;
    for (const auto& line : ReadList(programDir)) {
        try {
            // An update copies only into the program folder (update_plan.cpp): a line naming
            // another folder is not the updater's, and set-aside names there are not ours.
            const std::filesystem::path folder = programDir / PathFromUtf8(line);
            if (StaysInside(programDir, folder, true) && CleanFolder(folder)) left.push_back(line);
        } catch (const std::exception&) {
            // A line that is no valid path text names no folder of ours.
        }
    }
    try {
        if (left.empty())
            std::filesystem::remove(ListPath(programDir), ec);
        else
            WriteList(programDir, left);
    } catch (const std::exception&) {
        // The list stays as it was; a later start tries again.
    }
}

}  // namespace vorlek
