// Whole decimal numbers as the server's documents and the INI files write them.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

namespace vorlek {

/// True when `text` is exactly one optional sign ("+" or "-") followed by decimal digits, and
/// the number fits T; `out` then holds it. Blanks, a second sign ("+-41") or trailing text make
/// it no number.
template <class T>
[[nodiscard]] bool TryParseDecimal(std::string_view text, T& out) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a "-" of its own; after "+" only digits may follow.
        if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    }
    if (text.empty()) return false;
    T v{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return false;
    out = v;
    return true;
}

}  // namespace vorlek
