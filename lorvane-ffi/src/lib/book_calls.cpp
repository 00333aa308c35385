/*
 * Answers the C calls that list the books, count them and describe one. Each body runs under
 * guarded and follows one path: parse the source argument, open the library, run a query on its
 * database, and turn the result into an envelope. The first step that fails ends the call, and its
 * message is the one the caller sees. The opened library is a local of the body, so it stays alive
 * until the result has been written.
 */
#include "call_frame.h"
#include "db/book_queries.h"
#include "db/library.h"
#include "lorvane_ffi.h"

using namespace lorvane;
using namespace lorvane::ffi;

namespace {

// Opens the library that the configuration argument names, or gives the
// envelope's error message.
Result<OpenedLibrary, std::string> open_source_arg(const char* source_json)
{
    auto config = read_source_arg(source_json);
    // A null pointer or bad JSON ends here, before any library is opened.
    if (!config)
        return fail(std::move(config).error());
    return open_library(*config);
}

} // namespace

extern "C" {

char* lorvane_books(const char* source_json, const char* filter, bool descending, bool by_author, bool by_date)
{
    return guarded([&] {
        auto config = read_source_arg(source_json);
        if (!config)
            return error_envelope(config.error());
        // A null filter is no filter, like an empty one.
        const std::string filter_text = copy_text_arg(filter).value_or("");
        auto library = open_library(*config);
        if (!library)
            return error_envelope(library.error());
        auto rows = list_books(library->db, library->source, filter_text, descending, by_author, by_date);
        if (!rows)
            return error_envelope(rows.error().message());
        return ok_envelope_of(*rows);
    });
}

char* lorvane_count_books(const char* source_json)
{
    return guarded([&] {
        auto library = open_source_arg(source_json);
        if (!library)
            return error_envelope(library.error());
        auto count = count_books(library->db, "");
        if (!count)
            return error_envelope(count.error().message());
        // A single number is wrapped in a small Json object; the calls that return records write
        // them without building one.
        return ok_envelope(Json{{"books", *count}});
    });
}

char* lorvane_book_detail(const char* source_json, int64_t book_id)
{
    return guarded([&] {
        auto library = open_source_arg(source_json);
        if (!library)
            return error_envelope(library.error());
        auto detail = book_detail(library->db, book_id);
        if (!detail)
            return error_envelope(detail.error().message());
        // There are two layers: the outer result holds a query failure, the inner value is empty
        // when the query ran but found no book. Both must be passed before the double dereference
        // below.
        if (!*detail)
            return error_envelope("unknown book id: " + std::to_string(book_id));
        return ok_envelope_of(**detail);
    });
}

} // extern "C"
