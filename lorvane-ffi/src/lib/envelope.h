#pragma once

#include <string_view>

#include "db/record_writer.h"
#include "lorvane/json.h"

namespace lorvane::ffi {

// Each returns a fresh C string for the caller to hand to lorvane_free_string,
// or null when the text would hold a NUL byte.
char* ok_envelope(const Json& payload);

// The ok envelope of a record or a list of records, written straight into
// the returned string (a list of many rows is not copied once more).
template <typename Payload>
char* ok_envelope_of(const Payload& payload)
{
    JsonWriter out;
    out.reserve(json_size_hint(payload) + 8);
    out.begin_object();
    out.key("ok");
    write_json(out, payload);
    out.end_object();
    return out.release_c_string();
}

char* error_envelope(std::string_view message);
char* panic_envelope();

} // namespace lorvane::ffi
