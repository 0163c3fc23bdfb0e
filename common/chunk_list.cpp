#include "chunk_list.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "ascii_case.h"
#include "control_chars.h"
#include "digest.h"
#include "paths.h"

namespace vorlek {
namespace {

constexpr std::string_view kMagic = "vorlek-chunks 1";

// A whole decimal number without sign, blanks or leading zeros.
bool Decimal(std::string_view s, int64_t& out) {
    if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

void CheckBounds(int64_t size, int64_t chunkSize) {
    if (chunkSize < ChunkList::kMinChunkSize || chunkSize > ChunkList::kMaxChunkSize)
        throw ChunkListError("the chunk size " + std::to_string(chunkSize) + " is not between " +
                             std::to_string(ChunkList::kMinChunkSize) + " and " +
                             std::to_string(ChunkList::kMaxChunkSize));
    if (size < 1 || (size - 1) / chunkSize + 1 > ChunkList::kMaxChunks)
        throw ChunkListError("a size of " + std::to_string(size) +
                             " bytes needs no chunks or more than " +
                             std::to_string(ChunkList::kMaxChunks));
}

}  // namespace

ChunkList ParseChunkList(std::string_view text) {
    if (static_cast<int64_t>(text.size()) > ChunkList::kMaxTextBytes)
        throw ChunkListError("the chunk list is longer than " +
                             std::to_string(ChunkList::kMaxTextBytes) + " bytes");
    // Only LF ends a line: a CR, a NUL or another control byte would let two readers see two
    // different lists in one text.
    if (!IsAsciiLines(text))
        throw ChunkListError("the chunk list holds a byte that is not printable ASCII");
    if (text.empty() || text.back() != '\n')
        throw ChunkListError("the chunk list does not end with a line break");
    // Read one line at a time: the text is outside input, and only what its head promises
    // (a count of digests bounded by kMaxChunks) is ever kept of it.
    size_t at = 0;
    auto nextLine = [&](std::string_view& out) {
        if (at >= text.size()) return false;
        const size_t nl = text.find('\n', at);
        out = text.substr(at, nl - at);
        at = nl + 1;
        return true;
    };
    ChunkList list;
    std::string_view line;
    auto field = [&](int64_t number, std::string_view name, int64_t& out) {
        const std::string prefix = std::string(name) + " ";
        if (!nextLine(line) || line.substr(0, prefix.size()) != prefix ||
            !Decimal(line.substr(prefix.size()), out))
            throw ChunkListError("line " + std::to_string(number) + " of the chunk list is not \"" +
                                 prefix + "<bytes>\"");
    };
    if (!nextLine(line) || line != kMagic)
        throw ChunkListError("the chunk list does not begin with \"" + std::string(kMagic) + "\"");
    field(2, "size", list.size);
    field(3, "chunk-size", list.chunkSize);
    CheckBounds(list.size, list.chunkSize);
    const int64_t count = (list.size - 1) / list.chunkSize + 1;
    // Every digest line is 65 bytes: the rest of the text tells the count before it is read.
    const int64_t digestLines = static_cast<int64_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), '\n'));
    if (digestLines != count)
        throw ChunkListError("the chunk list has " + std::to_string(digestLines) +
                             " digests where its size needs " + std::to_string(count));
    list.digests.reserve(static_cast<size_t>(count));
    while (nextLine(line)) {
        if (!IsSha256HexAnyCase(line))
            throw ChunkListError("the digest of chunk " +
                                 std::to_string(static_cast<int64_t>(list.digests.size())) +
                                 " is not 64 hex digits");
        list.digests.push_back(AsciiLower(line));
    }
    return list;
}

std::string FormatChunkList(const ChunkList& list) {
    std::string t = std::string(kMagic) + "\nsize " + std::to_string(list.size) + "\nchunk-size " +
                    std::to_string(list.chunkSize) + "\n";
    for (const auto& d : list.digests) t += d + "\n";
    return t;
}

ChunkList ReadChunkListFile(const std::filesystem::path& path, std::string* textOut) {
    // A pipe or a device would hold the reader for as long as it likes (a pipe nobody writes,
    // past every signal), and could not be read again to resume: a list is a file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw ChunkListError("the chunk list " + Utf8Of(path) + " is no regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ChunkListError("cannot open the chunk list " + Utf8Of(path));
    std::string text(static_cast<size_t>(ChunkList::kMaxTextBytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw ChunkListError("cannot read the chunk list " + Utf8Of(path));
    text.resize(static_cast<size_t>(in.gcount()));
    ChunkList list = ParseChunkList(text);
    if (textOut) *textOut = std::move(text);
    return list;
}

ChunkList MakeChunkList(const std::filesystem::path& image, int64_t chunkSize) {
    std::error_code ec;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(image, ec));
    if (ec) throw ChunkListError("cannot read " + Utf8Of(image) + ": " + ec.message());
    CheckBounds(size, chunkSize);
    std::ifstream in(image, std::ios::binary);
    if (!in) throw ChunkListError("cannot open " + Utf8Of(image));
    ChunkList list;
    list.size = size;
    list.chunkSize = chunkSize;
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(chunkSize, 1 << 20)));
    for (int64_t first = 0; first < size; first += chunkSize) {
        Sha256 digest;
        for (int64_t left = std::min(chunkSize, size - first); left > 0;) {
            const auto want = static_cast<std::streamsize>(std::min<int64_t>(left, buf.size()));
            in.read(buf.data(), want);
            if (in.gcount() != want)
                throw ChunkListError("cannot read " + Utf8Of(image) + " to its end");
            digest.Add(buf.data(), static_cast<size_t>(want));
            left -= want;
        }
        list.digests.push_back(digest.Hex());
    }
    return list;
}

}  // namespace vorlek
