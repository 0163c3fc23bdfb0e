#include "state_file.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "ascii_case.h"
#include "atomic_file.h"
#include "control_chars.h"
#include "paths.h"

namespace vorlek::engine {

namespace {
// The most a state file holds is kMaxParts addresses: a much larger one is not ours, and reading
// it would cost several times its size in memory.
constexpr uintmax_t kMaxStateFileBytes = 4 << 20;
// What the writer can write at most: the address, its validators and chunk list, each mirror
// with its validators, and each part's address, with room for the keys and numbers around them.
static_assert((4 + 3 * kMaxMirrors + kMaxParts) * (kMaxStateValueBytes + 128) < kMaxStateFileBytes,
              "a state file the writer may write must be one its reader takes");
// The state file read back byte for byte, as WriteStateFile wrote it: the values are the
// server's bytes (an address in UTF-8, validators that may hold any byte from 0x80 up), so no
// code-page conversion may touch them on any system. The INI rules kept are those the file is
// written with: "[SECTION]" lines, "Key=value" lines, names without regard to case, blanks
// around names and values dropped, the first of duplicate keys counts, CRLF read as LF.
class StateText {
  public:
    explicit StateText(const std::filesystem::path& path) {
        constexpr uintmax_t kMaxBytes = kMaxStateFileBytes;
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) > kMaxBytes && !ec)
            throw StateFileError("state file " + Utf8Of(path) + " is unusable: larger than " +
                                 std::to_string(kMaxBytes) + " bytes");
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in.good() && !in.eof())
            throw StateFileError("cannot read the state file " + Utf8Of(path));
        std::istringstream lines(text.str());
        std::string line, section;
        while (std::getline(lines, line)) {
            const std::string t = Trim(line);
            if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
                section = AsciiLower(Trim(t.substr(1, t.size() - 2)));
                continue;
            }
            const size_t eq = t.find('=');
            if (eq == std::string::npos) continue;
            values_.emplace(section + "\n" + AsciiLower(Trim(t.substr(0, eq))),
                            Trim(t.substr(eq + 1)));
        }
    }
    std::string String(const std::string& section, const std::string& key) const {
        auto it = values_.find(AsciiLower(section) + "\n" + AsciiLower(key));
        return it == values_.end() ? std::string() : it->second;
    }
    /// A whole decimal number with at most one sign, else `def`.
    int64_t Integer(const std::string& section, const std::string& key, int64_t def) const {
        std::string v = String(section, key);
        if (!v.empty() && v.front() == '+') v.erase(0, 1);
        int64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        return ec == std::errc() && end == v.data() + v.size() && !v.empty() ? n : def;
    }

  private:
    static std::string Trim(const std::string& s) {
        const size_t a = s.find_first_not_of(" \t\r");
        if (a == std::string::npos) return {};
        return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
    }
    std::map<std::string, std::string> values_;  // "section\nkey" -> value
};

}  // namespace

// A value with a line break or another control character would add or cut lines of the file.
bool StateFileKeeps(const std::string& value) {
    return value.size() <= kMaxStateValueBytes && !HasControl(value);
}

