#include "digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "file_error.h"
#include "temp_dir.h"

using namespace vorlek;
using vorlek::test::TempDir;

namespace {
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}  // namespace

// A SHA-256 as our records write it (lowercase only) and as a server may write it (either
// case): a length off by one, a digit past "f" or a blank inside is neither.
TEST(Sha256Text, LowercaseAndAnyCaseHexOfSixtyFourDigits) {
    std::string upper = kAbc;
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    struct Case {
        std::string text;
        bool lower;
        bool anyCase;
    } cases[] = {
        {kAbc, true, true},
        {upper, false, true},
        {"Ba" + kAbc.substr(2), false, true},
        {kAbc.substr(1), false, false},
        {kAbc + "0", false, false},
        {"g" + kAbc.substr(1), false, false},
        {"G" + kAbc.substr(1), false, false},
        {" " + kAbc.substr(1), false, false},
        {kAbc.substr(0, 63) + "\n", false, false},
        {std::string(64, '0'), true, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSha256Hex(c.text), c.lower) << c.text;
        EXPECT_EQ(IsSha256HexAnyCase(c.text), c.anyCase) << c.text;
    }
}

// Two spellings of one digest are the same; blanks around either are not part of it; empty is
// no digest at all, not one equal to another empty one.
TEST(Sha256Text, SameDigestIgnoresCaseAndSurroundingBlanksOnly) {
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {kAbc, kAbc, true},
        {kAbc, "BA7816BF" + kAbc.substr(8), true},
        {" " + kAbc + "\r\n", kAbc, true},
        {kAbc, kEmpty, false},
        {kAbc, kAbc.substr(1), false},
        {"", "", false},
        {" ", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameDigest(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// Fed in pieces of any size, of a whole text at once, and of a file: one digest.
TEST(Sha256Text, StreamedWholeAndFileDigestsAgree) {
    EXPECT_EQ(Sha256Hex(""), kEmpty);
    EXPECT_EQ(Sha256Hex("abc"), kAbc);
    std::string big;
    for (int i = 0; i < (3 << 20) / 7; ++i) big += "chunk" + std::to_string(i % 10) + ";";
    const std::string whole = Sha256Hex(big);
    for (size_t piece : {size_t{1} << 20, size_t{4093}, big.size()}) {
        Sha256 streamed;
        for (size_t at = 0; at < big.size(); at += piece)
            streamed.Add(big.data() + at, std::min(piece, big.size() - at));
        EXPECT_EQ(streamed.Hex(), whole) << piece;
    }
    TempDir dir;
    const auto file = dir.path() / "image.bin";
    vorlek::test::WriteFile(file, big);
    EXPECT_EQ(Sha256OfFile(file), whole);
    EXPECT_THROW((void)Sha256OfFile(dir.path() / "missing"), FileError);
}
