#pragma once

#include <string_view>

#include "lorvane/json.h"

namespace lorvane::ffi {

// Each returns a fresh C string for the caller to hand to lorvane_free_string,
// or null when the text would hold a NUL byte.
char* ok_envelope(const Json& payload);
// The same for a payload already written as JSON text in the core's form.
char* ok_envelope_text(std::string_view payload_json);
char* error_envelope(std::string_view message);
char* panic_envelope();

} // namespace lorvane::ffi
