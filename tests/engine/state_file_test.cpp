// The state file reads back exactly as it was written, on every system: the address and the
// validators are the server's bytes, and no code page may change them on the way.
#include "state_file.h"

#include <gtest/gtest.h>

#include "atomic_file.h"
#include "paths.h"
#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::engine;
using namespace vorlek::test;

namespace {

DownloadState TwoParts(std::string url, std::string etag, std::string lastModified,
                       std::string partUrl) {
    DownloadState s;
    s.url = std::move(url);
    s.contentLength = 1000;
    s.partCount = 2;
    s.etag = std::move(etag);
    s.lastModified = std::move(lastModified);
    s.parts = {{0, 499, 120, std::move(partUrl)}, {500, 999, 0, s.url}};
    return s;
}

std::string HighBytes() {
    std::string s = "\"";
    for (int c = 0x80; c <= 0xff; ++c) s += static_cast<char>(c);
    return s + "\"";
}

}  // namespace

TEST(StateFile, EveryValueReadsBackByteForByte) {
    const std::string chinese = "http://127.0.0.1/\xe7\xb3\xbb\xe7\xbb\x9f/windows.gho";  // 系统
    const std::string target = "http://cdn.example/\xe7\xb3\xbb\xe7\xbb\x9f?sig=\xff\xfe";
    struct Case {
        const char* name;
        DownloadState state;
    } cases[] = {
        {"a Chinese address", TwoParts(chinese, "\"v1\"", {}, chinese)},
        {"an ETag holding every byte from 0x80 up", TwoParts(chinese, HighBytes(), {}, target)},
        {"a Last-Modified that is not UTF-8",
         TwoParts("http://127.0.0.1/img.gho", {}, "Mon, 30 Nov 2026 \x80\xa3\xc0", target)},
        {"a bad UTF-8 sequence in every value",
         TwoParts("http://127.0.0.1/\xc3(\xe2\x82", "W/\"\xf0\x28\x8c\xbc\"", "\xed\xa0\x80",
                  "http://127.0.0.1/\xc0\xaf")},
    };
    TempDir dir;
    // A folder with a Chinese name, as the window's download folder may have.
    const auto folder = dir / PathFromUtf8("\xe4\xb8\x8b\xe8\xbd\xbd");  // 下载
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "windows.gho.Status";
        WriteStateFile(path, c.state);
        const DownloadState back = ReadStateFile(path);
        EXPECT_EQ(back.url, c.state.url);
        EXPECT_EQ(back.etag, c.state.etag);
        EXPECT_EQ(back.lastModified, c.state.lastModified);
        EXPECT_EQ(back.contentLength, c.state.contentLength);
        EXPECT_EQ(back.partCount, c.state.partCount);
        ASSERT_EQ(back.parts.size(), c.state.parts.size());
        for (size_t i = 0; i < back.parts.size(); ++i) {
            EXPECT_EQ(back.parts[i].url, c.state.parts[i].url) << i;
            EXPECT_EQ(back.parts[i].startOffset, c.state.parts[i].startOffset) << i;
            EXPECT_EQ(back.parts[i].endOffset, c.state.parts[i].endOffset) << i;
            EXPECT_EQ(back.parts[i].dataCount, c.state.parts[i].dataCount) << i;
        }
    }
}

// A state file edited by hand, or written on Windows with CRLF line endings and names in other
// cases, reads as the INI rules it follows say.
TEST(StateFile, ReadsTheIniRulesItIsWrittenWith) {
    TempDir dir;
    WriteFile(
        dir / "s",
        "[global]\r\n url = http://127.0.0.1/\xe7\xb3\xbb.gho \r\nCONTENTLENGTH=1000\r\n"
        "PartCount=+1\r\nEtag=\"\xfe\"\r\nEtag=\"second\"\r\n\r\n[Part_0]\r\nStartOffset=0\r\n"
        "EndOffset=999\r\nDataCount=10\r\n");
    const DownloadState s = ReadStateFile(dir / "s");
    EXPECT_EQ(s.url, "http://127.0.0.1/\xe7\xb3\xbb.gho");
    EXPECT_EQ(s.contentLength, 1000);
    EXPECT_EQ(s.partCount, 1);
    EXPECT_EQ(s.etag, "\"\xfe\"");
    ASSERT_EQ(s.parts.size(), 1u);
    EXPECT_EQ(s.parts[0].url, s.url);
    EXPECT_EQ(s.parts[0].dataCount, 10);
}

