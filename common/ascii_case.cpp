/*
 * Byte-wise ASCII case folding that leaves every byte outside A to Z as it is.
 */
#include "ascii_case.h"

#include <algorithm>

namespace vorlek {

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Sizes come first, as this form of std::equal reads b for as many bytes as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

}  // namespace vorlek
