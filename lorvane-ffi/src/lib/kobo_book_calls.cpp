/*
 * Answers the C calls that open a book on the device and that send one there first. Both read a
 * single JSON object holding the device parameters and the library source, check it step by step,
 * and run the device work under block_on. What happens there comes back as an outcome in an ok
 * envelope, while unusable parameters give an error envelope. Opening can do without a library
 * book; sending cannot.
 */
#include "call_frame.h"
#include "db/library_source.h"
#include "kobo/kobo_outcome.h"
#include "kobo/open/open_on_kobo.h"
#include "kobo/sync/sync_to_kobo.h"
#include "kobo_params.h"
#include "lorvane/runtime.h"
#include "lorvane_ffi.h"

using namespace lorvane;
using namespace lorvane::ffi;

extern "C" {

char* lorvane_open_on_kobo(const char* params_json)
{
    return guarded([&] {
        auto params = read_kobo_params(params_json);
        if (!params)
            return error_envelope(params.error());
        if (auto checked = check_device_address(*params); !checked)
            return error_envelope(checked.error());
        const KoboTarget target = kobo_target(*params);

        // Without a usable library source the book is looked for by title
        // and author alone.
        std::optional<LibraryBook> library_book;
        auto source = parse_library_source(params->object);
        // Both parts are needed: a book_id of 7 without a usable source, or a source without a
        // book_id, leaves library_book empty and is no error.
        if (source && params->book_id)
            library_book = LibraryBook{std::move(source).value(), *params->book_id};

        const KoboOutcome outcome =
            block_on([&] { return open_on_kobo(target, params->title, params->author, library_book); });
        return ok_envelope(outcome_to_json(outcome));
    });
}

char* lorvane_sync_to_kobo(const char* params_json)
{
    return guarded([&] {
        auto params = read_kobo_params(params_json);
        if (!params)
            return error_envelope(params.error());
        // The library source is checked before the address.
        auto source = parse_library_source(params->object);
        if (!source)
            return error_envelope(source.error());
        if (auto checked = check_device_address(*params); !checked)
            return error_envelope(checked.error());
        // Tested last, so an object lacking both ip and book_id reports the ip. Only presence
        // counts, so an id of 0 passes, and the dereference below relies on this test.
        if (!params->book_id)
            return error_envelope("missing book_id");
        const KoboTarget target = kobo_target(*params);

        const KoboOutcome outcome = block_on([&] { return sync_to_kobo(target, *source, *params->book_id); });
        return ok_envelope(outcome_to_json(outcome));
    });
}

} // extern "C"
