// UTF-8 to UTF-16 and back for the wide Win32 calls; bad input becomes U+FFFD, never an error.
#pragma once

#include <string>
#include <string_view>

namespace vorlek::platform {

std::wstring Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::wstring_view utf16);

/// The system's text for a Win32 error code, in UTF-8, without the trailing line break.
std::string Win32ErrorText(unsigned long code);

}  // namespace vorlek::platform
