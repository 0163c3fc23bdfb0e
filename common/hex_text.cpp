/*
 * Converts bytes to lowercase hex text and back; FromHex accepts only what HexOf writes, so
 * uppercase digits or an odd length make it fail.
 */
#include "hex_text.h"

namespace vorlek {

std::string HexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool FromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // hi is the high nibble: "4f" gives 4 << 4 | 15 = 79, the byte 'O'.
        out += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

}  // namespace vorlek
