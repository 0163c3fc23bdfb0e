#include "state_file.h"

#include <algorithm>

#include "atomic_file.h"
#include "ini_file.h"
#include "paths.h"

namespace vorlek::engine {

namespace {
// A value with a line break or another control character would add or cut lines of the file.
bool Clean(const std::string& v) {
    return std::none_of(v.begin(), v.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}
}  // namespace

void WriteStateFile(const std::filesystem::path& path, const DownloadState& s) {
    if (!Clean(s.url))
        throw StateFileError("cannot write " + Utf8Of(path) +
                             ": the address holds control "
                             "characters");
    std::string t = "[GLOBAL]\nUrl=" + s.url +
                    "\nContentLength=" + std::to_string(s.contentLength) +
                    "\nPartCount=" + std::to_string(s.partCount) + "\n";
    // A validator that could not be written as it is, is no validator.
    if (!s.etag.empty() && Clean(s.etag)) t += "ETag=" + s.etag + "\n";
    if (!s.lastModified.empty() && Clean(s.lastModified))
        t += "LastModified=" + s.lastModified + "\n";
    for (size_t i = 0; i < s.parts.size(); ++i) {
        const PartState& p = s.parts[i];
        t += "\n[PART_" + std::to_string(i) + "]\nStartOffset=" + std::to_string(p.startOffset) +
             "\nEndOffset=" + std::to_string(p.endOffset) +
             "\nDataCount=" + std::to_string(p.dataCount) +
             "\nURL=" + (Clean(p.url) ? p.url : s.url) + "\n";
    }
    WriteFileAtomically(path, t);
}

DownloadState ReadStateFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw StateFileError("state file " + Utf8Of(path) + " is missing");
    IniFile ini(path);
    DownloadState s;
    s.url = ini.ReadString("GLOBAL", "Url");
    s.contentLength = ini.ReadInteger("GLOBAL", "ContentLength", -1);
    s.partCount = static_cast<int>(ini.ReadInteger("GLOBAL", "PartCount", -1));
    s.etag = ini.ReadString("GLOBAL", "ETag");
    s.lastModified = ini.ReadString("GLOBAL", "LastModified");
    auto bad = [&](const std::string& why) {
        return StateFileError("state file " + Utf8Of(path) + " is unusable: " + why);
    };
    if (s.url.empty()) throw bad("no Url");
    if (s.contentLength < 0) throw bad("no ContentLength");
    if (s.partCount < 1) throw bad("no PartCount");
    for (int i = 0;; ++i) {
        std::string sec = "PART_" + std::to_string(i);
        PartState p;
        p.startOffset = ini.ReadInteger(sec, "StartOffset", -1);
        if (p.startOffset < 0) break;
        p.endOffset = ini.ReadInteger(sec, "EndOffset", -2);
        p.dataCount = ini.ReadInteger(sec, "DataCount", -1);
        p.url = ini.ReadString(sec, "URL");
        if (p.url.empty()) p.url = s.url;
        if (p.endOffset < p.startOffset - 1 || p.endOffset >= s.contentLength || p.dataCount < 0 ||
            p.dataCount > p.endOffset - p.startOffset + 1)
            throw bad(sec + " does not fit the file");
        s.parts.push_back(p);
    }
    if (s.parts.empty() && s.contentLength > 0) throw bad("no parts");
    // The parts must cover the file exactly once.
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const auto& p : s.parts)
        if (p.endOffset >= p.startOffset) spans.emplace_back(p.startOffset, p.endOffset);
    std::sort(spans.begin(), spans.end());
    int64_t next = 0;
    for (const auto& [a, b] : spans) {
        if (a != next) throw bad("the parts do not cover the file");
        next = b + 1;
    }
    if (next != s.contentLength) throw bad("the parts do not cover the file");
    return s;
}

}  // namespace vorlek::engine