// A transfer uses at most kMaxParts parts, so a state file may hold no more: one made by hand
// with thousands is refused, not worked through.
TEST(StateFile, HoldsAtMostTheMostPartsATransferUses) {
    auto withParts = [](int n, int partCount) {
        std::string t =
            "[GLOBAL]\nUrl=http://127.0.0.1/img.gho\nContentLength=" + std::to_string(n * 10) +
            "\nPartCount=" + std::to_string(partCount) + "\n";
        for (int i = 0; i < n; ++i)
            t += "[PART_" + std::to_string(i) + "]\nStartOffset=" + std::to_string(i * 10) +
                 "\nEndOffset=" + std::to_string(i * 10 + 9) + "\nDataCount=1\n";
        return t;
    };
    struct Case {
        int parts, partCount;
        bool usable;
    } cases[] = {
        {kMaxParts, kMaxParts, true},
        {kMaxParts + 1, kMaxParts, false},
        {5000, 20, false},
        {2, 100000, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parts) + " parts, PartCount " + std::to_string(c.partCount));
        WriteFile(dir / "s", withParts(c.parts, c.partCount));
        if (c.usable) {
            EXPECT_EQ(ReadStateFile(dir / "s").parts.size(), static_cast<size_t>(c.parts));
            continue;
        }
        try {
            ReadStateFile(dir / "s");
            ADD_FAILURE() << "read";
        } catch (const StateFileError& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(kMaxParts)), std::string::npos)
                << e.what();
        }
    }
}

