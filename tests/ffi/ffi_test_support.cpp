/*
 * Copies returned envelopes before freeing them, parses them on request, and builds source texts
 * through the JSON library, which escapes the folder name.
 */
#include "ffi_test_support.h"

#include "lorvane_ffi.h"

std::string take(char* envelope)
{
    std::string text = envelope ? envelope : "<null>";
    lorvane_free_string(envelope);
    return text;
}

nlohmann::json take_json(char* envelope)
{
    return nlohmann::json::parse(take(envelope));
}

std::string local_source(const std::filesystem::path& folder)
{
    return nlohmann::json{{"source", "local"}, {"local_dir", folder.string()}}.dump();
}
