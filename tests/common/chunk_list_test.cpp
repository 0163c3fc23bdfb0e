/*
 * Tests the chunk list: a text with a magic line, the image size, the chunk size and one SHA-256
 * per chunk. It covers reading and writing a well-formed list, refusing each kind of malformed
 * text, keeping memory low while refusing, the cap on reading a list file, building a list from an
 * image file, and fetching a list from the test server when its digest matches the one asked for.
 */
#include "chunk_list.h"

#include <gtest/gtest.h>

#include "chunk_list_source.h"
#ifndef _WIN32
#include "allocation_meter.h"
#endif
#include "digest.h"
#include "temp_dir.h"
#include "test_server.h"

using namespace vorlek;

namespace {

// kA has the shape of a lowercase SHA-256 without being the digest of anything used here; kB is
// the real digest of "b".
const std::string kA = std::string(64, 'a');
const std::string kB = Sha256Hex("b");

// Every line ends in "\n", the last digest's too: the parser refuses a list without a final line
// break.
std::string List(const std::string& size, const std::string& chunk,
                 const std::vector<std::string>& digests) {
    std::string t = "vorlek-chunks 1\nsize " + size + "\nchunk-size " + chunk + "\n";
    for (const auto& d : digests) t += d + "\n";
    return t;
}

}  // namespace

TEST(ChunkList, ReadsAWellFormedListWithAShortLastChunk) {
    std::string upper = kB;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 10000 bytes in chunks of 4096 gives 3 chunks of 4096, 4096 and 1808 bytes. The uppercase
    // digest is taken and stored in lowercase, so the written list holds kB twice.
    const ChunkList l = ParseChunkList(List("10000", "4096", {kA, upper, kB}));
    EXPECT_EQ(l.size, 10000);
    EXPECT_EQ(l.chunkSize, 4096);
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l.digests[1], kB);  // read in lowercase
    // Chunk 2 starts at 2 × 4096 = 8192 and, being the short last chunk, ends at size − 1 = 9999.
    EXPECT_EQ(l.First(2), 8192);
    EXPECT_EQ(l.Last(2), 9999);
    EXPECT_EQ(FormatChunkList(l), List("10000", "4096", {kA, kB, kB}));
}

TEST(ChunkList, RefusesEveryMalformedList) {
    const std::string good = List("8192", "4096", {kA, kB});
    // The size claims kMaxChunks + 1 chunks and the loop writes kMaxChunks + 1 digest lines, so
    // the count agrees and only the cap on chunks can refuse the list.
    std::string huge = List(std::to_string((ChunkList::kMaxChunks + 1) * 4096), "4096", {});
    for (int64_t i = 0; i <= ChunkList::kMaxChunks; ++i) huge += kA + "\n";
    // Each case breaks one rule and keeps the rest valid. For example, 8192 / 4095 needs 3 chunks
    // and gets 3 digests, so only the chunk-size floor refuses it. In "blank before a number",
    // index 20 is the space after "size", which becomes two spaces.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no final line break", good.substr(0, good.size() - 1)},
        {"another magic", "vorlek-chunks 2" + good.substr(15)},
        {"wrong count: one digest short", List("8193", "4096", {kA, kB})},
        {"wrong count: one digest too many", List("8192", "4096", {kA, kB, kA})},
        {"size not a number", List("8x92", "4096", {kA, kB})},
        {"size with a sign", List("+8192", "4096", {kA, kB})},
        {"size with a leading zero", List("08192", "4096", {kA, kB})},
        {"size zero", List("0", "4096", {})},
        {"size past int64", List("99999999999999999999", "4096", {kA})},
        {"chunk size below the floor", List("8192", "4095", {kA, kB, kA})},
        {"chunk size above the cap", List("8192", "2147483648", {kA})},
        {"too many chunks", huge},
        {"digest not hex", List("8192", "4096", {kA, std::string(63, 'a') + "g"})},
        {"digest too short", List("8192", "4096", {kA, kA.substr(1)})},
        {"digest too long", List("8192", "4096", {kA, kA + "a"})},
        {"CRLF line ends",
         "vorlek-chunks 1\r\nsize 8192\r\nchunk-size 4096\r\n" + kA + "\r\n" + kB + "\r\n"},
        {"CR inside a digest line", List("8192", "4096", {kA, kB + "\r"})},
        {"NUL after a digest", List("8192", "4096", {kA, kB}) + std::string(1, '\0')},
        {"NUL cutting a digest",
         List("8192", "4096", {kA, kB.substr(0, 10) + '\0' + kB.substr(11)})},
        {"blank line between digests", List("8192", "4096", {kA, "", kB})},
        {"blank before a number", List("8192", "4096", {kA, kB}).replace(20, 1, "  ")},
        {"a byte above ASCII", List("8192", "4096", {kA, kB}) + "\xc3\xa9\n"},
    };
    // Every malformed text must fail with ChunkListError and nothing else, so a crash or another
    // exception also fails the test.
    for (const auto& c : cases) EXPECT_THROW(ParseChunkList(c.text), ChunkListError) << c.what;
}

