// Case in names that are ASCII by their format (schemes, hosts, INI section and key names, file
// extensions, hex digits): only A to Z change. The C library's tolower follows the process's
// locale, which the window sets from the system, and could change bytes from 0x80 up, which
// are parts of UTF-8 characters here.
#pragma once

#include <string>
#include <string_view>

namespace vorlek {

/// `c` in lower case when it is an ASCII capital, else `c` itself.
[[nodiscard]] constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `s` with its ASCII capitals in lower case and every other byte as it is.
[[nodiscard]] std::string AsciiLower(std::string_view s);

/// Whether `a` and `b` are equal when ASCII case is ignored.
[[nodiscard]] bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace vorlek
