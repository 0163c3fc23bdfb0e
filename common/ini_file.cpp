#include "ini_file.h"

#include "atomic_file.h"
#include "decimal.h"
#include "ini_text.h"
#include "text_codec.h"

namespace vorlek {
namespace {

// A missing file reads as an empty one; a folder or an unreadable file is an error.
std::string ReadText(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    return ReadWholeFile(path);
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    RemoveStaleTemporaries(path_);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    std::optional<std::string> v = ini::FindValue(ReadText(path_), section, key);
    if (!v) return std::string(def);
    return text::SystemToUtf8(*v);
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, int64_t def) const {
    int64_t v = 0;
    return TryParseDecimal(ReadString(section, key), v) ? v : def;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    WriteValues(section, {{std::string(key), std::string(value)}});
}

void IniFile::WriteValues(std::string_view section,
                          const std::vector<std::pair<std::string, std::string>>& values) {
    ini::Values encoded;
    for (const auto& [key, value] : values) {
        std::string v = text::Utf8ToSystem(value);
        // Refused before anything is written: such a value would change the file's structure
        // or read back as something else.
        std::string problem = ini::WriteProblem(section, key, v);
        if (problem.empty() && text::SystemToUtf8(v) != value)
            problem = "the value of [" + std::string(section) + "] " + key +
                      " is no text the system code page can hold (malformed UTF-8 or a "
                      "character outside the code page)";
        if (!problem.empty()) throw FileError("write", path_, problem);
        encoded.emplace_back(key, std::move(v));
    }
    WriteFileAtomically(path_, ini::SetValues(ReadText(path_), section, encoded));
}

}  // namespace vorlek
