#pragma once

#include <optional>
#include <string>

#include "envelope.h"
#include "lorvane/json.h"
#include "lorvane/result.h"

namespace lorvane::ffi {

// Runs a boundary call's body under the fault guard: any exception becomes
// {"error":"internal panic"} instead of crossing the C boundary.
template <typename Body>
char* guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        try {
            return panic_envelope();
        } catch (...) {
            return nullptr;
        }
    }
}

// The argument copied and read as UTF-8 with invalid sequences replaced;
// nothing for a null pointer.
std::optional<std::string> copy_text_arg(const char* arg);

// The library-source argument parsed, or the error message for the envelope
// ("null string argument", "bad config json: ...").
Result<Json, std::string> read_source_arg(const char* source_json);

} // namespace lorvane::ffi
