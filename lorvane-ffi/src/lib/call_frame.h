#pragma once

#include <optional>
#include <string>

#include "envelope.h"
#include "lorvane/json.h"
#include "lorvane/result.h"
#include "lorvane_ffi.h"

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

// The same guard for a call that returns bytes: a fault gives the empty
// buffer. The body allocates nothing that outlives an exception.
template <typename Body>
lorvane_bytes guarded_bytes(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return lorvane_bytes{nullptr, 0};
    }
}

// The argument copied and read as UTF-8 with invalid sequences replaced;
// nothing for a null pointer.
std::optional<std::string> copy_text_arg(const char* arg);

// The library-source argument parsed, or the error message for the envelope
// ("null string argument", "bad config json: ...").
Result<Json, std::string> read_source_arg(const char* source_json);

} // namespace lorvane::ffi
