#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// Returns the text with every invalid UTF-8 sequence replaced by U+FFFD.
// Each maximal ill-formed subpart becomes one replacement character, the
// usual "lossy" reading of UTF-8.
std::string repair_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

} // namespace lorvane