void WriteStateFile(const std::filesystem::path& path, const DownloadState& s) {
    if (!StateFileKeeps(s.url))
        throw StateFileError("cannot write " + Utf8Of(path) +
                             ": the address holds control characters or is longer than " +
                             std::to_string(kMaxStateValueBytes) + " bytes");
    std::string t = "[GLOBAL]\nUrl=" + s.url +
                    "\nContentLength=" + std::to_string(s.contentLength) +
                    "\nPartCount=" + std::to_string(s.partCount) + "\n";
    // A validator that could not be written as it is, is no validator.
    if (!s.etag.empty() && StateFileKeeps(s.etag)) t += "ETag=" + s.etag + "\n";
    if (!s.lastModified.empty() && StateFileKeeps(s.lastModified))
        t += "LastModified=" + s.lastModified + "\n";
    if (s.outputSize >= 0) t += "OutputSize=" + std::to_string(s.outputSize) + "\n";
    if (!s.outputSample.empty()) t += "OutputSample=" + s.outputSample + "\n";
    if (!s.chunksUrl.empty() && StateFileKeeps(s.chunksUrl) && StateFileKeeps(s.chunksSha256))
        t += "ChunksUrl=" + s.chunksUrl + "\nChunksSha256=" + s.chunksSha256 + "\n";
    int mirror = 0;
    for (const MirrorState& m : s.mirrors) {
        // An address that cannot be written as it is, is left out: the download goes on
        // without it.
        if (m.url.empty() || !StateFileKeeps(m.url) || mirror == kMaxMirrors) continue;
        const std::string key = "Mirror" + std::to_string(++mirror);
        t += key + "=" + m.url + "\n";
        if (!m.etag.empty() && StateFileKeeps(m.etag)) t += key + "ETag=" + m.etag + "\n";
        if (!m.lastModified.empty() && StateFileKeeps(m.lastModified))
            t += key + "LastModified=" + m.lastModified + "\n";
    }
    for (size_t i = 0; i < s.parts.size(); ++i) {
        const PartState& p = s.parts[i];
        t += "\n[PART_" + std::to_string(i) + "]\nStartOffset=" + std::to_string(p.startOffset) +
             "\nEndOffset=" + std::to_string(p.endOffset) +
             "\nDataCount=" + std::to_string(p.dataCount) +
             "\nURL=" + (StateFileKeeps(p.url) ? p.url : s.url) + "\n";
    }
    WriteFileAtomically(path, t);
}

DownloadState ReadStateFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw StateFileError("state file " + Utf8Of(path) + " is missing");
    const StateText ini(path);
    DownloadState s;
    s.url = ini.String("GLOBAL", "Url");
    s.contentLength = ini.Integer("GLOBAL", "ContentLength", -1);
    const int64_t partCount = ini.Integer("GLOBAL", "PartCount", -1);
    s.etag = ini.String("GLOBAL", "ETag");
    s.lastModified = ini.String("GLOBAL", "LastModified");
    s.outputSize = ini.Integer("GLOBAL", "OutputSize", -1);
    s.outputSample = ini.String("GLOBAL", "OutputSample");
    s.chunksUrl = ini.String("GLOBAL", "ChunksUrl");
    s.chunksSha256 = ini.String("GLOBAL", "ChunksSha256");
    auto bad = [&](const std::string& why) {
        return StateFileError("state file " + Utf8Of(path) + " is unusable: " + why);
    };
    // The writer never writes a control character; read back, a NUL would cut the address
    // libcurl is given and a CR would end a request header early.
    auto clean = [&](const std::string& key, const std::string& v) {
        if (HasControl(v)) throw bad(key + " holds a control character");
    };
    clean("Url", s.url);
    clean("ETag", s.etag);
    clean("LastModified", s.lastModified);
    clean("OutputSample", s.outputSample);
    clean("ChunksUrl", s.chunksUrl);
    clean("ChunksSha256", s.chunksSha256);
    for (int i = 1; i <= kMaxMirrors; ++i) {
        const std::string key = "Mirror" + std::to_string(i);
        MirrorState m{ini.String("GLOBAL", key), ini.String("GLOBAL", key + "ETag"),
                      ini.String("GLOBAL", key + "LastModified")};
        if (m.url.empty()) break;
        clean(key, m.url);
        clean(key + "ETag", m.etag);
        clean(key + "LastModified", m.lastModified);
        s.mirrors.push_back(std::move(m));
    }
    if (s.url.empty()) throw bad("no Url");
    if (s.contentLength < 0) throw bad("no ContentLength");
    if (partCount < 1) throw bad("no PartCount");
    const std::string most = std::to_string(kMaxParts);
    if (partCount > kMaxParts) throw bad("PartCount is more than " + most);
    s.partCount = static_cast<int>(partCount);
    for (int i = 0;; ++i) {
        std::string sec = "PART_" + std::to_string(i);
        PartState p;
        p.startOffset = ini.Integer(sec, "StartOffset", -1);
        if (p.startOffset < 0) break;
        if (i == kMaxParts) throw bad("more than " + most + " parts");
        p.endOffset = ini.Integer(sec, "EndOffset", -2);
        p.dataCount = ini.Integer(sec, "DataCount", -1);
        p.url = ini.String(sec, "URL");
        clean(sec + " URL", p.url);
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