#ifndef _WIN32  // the allocation meter is Linux-only (tests/common/CMakeLists.txt)
// A list is outside input: refusing one costs little memory whatever its text. A text of empty
// lines under the length cap was once split into millions of lines before its first was read.
TEST(ChunkList, RefusingAListCostsLittleMemory) {
    // All three texts stay within the length cap, so the parser cannot refuse them on length alone
    // before it reads them.
    const auto cap = static_cast<size_t>(ChunkList::kMaxTextBytes);
    const std::string head = List("8192", "4096", {});
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"nothing but empty lines", std::string(cap, '\n')},
        {"a head, then empty lines", head + std::string(cap - head.size(), '\n')},
        {"a head, then a digest line too many times",
         head +
             [&] {
                 std::string digests;
                 while (digests.size() + head.size() + 65 <= cap) digests += kA + "\n";
                 return digests;
             }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.text.size(), cap);
        // Made after the case text is built, so only what the parser allocates is counted.
        test::AllocationMeter meter;
        EXPECT_THROW(ParseChunkList(c.text), ChunkListError);
        // 64 KiB, i.e. 65536 bytes held at once, is the bound for refusing any text up to the cap.
        EXPECT_LT(meter.Peak(), size_t{64} << 10) << "bytes held at once while refusing it";
    }
}

#endif

TEST(ChunkList, ReadsNoMoreThanItsCapFromAFile) {
    test::TempDir dir;
    // Ten bytes past the cap; the reader must refuse the file rather than read it whole.
    test::WriteFile(dir / "big.chunks",
                    std::string(static_cast<size_t>(ChunkList::kMaxTextBytes) + 10, 'a'));
    EXPECT_THROW(ReadChunkListFile(dir / "big.chunks"), ChunkListError);
}

TEST(ChunkList, MadeFromAnImageMatchesItsChunks) {
    test::TempDir dir;
    std::string image(10000, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    test::WriteFile(dir / "img", image);
    // The image is 10000 bytes, so the third digest covers the 1808 bytes from offset 8192 on.
    const ChunkList l = MakeChunkList(dir / "img", 4096);
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l.digests[0], Sha256Hex(image.substr(0, 4096)));
    EXPECT_EQ(l.digests[2], Sha256Hex(image.substr(8192)));
    // Writing then reading the list gives back the same digests.
    EXPECT_EQ(ParseChunkList(FormatChunkList(l)).digests, l.digests);
}

TEST(ChunkList, FetchedOnlyWhenItsDigestIsTheOneNamed) {
    test::TestServer server;
    const std::string text = List("8192", "4096", {kA, kB});
    server.Serve("/a.chunks", text);
    server.Serve("/bad.chunks", List("8192", "4096", {kA}));
    EXPECT_EQ(FetchChunkList(server.Url("/a.chunks"), Sha256Hex(text)).list.Count(), 2);
    // An empty digest skips the check; the result still reports the SHA-256 of the text it got.
    EXPECT_EQ(FetchChunkList(server.Url("/a.chunks"), "").sha256, Sha256Hex(text));
    struct Case {
        const char* what;
        std::string source, digest;
    } cases[] = {
        {"another digest", server.Url("/a.chunks"), Sha256Hex(text + "x")},
        {"malformed", server.Url("/bad.chunks"), ""},
        {"missing", server.Url("/none.chunks"), ""},
        {"no such file", "/nonexistent/a.chunks", ""},
    };
    // Covers a digest mismatch, a malformed body, a 404 and a plain path that names no file; each
    // must fail with ChunkListError.
    for (const auto& c : cases)
        EXPECT_THROW(FetchChunkList(c.source, c.digest), ChunkListError) << c.what;
    // The digest is compared before the text is read: a list that is not the one named is
    // refused as that, whatever it holds, and costs no parse.
    try {
        // The body is malformed and its digest differs, so the mismatch message shows that the
        // digest was checked first.
        FetchChunkList(server.Url("/bad.chunks"), Sha256Hex(text));
        ADD_FAILURE() << "a malformed list of another digest was taken";
    } catch (const ChunkListError& e) {
        EXPECT_NE(std::string(e.what()).find("its SHA-256 is"), std::string::npos) << e.what();
    }
}
