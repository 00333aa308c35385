#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The first n characters (code points, not bytes) of a UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t n);

// The text without Unicode white space (the White_Space property) at either end.
std::string trim_unicode(std::string_view text);
// The same, on the text itself: nothing is copied when nothing is trimmed.
void trim_unicode_in_place(std::string& text);

// ASCII-only lower case: 'A'..'Z' become 'a'..'z', every other byte stays.
std::string ascii_lower(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);

// A signed 64-bit decimal: one optional "+" or "-", then one or more ASCII
// digits and nothing else (no blanks). Nothing when the text does not read
// so or the value is out of range.
std::optional<std::int64_t> parse_int64(std::string_view text);

} // namespace lorvane
