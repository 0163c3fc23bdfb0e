/*
 * Base64 encoding, and a lenient decoder that skips stray characters and decodes whatever whole
 * bytes a short trailing group covers.
 */
#include "base64.h"

namespace vorlek {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -2 for the padding sign and -1 for anything to be
// skipped.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -2;
    return -1;
}

}  // namespace

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    int group[4];
    int n = 0;
    auto flush = [&](int count) {
        // count alphabet characters in the group, the rest padding
        unsigned v = 0;
        // Padding and unfilled slots count as zero bits; n alphabet characters carry 6n bits, so
        // 2, 3 and 4 of them give 1, 2 and 3 whole bytes.
        for (int k = 0; k < 4; ++k) v = (v << 6) | static_cast<unsigned>(k < count ? group[k] : 0);
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (count >= 3) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (count >= 4) out.push_back(static_cast<char>(v & 0xFF));
    };
    int alphabetInGroup = 0;
    for (char c : text) {
        int s = Sextet(c);
        if (s == -1) continue;
        group[n++] = s == -2 ? 0 : s;
        if (s != -2) ++alphabetInGroup;
        if (n == 4) {
            // A group with one alphabet character holds only 6 bits, less than a byte, and yields
            // nothing.
            if (alphabetInGroup >= 2) flush(alphabetInGroup);
            n = 0;
            alphabetInGroup = 0;
        }
    }
    if (n > 0 && alphabetInGroup >= 2) flush(alphabetInGroup);
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Whole triples only; for 5 bytes this runs once and leaves 2 for the padded tail, which
    // together with the reserve of 8 gives exactly 8 characters.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace vorlek
