/*
 * Runs a book search for a C caller: both JSON arguments are read before the library is opened,
 * and the first step that fails ends the call with an error envelope.
 */
#include "call_frame.h"
#include "db/library.h"
#include "db/search_queries.h"
#include "lorvane_ffi.h"
#include "util/json_read.h"

using namespace lorvane;
using namespace lorvane::ffi;

extern "C" {

char* lorvane_search(const char* source_json, const char* params_json)
{
    return guarded([&] {
        const auto params_text = copy_text_arg(params_json);
        // Only params_json has been copied by now; the null check on source_json has to come
        // before read_source_arg is given the pointer.
        if (!source_json || !params_text)
            return error_envelope("null string argument");
        auto config = read_source_arg(source_json);
        if (!config)
            return error_envelope(config.error());
        auto request = parse_json(*params_text);
        if (!request)
            return error_envelope("bad params json: " + request.error());
        const SearchParams params = search_params_from_json(*request);

        auto library = open_library(*config);
        if (!library)
            return error_envelope(library.error());
        auto rows = search_books(library->db, library->source, params);
        if (!rows)
            return error_envelope(rows.error().message());
        return ok_envelope_of(*rows);
    });
}

} // extern "C"
