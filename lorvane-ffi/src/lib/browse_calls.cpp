/*
 * Answers the C call that lists authors, series or tags, or the books under one author or series.
 * lorvane_browse checks its arguments, opens the library and passes it to browse, which picks a
 * query by the mode text. rows_envelope then turns whichever row type came back, or the query's
 * error, into the returned string.
 */
#include <string_view>

#include "call_frame.h"
#include "db/browse_queries.h"
#include "db/library.h"
#include "lorvane_ffi.h"
#include "util/text.h"

using namespace lorvane;
using namespace lorvane::ffi;

namespace {

constexpr std::string_view author_books_prefix = "author_books:";
constexpr std::string_view series_books_prefix = "series_books:";

// A template because the queries return different row types. A query that matches nothing is still
// a success and gives an empty list.
template <typename Row>
char* rows_envelope(const Result<std::vector<Row>, CoreError>& rows)
{
    if (!rows)
        return error_envelope(rows.error().message());
    return ok_envelope_of(*rows);
}

// Runs the query a mode names on an opened library.
char* browse(const OpenedLibrary& library, std::string_view mode, bool descending, bool by_author)
{
    if (mode == "authors")
        return rows_envelope(browse_authors(library.db, library.source, descending));
    if (mode == "series")
        return rows_envelope(browse_series(library.db, library.source, descending, by_author));
    if (mode == "tags")
        return rows_envelope(browse_tags(library.db, descending));
    if (starts_with(mode, author_books_prefix)) {
        // The id is all that follows the prefix: "author_books:42" gives 42, while "author_books:"
        // and "author_books: 42" are refused, as parse_int64 wants at least one digit and no
        // blanks.
        const auto id = parse_int64(mode.substr(author_books_prefix.size()));
        if (!id)
            return error_envelope("bad author id");
        return rows_envelope(books_of_author(library.db, library.source, *id));
    }
    if (starts_with(mode, series_books_prefix)) {
        const auto id = parse_int64(mode.substr(series_books_prefix.size()));
        if (!id)
            return error_envelope("bad series id");
        return rows_envelope(books_of_series(library.db, library.source, *id));
    }
    // Names are compared exactly, so "Authors" or "tags " also ends here.
    return error_envelope("unknown browse mode: " + std::string(mode));
}

} // namespace

extern "C" {

char* lorvane_browse(const char* source_json, const char* mode, bool descending, bool by_author)
{
    return guarded([&] {
        const auto mode_text = copy_text_arg(mode);
        // Both pointers are tested before anything is parsed, so a null mode is reported even when
        // source_json is malformed as well.
        if (!source_json || !mode_text)
            return error_envelope("null string argument");
        auto config = read_source_arg(source_json);
        if (!config)
            return error_envelope(config.error());
        // The mode is judged only once the library opened: a library that
        // cannot be read reports that first.
        auto library = open_library(*config);
        if (!library)
            return error_envelope(library.error());
        // browse takes only a view of the mode; the copy it looks at lives until this body
        // returns.
        return browse(*library, *mode_text, descending, by_author);
    });
}

} // extern "C"
