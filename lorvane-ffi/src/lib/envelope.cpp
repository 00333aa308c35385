/*
 * Wraps a payload or message in a JSON object under "ok" or "error" and copies its compact text
 * into a malloc allocation that the caller gives back.
 */
#include "envelope.h"

#include <cstdlib>
#include <cstring>

#include "util/json_read.h"

namespace lorvane::ffi {

namespace {

char* to_c_string(const Json& envelope)
{
    const std::string text = write_compact(envelope);
    // A C string ends at its first NUL, so the caller would see cut-off JSON.
    if (text.find('\0') != std::string::npos)
        return nullptr;
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

char* ok_envelope(const Json& payload)
{
    return to_c_string(Json{{"ok", payload}});
}

char* error_envelope(std::string_view message)
{
    return to_c_string(Json{{"error", std::string(message)}});
}

char* panic_envelope()
{
    return error_envelope("internal panic");
}

} // namespace lorvane::ffi
