// Base64 of RFC 4648 with the skipping rule the scrambled catalogue values rely on.
#pragma once

#include <string>
#include <string_view>

namespace vorlek {

/// Decodes Base64; every character outside the alphabet and "=" is skipped before grouping.
/// A trailing group of fewer than four characters yields the bytes it fully covers.
std::string Base64Decode(std::string_view text);

/// Encodes bytes as Base64 with "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

}  // namespace vorlek
