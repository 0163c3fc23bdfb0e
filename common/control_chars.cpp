/*
 * Byte scans built on IsControl, so every check shares one definition of a control byte.
 */
#include "control_chars.h"

#include <algorithm>

namespace vorlek {

bool HasControl(std::string_view s) {
    // Taking unsigned char keeps bytes from 0x80 up at 128 to 255 rather than negative, so they
    // never count as controls.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return IsControl(c); });
}

bool HasControlBesides(std::string_view s, char kept) {
    return std::any_of(s.begin(), s.end(),
                       [kept](unsigned char c) { return IsControlBesides(c, kept); });
}

bool IsAsciiLines(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
}

std::string ControlsReplaced(std::string s, char by) {
    for (char& c : s)
        if (IsControl(static_cast<unsigned char>(c))) c = by;
    return s;
}

}  // namespace vorlek
