/*
 * Turns the first EPUB row among a book's files into a library-relative path and a size.
 */
#include "kobo/epub_file_of_book.h"

#include "util/text.h"

namespace lorvane {

std::optional<EpubFile> epub_file_of_book(const Database& db, std::int64_t book_id, std::string_view book_path)
{
    auto st = Statement::prepare(db, "SELECT name, format, uncompressed_size FROM data WHERE book = ?1");
    if (!st || !st->bind(1, book_id))
        return std::nullopt;
    for (;;) {
        auto stepped = st->step();
        if (!stepped || !*stepped)
            return std::nullopt;
        auto name = st->text_strict(0);
        auto format = st->text_strict(1);
        // An unreadable name or format ends the search, even if an EPUB row would follow.
        if (!name || !format)
            return std::nullopt;
        const std::int64_t size = st->int64_optional(2).value_or(0);
        const std::string lower = ascii_lower(*format);
        // The lowercased format becomes the extension, so a row "Dune", "EPUB" ends in
        // "/Dune.epub".
        if (lower == "epub")
            return EpubFile{std::string(book_path) + "/" + *name + "." + lower, size};
    }
}

} // namespace lorvane
