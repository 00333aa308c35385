/*
 * Turns the lists of matched device paths into one of three answers: a path, an ambiguity message
 * or a missing answer. Strict matches are weighed before title-only ones, and the library is read
 * only when both lists are empty and the context names a book.
 */
#include "kobo/resolve_kobo_book.h"

#include "db/metadata_db.h"
#include "kobo/device_book_path.h"
#include "kobo/epub_file_of_book.h"

namespace lorvane {

// Goes from the library source to its database, to the book's path row and then to its EPUB row. A
// failure at any step gives -1, so it can never turn a "missing" answer into an error.
std::int64_t library_epub_size(const LibraryBook& book)
{
    auto bytes = fetch_metadata_db(book.source);
    if (!bytes)
        return -1;
    auto db = open_metadata_db(*bytes);
    if (!db)
        return -1;
    auto st = Statement::prepare(*db, "SELECT path FROM books WHERE id = ?1");
    if (!st || !st->bind(1, book.book_id))
        return -1;
    auto stepped = st->step();
    if (!stepped || !*stepped)
        return -1;
    auto path = st->text_strict(0);
    if (!path)
        return -1;
    const auto epub = epub_file_of_book(*db, book.book_id, *path);
    // An EPUB row without a size gives 0, so 0 and -1 mean different things.
    return epub ? epub->size_bytes : -1;
}

DeviceMatch resolve_kobo_book(const MatchContext& context)
{
    const auto& strict = context.matches.strict;
    const auto& title_only = context.matches.title_only;
    if (strict.size() == 1)
        return DeviceMatchFound{strict.front()};
    if (strict.size() > 1) {
        return DeviceMatchAmbiguous{std::to_string(strict.size()) + " matches for \"" + context.title + "\" by "
                                    + context.surname + " (strict) \u2014 ambiguous, not opening:\n"
                                    + format_candidates(strict)};
    }
    // One title-only path is enough to open the book, though the author was not found in it.
    if (title_only.size() == 1)
        return DeviceMatchFound{title_only.front()};
    if (title_only.size() > 1) {
        return DeviceMatchAmbiguous{std::to_string(title_only.size()) + " matches for \"" + context.title
                                    + "\" (title-only, author " + context.surname
                                    + " not found) \u2014 ambiguous, not opening:\n" + format_candidates(title_only)
                                    + "\nRefine title or check series prefix."};
    }

    DeviceMatchMissing missing;
    missing.size_bytes = context.library_book ? library_epub_size(*context.library_book) : -1;
    // The whole author stands in when no surname could be derived, so the message still names
    // someone if an author was given.
    const std::string& who = context.surname.empty() ? context.author : context.surname;
    missing.message = "No match for: \"" + context.title + "\" by " + who
                      + " (predicted: " + without_onboard_prefix(context.predicted) + " not found \u2192 strict "
                      + std::to_string(context.device_count)
                      + " books, 0 matched)\nCheck Calibre Kobo template or re-sync Kobo.";
    missing.predicted = context.predicted;
    return missing;
}

} // namespace lorvane