// A damaged or hand-made state file is refused with a reason, never half read: a number that
// does not fit, bytes the writer never writes (a NUL would cut the address libcurl is given, a
// CR would end a request header early), parts that overlap or reach past the file.
TEST(StateFile, AHostileStateFileIsRefused) {
    const std::string global =
        "[GLOBAL]\nUrl=http://127.0.0.1/img.gho\nContentLength=1000\nPartCount=2\n";
    const std::string parts =
        "[PART_0]\nStartOffset=0\nEndOffset=499\nDataCount=10\n"
        "[PART_1]\nStartOffset=500\nEndOffset=999\nDataCount=0\n";
    auto with = [&](const std::string& key, const std::string& value) {
        return "[GLOBAL]\n" + key + "=" + value + "\n" + global.substr(9) + parts;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    } cases[] = {
        {"a PartCount past 32 bits", with("PartCount", "4294967298"), "PartCount"},
        {"a negative PartCount past 32 bits", with("PartCount", "-4294967294"), "PartCount"},
        {"a ContentLength past 64 bits", with("ContentLength", "99999999999999999999"),
         "ContentLength"},
        {"a NUL in the address", with("Url", std::string("http://127.0.0.1/a\0.gho", 23)), "Url"},
        {"a CR in the ETag", with("ETag", "\"v1\"\rX-Injected: 1"), "ETag"},
        // 64 parts with addresses of 64 KiB fit; a line of hundreds of MiB cost gigabytes.
        {"a line of 5 MiB", with("ETag", std::string(5 << 20, 'A')), "larger than"},
        {"a control byte in a part's address",
         global + parts + "[PART_1]\n" + "URL=http://127.0.0.1/\x01\n", "PART_1"},
        {"overlapping parts",
         global + "[PART_0]\nStartOffset=0\nEndOffset=600\nDataCount=0\n"
                  "[PART_1]\nStartOffset=500\nEndOffset=999\nDataCount=0\n",
         "cover"},
        {"a part past the end", global + "[PART_0]\nStartOffset=0\nEndOffset=1000\nDataCount=0\n",
         "PART_0"},
        {"more done than the part holds",
         global + "[PART_0]\nStartOffset=0\nEndOffset=999\nDataCount=1001\n", "PART_0"},
        {"a negative DataCount", global + "[PART_0]\nStartOffset=0\nEndOffset=999\nDataCount=-1\n",
         "PART_0"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "s", c.text);
        try {
            const DownloadState s = ReadStateFile(dir / "s");
            ADD_FAILURE() << "read: PartCount " << s.partCount << ", Url " << s.url;
        } catch (const StateFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

// Without a chunk list the file is the one written before lists existed, byte for byte; with
// one it names the list, and both read back.
TEST(StateFile, NamesTheChunkListOnlyWhenThereIsOne) {
    DownloadState s =
        TwoParts("http://127.0.0.1/img.gho", "\"v1\"", {}, "http://127.0.0.1/img.gho");
    s.outputSize = 1000;
    s.outputSample = "0-119:ab";
    const std::string before =
        "[GLOBAL]\nUrl=http://127.0.0.1/img.gho\nContentLength=1000\nPartCount=2\nETag=\"v1\"\n"
        "OutputSize=1000\nOutputSample=0-119:ab\n"
        "\n[PART_0]\nStartOffset=0\nEndOffset=499\nDataCount=120\nURL=http://127.0.0.1/img.gho\n"
        "\n[PART_1]\nStartOffset=500\nEndOffset=999\nDataCount=0\nURL=http://127.0.0.1/img.gho\n";
    TempDir dir;
    WriteStateFile(dir / "s", s);
    EXPECT_EQ(ReadWholeFile(dir / "s"), before);
    EXPECT_EQ(ReadStateFile(dir / "s").chunksUrl, "");

    s.chunksUrl = "http://127.0.0.1/img.gho.chunks";
    s.chunksSha256 = std::string(64, 'c');
    WriteStateFile(dir / "s", s);
    const DownloadState back = ReadStateFile(dir / "s");
    EXPECT_EQ(back.chunksUrl, s.chunksUrl);
    EXPECT_EQ(back.chunksSha256, s.chunksSha256);
}

// Mirrors are extra keys after the address's own, each with the validators it gave; one that
// cannot be written as it is, is left out, and a hand-edited one with a control character makes
// the file unusable rather than reach a request.
TEST(StateFile, KeepsMirrorsWithTheirOwnValidators) {
    DownloadState s =
        TwoParts("http://127.0.0.1/img.gho", "\"v1\"", {}, "http://127.0.0.1/img.gho");
    s.mirrors = {{"http://127.0.0.2/img.gho", "\"m1\"", {}},
                 {"http://127.0.0.3/img\n.gho", {}, {}},
                 {"http://127.0.0.4/img.gho", {}, "Tue, 15 Dec 2026 10:00:00 GMT"}};
    TempDir dir;
    WriteStateFile(dir / "s", s);
    const std::string text = ReadWholeFile(dir / "s");
    EXPECT_NE(text.find("Mirror1=http://127.0.0.2/img.gho\nMirror1ETag=\"m1\"\n"
                        "Mirror2=http://127.0.0.4/img.gho\n"
                        "Mirror2LastModified=Tue, 15 Dec 2026 10:00:00 GMT\n"),
              std::string::npos)
        << text;
    const DownloadState back = ReadStateFile(dir / "s");
    ASSERT_EQ(back.mirrors.size(), 2u);
    EXPECT_EQ(back.mirrors[0].etag, "\"m1\"");
    EXPECT_EQ(back.mirrors[1].url, "http://127.0.0.4/img.gho");
    EXPECT_EQ(back.mirrors[1].lastModified, "Tue, 15 Dec 2026 10:00:00 GMT");

    std::string hostile = text;
    hostile.insert(hostile.find("Mirror1=") + 8, "\x01");
    WriteFileAtomically(dir / "h", hostile);
    EXPECT_THROW(ReadStateFile(dir / "h"), StateFileError);
}

// A server's values may be as long as a header can be. Every field at that length, for the most
// parts and mirrors, once gave a file larger than the reader takes: a pause that no resume could
// read. What the file cannot keep as it is is left out (a part names the address instead), so it
// always reads back; an address at the limit is kept, one past it refused when written.
TEST(StateFile, ValuesAsLongAsAHeaderStillGiveAFileThatReads) {
    const std::string url = "http://127.0.0.1/img.gho";
    const std::string longest = url + "?" + std::string(kMaxStateValueBytes - url.size() - 1, 'k');
    const std::string header = "\"" + std::string(99000, 'e') + "\"";  // as long as libcurl takes
    DownloadState s;
    s.url = url;
    s.contentLength = kMaxParts;
    s.partCount = kMaxParts;
    s.etag = header;
    s.lastModified = header;
    s.chunksUrl = url + ".chunks";
    s.chunksSha256 = std::string(64, 'c');
    for (int i = 0; i < kMaxMirrors; ++i)
        s.mirrors.push_back(
            {"http://127.0.0." + std::to_string(i + 2) + "/" + header, header, header});
    s.mirrors.push_back({"http://127.0.1.1/img.gho", header, {}});
    for (int i = 0; i < kMaxParts; ++i)
        s.parts.push_back({i, i, 0, i == 0 ? longest : url + "?" + header});
    TempDir dir;
    WriteStateFile(dir / "s", s);
    DownloadState back;
    ASSERT_NO_THROW(back = ReadStateFile(dir / "s"));
    EXPECT_EQ(back.etag, "") << "a validator that cannot be kept as it is, is none";
    EXPECT_EQ(back.lastModified, "");
    EXPECT_EQ(back.chunksUrl, s.chunksUrl);
    ASSERT_EQ(back.mirrors.size(), 1u);
    EXPECT_EQ(back.mirrors[0].url, "http://127.0.1.1/img.gho");
    EXPECT_EQ(back.mirrors[0].etag, "");
    ASSERT_EQ(back.parts.size(), static_cast<size_t>(kMaxParts));
    EXPECT_EQ(back.parts[0].url, longest);
    EXPECT_EQ(back.parts[1].url, url) << "a part's target that cannot be kept names the address";

    s.url = longest + "k";
    EXPECT_THROW(WriteStateFile(dir / "t", s), StateFileError);
}
