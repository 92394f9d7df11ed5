// UTF-8 checks shared by the asset store and the state file.
#pragma once

#include <string>
#include <string_view>

namespace velkora {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velkora
