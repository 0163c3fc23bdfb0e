#include "ini_text.h"

#include "ascii_case.h"

namespace vorlek::ini {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBreaks("\r\n\0", 3);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One line of the text: [begin, contentEnd) is its content, [contentEnd, end) its line ending
// ("\r\n", "\n", a lone "\r", or nothing on a last line without one).
struct Line {
    size_t begin, contentEnd, end;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == std::string_view::npos) {
            lines.push_back({i, text.size(), text.size()});
            break;
        }
        size_t next = e + 1;
        if (text[e] == '\r' && next < text.size() && text[next] == '\n') ++next;
        lines.push_back({i, e, next});
        i = next;
    }
    return lines;
}

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // trimmed
    size_t valueBegin = 0;   // where the trimmed value starts in the text
};

Parsed ParseLine(std::string_view text, const Line& line) {
    size_t offset = line.begin;
    std::string_view content = text.substr(line.begin, line.contentEnd - line.begin);
    if (offset == 0 && content.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        content.remove_prefix(kByteOrderMark.size());
        offset += kByteOrderMark.size();
    }
    std::string_view t = TrimBlanks(content);
    Parsed p;
    if (t.empty() || t.front() == ';' || t.front() == '#') return p;
    if (t.front() == '[') {
        size_t close = t.find(']');
        p.kind = Kind::Section;
        p.name = TrimBlanks(t.substr(1, close == std::string_view::npos ? close : close - 1));
        return p;
    }
    size_t eq = content.find('=');
    if (eq == std::string_view::npos) return p;
    p.name = TrimBlanks(content.substr(0, eq));
    if (p.name.empty()) return p;
    p.kind = Kind::Key;
    std::string_view rest = content.substr(eq + 1);
    size_t lead = 0;
    while (lead < rest.size() && IsBlank(rest[lead])) ++lead;
    p.value = TrimBlanks(rest);
    // An empty value "sits" just after "=": blanks there stay behind a new value.
    p.valueBegin = offset + eq + 1 + (p.value.empty() ? 0 : lead);
    return p;
}

// Where the first `key` of `section` is, and where a new one would go: after the last key (or
// the header) of the first section of that name.
struct Location {
    std::optional<size_t> keyLine;
    std::optional<size_t> insertAfter;
};

Location Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
    Location loc;
    enum { Before, InFirst, After } first = Before;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        Parsed p = ParseLine(text, lines[i]);
        if (p.kind == Kind::Section) {
            if (first == InFirst) first = After;
            inSection = SameIgnoringAsciiCase(p.name, section);
            if (inSection && first == Before) {
                first = InFirst;
                loc.insertAfter = i;
            }
        } else if (p.kind == Kind::Key && inSection) {
            if (SameIgnoringAsciiCase(p.name, key)) {
                loc.keyLine = i;
                return loc;
            }
            if (first == InFirst) loc.insertAfter = i;
        }
    }
    return loc;
}

std::string_view FirstLineEnding(std::string_view text, const std::vector<Line>& lines) {
    for (const Line& l : lines)
        if (l.end > l.contentEnd) return text.substr(l.contentEnd, l.end - l.contentEnd);
    return "\n";
}

// Whether `add`, put at `at`, would merge with an old byte into one "\r\n": an old lone "\r"
// before a new "\n", or a new "\r" before an old "\n". Either would change an old line.
bool JoinsOldEnding(std::string_view text, size_t at, std::string_view add) {
    return (at > 0 && text[at - 1] == '\r' && add.front() == '\n') ||
           (at < text.size() && text[at] == '\n' && add.back() == '\r');
}

// The lines to insert at `at`, built with `lines(eol)`. They take the file's first line
// ending; where that would merge with an old byte they take "\r\n", which merges with none.
template <typename Build>
void InsertLines(std::string& text, size_t at, std::string_view eol, Build lines) {
    std::string add = lines(eol);
    if (JoinsOldEnding(text, at, add)) add = lines("\r\n");
    text.insert(at, add);
}

void SetOne(std::string& text, std::string_view section, const std::string& key,
            const std::string& value) {
    const std::vector<Line> lines = SplitLines(text);
    const Location loc = Locate(text, lines, section, key);
    const std::string eol(FirstLineEnding(text, lines));
    const std::string keyLine = key + "=" + value;
    if (loc.keyLine) {
        // Only the value's own bytes change; the blanks around it stay.
        Parsed p = ParseLine(text, lines[*loc.keyLine]);
        text.replace(p.valueBegin, p.value.size(), value);
    } else if (loc.insertAfter) {
        const Line& l = lines[*loc.insertAfter];
        // After a last line without a line ending the new line gets none either.
        const bool unended = l.end == l.contentEnd;
        InsertLines(text, l.end, eol, [&](std::string_view e) {
            return unended ? std::string(e) + keyLine : keyLine + std::string(e);
        });
    } else {
        bool unended = false, blankBefore = false;
        if (!lines.empty()) {
            const Line& last = lines.back();
            unended = last.end == last.contentEnd;
            // A blank line between sections, unless the last line is blank already.
            blankBefore =
                !TrimBlanks(std::string_view(text).substr(last.begin, last.contentEnd - last.begin))
                     .empty();
        }
        InsertLines(text, text.size(), eol, [&](std::string_view e) {
            std::string add;
            if (unended) add += e;
            if (blankBefore) add += e;
            return add + "[" + std::string(section) + "]" + std::string(e) + keyLine +
                   std::string(e);
        });
    }
}

bool Padded(std::string_view s) { return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back())); }
bool Breaks(std::string_view s) { return s.find_first_of(kBreaks) != std::string_view::npos; }

}  // namespace

std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
    const std::vector<Line> lines = SplitLines(text);
    const Location loc = Locate(text, lines, section, key);
    if (!loc.keyLine) return std::nullopt;
    return std::string(ParseLine(text, lines[*loc.keyLine]).value);
}

std::string SetValues(std::string_view text, std::string_view section, const Values& values) {
    std::string out(text);
    for (const auto& [key, value] : values) SetOne(out, section, key, value);
    return out;
}

std::string WriteProblem(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || Breaks(section) || Padded(section) ||
        section.find(']') != std::string_view::npos)
        return "the section name is empty, holds a line break, NUL or \"]\", or has blanks at "
               "either end";
    const std::string where = "[" + std::string(section) + "] ";
    if (key.empty() || Breaks(key) || Padded(key) || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';' || key.front() == '#')
        return "a key of " + where +
               "is empty, holds a line break, NUL or \"=\", begins with \"[\", \";\" or \"#\", "
               "or has blanks at either end";
    if (Breaks(value))
        return "the value of " + where + std::string(key) + " holds a line break or NUL";
    if (Padded(value))
        return "the value of " + where + std::string(key) + " begins or ends with a blank";
    return {};
}

}  // namespace vorlek::ini
