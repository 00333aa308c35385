/*
 * Collects what a send needs to know about one book. The library database is fetched and opened
 * first; it yields the title, the author and the EPUB's relative path, and only then is the file
 * itself read, from a local folder or an SMB share. Each step depends on the one before, and the
 * first failure ends the read.
 */
#include "kobo/sync/book_to_send.h"

#include "db/metadata_db.h"
#include "db/records.h"
#include "kobo/epub_file_of_book.h"
#include "smb/smb_read.h"

namespace lorvane {

namespace {

// Also stands for failures that have nothing to do with the format, such as an unreadable database
// or a book id without a row.
const SyncFailure no_epub{SyncFailure::Kind::NoEpub, {}};

// `size` in decimal, as the file system or the share reported it.
SyncFailure too_large(std::string_view size)
{
    return SyncFailure::other("Calibre's EPUB file is too large to send (" + std::string(size) + " bytes; at most "
                              + std::to_string(max_epub_to_send) + ").");
}

// One row of two text columns for the book id, or nothing.
std::optional<std::pair<std::string, std::string>> two_texts(const Database& db, const char* sql, std::int64_t book_id)
{
    // A failed query, no row and a column that text_strict rejects all look the same to the
    // caller.
    auto st = Statement::prepare(db, sql);
    if (!st || !st->bind(1, book_id))
        return std::nullopt;
    auto stepped = st->step();
    if (!stepped || !*stepped)
        return std::nullopt;
    auto first = st->text_strict(0);
    auto second = st->text_strict(1);
    if (!first || !second)
        return std::nullopt;
    return std::pair{std::move(first).value(), std::move(second).value()};
}

Result<Bytes, SyncFailure> read_epub(const LibrarySource& source, const std::string& relative)
{
    const std::string location = book_location(source, relative);
    if (std::holds_alternative<LocalSource>(source)) {
        auto bytes = read_file_capped(location, max_epub_to_send);
        // The size limit must be told apart before the general case below, which would report the
        // file as having no EPUB.
        if (!bytes && bytes.error().kind == ReadError::Kind::TooLarge)
            return fail(too_large(std::to_string(bytes.error().size)));
        if (!bytes)
            return fail(no_epub);
        if (bytes->empty())
            return fail(SyncFailure{SyncFailure::Kind::EmptyEpub, {}});
        return std::move(bytes).value();
    }
    const auto& smb = std::get<SmbSource>(source);
    const auto url = parse_smb_url(location);
    // The read below uses the source's own share and login, so a location that parses to another
    // host or share is refused rather than read from the wrong place.
    if (!url || url->host != smb.host || url->share != smb.share)
        return fail(no_epub);
    auto bytes = smb_read_pooled(SmbFileRequest{clone_smb_login(smb.login), smb.share, url->path, max_epub_to_send});
    // The share reader reports an oversized file only as text. From "unusable size 600000000" the
    // prefix is cut off, which leaves the digits for the message; changing that wording in the SMB
    // code breaks this.
    if (!bytes && is_oversize_text(bytes.error().text))
        return fail(too_large(std::string_view(bytes.error().text).substr(std::string_view("unusable size ").size())));
    if (!bytes || bytes->empty())
        return fail(no_epub);
    return std::move(bytes).value();
}

} // namespace

Result<BookToSend, SyncFailure> read_book_to_send(const LibrarySource& source, std::int64_t book_id)
{
    auto db_bytes = fetch_metadata_db(source);
    if (!db_bytes)
        return fail(no_epub);
    auto db = open_metadata_db(*db_bytes);
    if (!db)
        return fail(no_epub);
    const auto book = two_texts(*db, "SELECT path, title FROM books WHERE id = ?1", book_id);
    if (!book)
        return fail(no_epub);
    // One author row is enough, even for a book with several. The inner join gives no row for a
    // book without an author, which then cannot be sent.
    const auto author = two_texts(*db,
                                  "SELECT a.sort, a.name FROM authors a JOIN books_authors_link bal ON bal.author = "
                                  "a.id WHERE bal.book = ?1 LIMIT 1",
                                  book_id);
    if (!author)
        return fail(no_epub);
    const auto epub = epub_file_of_book(*db, book_id, book->first);
    if (!epub)
        return fail(no_epub);
    auto bytes = read_epub(source, epub->path);
    if (!bytes)
        return fail(std::move(bytes).error());
    return BookToSend{book->second, author->first, author->second, std::move(bytes).value()};
}

} // namespace lorvane
