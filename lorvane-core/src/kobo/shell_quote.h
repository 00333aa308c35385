#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// The text ready to stand between single quotes in a device shell command:
// every "'" becomes "'\''". Every library or device text that goes into a
// command passes through here; the command supplies the outer quotes.
std::string shell_quote(std::string_view text);

// The text as one single-quoted shell word: "'" + shell_quote(text) + "'".
std::string shell_word(std::string_view text);

} // namespace lorvane
