// Conversions between the GBK text of server documents, the system code page of INI files
// and the UTF-8 used everywhere inside the programs.
#pragma once

#include <string>
#include <string_view>

namespace vorlek::text {

/// GBK (code page 936) to UTF-8. Bytes that do not decode become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

/// UTF-8 to GBK. Characters GBK cannot hold become '?'; malformed UTF-8 is skipped as '?'.
std::string Utf8ToGbk(std::string_view utf8);

/// Text read from an INI file (system code page: UTF-8 on Linux) to UTF-8. As on the GBK path,
/// every byte that starts no well-formed sequence (overlong forms, surrogates, code points above
/// U+10FFFF, stray or missing continuation bytes) becomes U+FFFD.
std::string SystemToUtf8(std::string_view text);

/// UTF-8 to the system code page for an INI file; malformed UTF-8 is replaced as above.
std::string Utf8ToSystem(std::string_view utf8);

}  // namespace vorlek::text
