/*
 * Reads the C text arguments: a pointer becomes repaired UTF-8 text, and the source text then
 * becomes JSON, with a failure turned into the envelope's message.
 */
#include "call_frame.h"

#include "util/json_read.h"
#include "util/utf8.h"

namespace lorvane::ffi {

std::optional<std::string> copy_text_arg(const char* arg)
{
    if (!arg)
        return std::nullopt;
    return repair_utf8(arg);
}

Result<Json, std::string> read_source_arg(const char* source_json)
{
    auto text = copy_text_arg(source_json);
    if (!text)
        return fail(std::string("null string argument"));
    auto parsed = parse_json(*text);
    if (!parsed)
        return fail("bad config json: " + parsed.error());
    return std::move(parsed).value();
}

} // namespace lorvane::ffi
