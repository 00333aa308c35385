#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// The first n characters (code points, not bytes) of a UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t n);

// The text without Unicode white space (the White_Space property) at either end.
std::string trim_unicode(std::string_view text);

// ASCII-only lower case: 'A'..'Z' become 'a'..'z', every other byte stays.
std::string ascii_lower(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);

} // namespace lorvane
