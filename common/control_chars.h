// Control characters in text that came from outside (a server, a file, the user): one such byte
// stored in a line-based file adds or cuts lines, sent in a header splits it, and shown in a log
// or a box it passes for text of the program's own. Every check of that kind uses these, so that
// what counts as a control character (C0 and DEL, nothing from 0x80 up) is decided once.
#pragma once

#include <string>
#include <string_view>

namespace vorlek {

/// A C0 control character (0x00 to 0x1F) or DEL (0x7F). Bytes from 0x80 up are not: they are
/// parts of UTF-8 or code-page characters, and validators may hold them.
[[nodiscard]] constexpr bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

/// IsControl, except for the one character `kept` that the caller's format allows (a tab in a
/// log line, a line feed between the lines of a document).
[[nodiscard]] constexpr bool IsControlBesides(unsigned char c, char kept) {
    return IsControl(c) && c != static_cast<unsigned char>(kept);
}

/// Whether any byte of `s` is a control character.
[[nodiscard]] bool HasControl(std::string_view s);

/// Whether any byte of `s` is a control character other than `kept`.
[[nodiscard]] bool HasControlBesides(std::string_view s, char kept);

/// Whether `s` is printable ASCII (0x20 to 0x7E) in lines ended by LF: stricter than
/// HasControlBesides(s, '\n'), as it refuses every byte from 0x7F up too, for formats that two
/// readers must see alike whatever code page they assume.
[[nodiscard]] bool IsAsciiLines(std::string_view s);

/// `s` with every control character replaced by `by`, for one line of a log or a box.
[[nodiscard]] std::string ControlsReplaced(std::string s, char by);

}  // namespace vorlek
