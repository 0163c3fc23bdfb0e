// The text of a Windows-style INI file, read and edited line by line: a write changes only the
// values it sets, and every other byte (line endings, comments, blank lines, lines that are no
// key=value, later duplicates) stays as it was. Section and key names match without regard to
// ASCII case; of duplicate keys the first is the one read and written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlek::ini {

using Values = std::vector<std::pair<std::string, std::string>>;

/// The value of the first `key` in a section named `section`, blanks around it removed; none
/// when there is no such key.
std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key);

/// `text` with each key of `values` set, in order. Of a key that exists only the bytes of its
/// value change (name, "=", blanks and line ending stay as they were). A missing key is
/// added after the last key of the first section of that name; a missing section is added at
/// the end. New lines take the file's first line ending ("\n" in a file that has none), or
/// "\r\n" where that ending would merge with an old "\r" or "\n" beside them: every old line
/// stays as it was.
/// Callers check the names and values with WriteProblem first.
std::string SetValues(std::string_view text, std::string_view section, const Values& values);

/// Why `section`, `key` or `value` cannot be written so that it reads back as written (a line
/// break or NUL, blanks at either end, a "=" in a key, ...); empty when it can.
std::string WriteProblem(std::string_view section, std::string_view key, std::string_view value);

}  // namespace vorlek::ini
