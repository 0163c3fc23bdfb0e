// A C stream on a path of any name: Windows needs the wide call, narrow text would be read in
// the system code page and lose Chinese names.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vorlek::platform {

/// fopen for a path; `mode` is plain ASCII ("wb", "rb").
inline std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace vorlek::platform
