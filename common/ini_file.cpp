#include "ini_file.h"

#include "atomic_file.h"
#include "text_codec.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <charconv>
#include <fstream>

namespace vorlek {
namespace {

// CSimpleIniA compares section and key names without regard to case.
void Load(CSimpleIniA& ini, const std::filesystem::path& path) {
    ini.SetUnicode(false);
    ini.SetMultiKey(false);
    ini.SetSpaces(false);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::string data = ReadWholeFile(path);
    if (ini.LoadData(data.data(), data.size()) < 0)
        throw FileError("cannot parse " + path.string());
}

void Save(CSimpleIniA& ini, const std::filesystem::path& path) {
    std::string out;
    if (ini.Save(out) < 0) throw FileError("cannot format " + path.string());
    WriteFileAtomically(path, out);
}

std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    RemoveStaleTemporaries(path_);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    CSimpleIniA ini;
    Load(ini, path_);
    const char* v = ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
    if (!v) return std::string(def);
    return text::SystemToUtf8(v);
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, int64_t def) const {
    std::string s = Trim(ReadString(section, key));
    if (s.empty()) return def;
    int64_t v = 0;
    const char* b = s.data();
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return def;
    return v;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    WriteValues(section, {{std::string(key), std::string(value)}});
}

void IniFile::WriteValues(std::string_view section,
                          const std::vector<std::pair<std::string, std::string>>& values) {
    CSimpleIniA ini;
    Load(ini, path_);
    for (const auto& [key, value] : values) {
        std::string v = text::Utf8ToSystem(value);
        if (ini.SetValue(std::string(section).c_str(), key.c_str(), v.c_str()) < 0)
            throw FileError("cannot set " + key + " in " + path_.string());
    }
    Save(ini, path_);
}

}  // namespace vorlek
