#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lorvane/json.h"
#include "lorvane/result.h"

namespace lorvane {

// Readers of outside JSON. They never throw: a missing member, a value that
// is not an object, or a member of another JSON type gives the default.

const Json* member(const Json& object, std::string_view key);

std::string text_or(const Json& object, std::string_view key, std::string_view fallback);
bool bool_or(const Json& object, std::string_view key, bool fallback);
std::int64_t int64_or(const Json& object, std::string_view key, std::int64_t fallback);

// Writes a value in the core's text form: compact, members sorted by name,
// invalid UTF-8 (which our inputs never hold after repair) replaced.
std::string write_compact(const Json& value);

// Parses outside JSON text. The error describes the fault by its kind and
// position only. Nesting deeper than 128 levels is refused, so that writing
// the value back (which recurses) cannot exhaust the stack.
Result<Json, std::string> parse_json(std::string_view text);

// A parse failure described by its kind and position only. The reader's own
// message may quote the text it stopped at, which can hold a password.
std::string describe_parse_error(const nlohmann::json::parse_error& error);

} // namespace lorvane
