// Any bytes as lowercase hex and back, for records that keep free text (versions may hold line
// breaks) on one line.
#pragma once

#include <string>

namespace vorlek {

/// Two lowercase hex digits per byte.
std::string HexOf(const std::string& bytes);
/// The bytes back; false (and `out` undefined) for anything HexOf does not write.
[[nodiscard]] bool FromHex(const std::string& hex, std::string& out);

}  // namespace vorlek
