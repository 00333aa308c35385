/*
 * Builds the group lists of authors, series and tags, and the book lists behind one author or one
 * series. Each public function completes a fixed statement with an order or a tail, runs it
 * through query_rows, and hands over a reader that turns a row into a record. The readers address
 * columns by index, so a select list and its reader must change together. Stored paths become
 * locations through the library source on the way out, which is why the tag list, having no path,
 * needs no source.
 */
#include "db/browse_queries.h"

#include <string>
#include <string_view>

#include "db/row_reading.h"

namespace lorvane {

namespace {

// A sort direction cannot be bound as an SQL parameter, so it is appended as text. It is one of
// two fixed words and never caller text.
const char* direction_word(bool descending)
{
    return descending ? "DESC" : "ASC";
}

// Ends in a space because the direction word is appended directly. Grouping by author makes
// COUNT(*) the number of that author's book links; the first book is the one lowest in book sort
// order.
constexpr std::string_view authors_statement =
    "SELECT a.id, a.name, a.sort, COUNT(*) AS book_count,\n"
    "(SELECT b.path FROM books b JOIN books_authors_link bal2 ON b.id = bal2.book\n"
    "WHERE bal2.author = a.id ORDER BY b.sort LIMIT 1) AS first_book_path\n"
    "FROM authors a JOIN books_authors_link bal ON a.id = bal.author\n"
    "GROUP BY a.id ORDER BY a.sort ";

// Stops after ORDER BY, so browse_series must add the sort keys. The path comes from the first
// book by sort text but the author from the first by series index, so the two may belong to
// different books.
constexpr std::string_view series_statement =
    "SELECT s.id, s.name, COUNT(*) AS book_count,\n"
    "(SELECT b.path FROM books b JOIN books_series_link bsl2 ON b.id = bsl2.book\n"
    "WHERE bsl2.series = s.id ORDER BY b.sort LIMIT 1) AS first_path,\n"
    "(SELECT a.sort FROM books b JOIN books_series_link bsl2 ON b.id = bsl2.book\n"
    "JOIN books_authors_link bal ON bal.book = b.id JOIN authors a ON bal.author = a.id\n"
    "WHERE bsl2.series = s.id ORDER BY b.series_index LIMIT 1) AS author_sort\n"
    "FROM series s JOIN books_series_link bsl ON s.id = bsl.series\n"
    "GROUP BY s.id ORDER BY ";

// Sorted by the tag's name itself; the trailing space separates the direction word.
constexpr std::string_view tags_statement =
    "SELECT t.id, t.name, COUNT(*) FROM tags t JOIN books_tags_link btl ON t.id=btl.tag GROUP BY t.id ORDER BY t.name ";

// The select list shared by both drill-downs.
constexpr std::string_view book_columns = "SELECT b.id, b.title,\n"
                                          "(SELECT a.name FROM books_authors_link bal JOIN authors a ON bal.author = "
                                          "a.id WHERE bal.book = b.id LIMIT 1) AS author,\n"
                                          "(SELECT a.sort FROM books_authors_link bal JOIN authors a ON bal.author = "
                                          "a.id WHERE bal.book = b.id LIMIT 1) AS author_sort,\n"
                                          "b.path, b.timestamp, b.series_index,\n"
                                          "(SELECT s.name FROM books_series_link bsl JOIN series s ON s.id = "
                                          "bsl.series WHERE bsl.book = b.id LIMIT 1) AS series,\n"
                                          "(SELECT group_concat(tg.name, ', ') FROM books_tags_link btl JOIN tags tg "
                                          "ON tg.id = btl.tag WHERE btl.book = b.id) AS tags\n";

// Follows book_columns, whose last line break keeps the two parts apart. The join only selects the
// books; the shown author comes from the subquery there.
constexpr std::string_view author_books_tail = "FROM books b JOIN books_authors_link bal ON b.id = bal.book\n"
                                               "WHERE bal.author = ?1 ORDER BY b.sort";

// Uses the series index and not the title, so the volumes come in reading order.
constexpr std::string_view series_books_tail = "FROM books b JOIN books_series_link bsl ON b.id = bsl.book\n"
                                               "WHERE bsl.series = ?1 ORDER BY b.series_index";

// Keeps "no book path" apart from a location: a missing path stays missing and is not turned into
// the location of an empty path.
std::optional<std::string> optional_location(const LibrarySource& source, std::optional<std::string> path)
{
    if (!path)
        return std::nullopt;
    return book_location(source, *path);
}

// Id, name and count are required, and a failure in one fails the row. Sort text and first path
// may be absent.
Result<AuthorRow, Statement::Error> read_author_row(const Statement& st, const LibrarySource& source)
{
    AuthorRow row;
    TRY_ASSIGN(row.id, st.int64_strict(0));
    TRY_ASSIGN(row.name, st.text_strict(1));
    row.sort = st.text_optional(2).value_or("");
    TRY_ASSIGN(row.book_count, st.int64_strict(3));
    row.first_book_path = optional_location(source, st.text_optional(4));
    return row;
}

// The author is left empty when no book of the series has an author link, as the subquery then
// gives null.
Result<SeriesRow, Statement::Error> read_series_row(const Statement& st, const LibrarySource& source)
{
    SeriesRow row;
    TRY_ASSIGN(row.id, st.int64_strict(0));
    TRY_ASSIGN(row.name, st.text_strict(1));
    TRY_ASSIGN(row.book_count, st.int64_strict(2));
    row.first_book_path = optional_location(source, st.text_optional(3));
    row.author = st.text_optional(4);
    return row;
}

// All three columns are required, so there are no fallbacks here.
Result<TagRow, Statement::Error> read_tag_row(const Statement& st)
{
    TagRow row;
    TRY_ASSIGN(row.id, st.int64_strict(0));
    TRY_ASSIGN(row.name, st.text_strict(1));
    TRY_ASSIGN(row.book_count, st.int64_strict(2));
    return row;
}

// A missing author reads "Unknown", while its sort text stays empty. A missing path is passed on
// as empty text, unlike in the group rows, because a book's path is not optional.
Result<BookRow, Statement::Error> read_book_row(const Statement& st, const LibrarySource& source)
{
    BookRow row;
    TRY_ASSIGN(row.id, st.int64_strict(0));
    TRY_ASSIGN(row.title, st.text_strict(1));
    row.author = st.text_optional(2).value_or("Unknown");
    row.author_sort = st.text_optional(3).value_or("");
    row.path = book_location(source, st.text_optional(4).value_or(""));
    row.timestamp = st.text_optional(5).value_or("");
    row.series_index = st.real_as_float(6, 0);
    row.series = st.text_optional(7);
    row.tags = split_tags(st.text_optional(8).value_or(""));
    return row;
}

// Runs one of the two drill-down statements with the id bound to ?1.
Result<std::vector<BookRow>, CoreError> query_book_rows(const Database& db, const LibrarySource& source,
                                                        std::string_view sql, std::int64_t id)
{
    // The id is the only parameter and both tails use it as ?1; a new tail must do the same.
    return query_rows<BookRow>(db, sql, {SqlParam(id)}, [&](const Statement& st) { return read_book_row(st, source); });
}

} // namespace

Result<std::vector<AuthorRow>, CoreError> browse_authors(const Database& db, const LibrarySource& source,
                                                         bool descending)
{
    const std::string sql = std::string(authors_statement) + direction_word(descending);
    return query_rows<AuthorRow>(db, sql, {}, [&](const Statement& st) { return read_author_row(st, source); });
}

// With by_author and descending set, authors still run from A to Z while each author's series run
// from Z to A. Series without an author come first, since SQLite sorts null lowest.
Result<std::vector<SeriesRow>, CoreError> browse_series(const Database& db, const LibrarySource& source,
                                                        bool descending, bool by_author)
{
    // Both branches must add a sort key, as the statement ends in a bare ORDER BY. The author
    // branch ignores ASCII letter case; the other uses the column's own collation.
    std::string sql(series_statement);
    // The author part stays ascending: the direction reverses the series within one author.
    if (by_author)
        sql += std::string("author_sort COLLATE NOCASE ASC, s.sort COLLATE NOCASE ") + direction_word(descending);
    else
        sql += std::string("s.sort ") + direction_word(descending);
    return query_rows<SeriesRow>(db, sql, {}, [&](const Statement& st) { return read_series_row(st, source); });
}

Result<std::vector<TagRow>, CoreError> browse_tags(const Database& db, bool descending)
{
    const std::string sql = std::string(tags_statement) + direction_word(descending);
    return query_rows<TagRow>(db, sql, {}, [](const Statement& st) { return read_tag_row(st); });
}

// A book with two authors is listed under both, but its author field may name either one in both
// lists, since the subquery picks one without regard to the id asked for.
Result<std::vector<BookRow>, CoreError> books_of_author(const Database& db, const LibrarySource& source,
                                                        std::int64_t author_id)
{
    return query_book_rows(db, source, std::string(book_columns) + std::string(author_books_tail), author_id);
}

// Shares columns and reader with books_of_author; only the join and the order differ.
Result<std::vector<BookRow>, CoreError> books_of_series(const Database& db, const LibrarySource& source,
                                                        std::int64_t series_id)
{
    return query_book_rows(db, source, std::string(book_columns) + std::string(series_books_tail), series_id);
}

} // namespace lorvane
