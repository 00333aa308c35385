/*
 * Reads books for the list and the detail view from an open Calibre database and turns description
 * HTML into plain text. The list and count queries add the same optional filter condition, with
 * its text bound as parameters and not pasted into the SQL. The statements fix a column order that
 * the row readers address by index, so a changed select list needs the matching reader changed
 * with it. The detail reader passes the stored description through the cleaner, which works inside
 * one string buffer.
 */
#include "db/book_queries.h"

#include <cstring>

#include "db/row_reading.h"
#include "util/text.h"

namespace lorvane {

namespace {

// Series and tags come from subqueries and not joins, so a book with three tags is still one row.
// Columns 0 to 7 are read by position in read_list_row.
constexpr std::string_view list_statement =
    "SELECT b.id, b.title, b.author_sort, b.path, b.has_cover, b.series_index,\n"
    "(SELECT s.name FROM books_series_link bsl JOIN series s ON s.id = bsl.series WHERE bsl.book = b.id LIMIT 1) AS "
    "series,\n"
    "(SELECT group_concat(tg.name, ', ') FROM books_tags_link btl JOIN tags tg ON tg.id = btl.tag WHERE btl.book = "
    "b.id) AS tags\n"
    "FROM books b";

// The author joins are inner and the series and comment joins are outer: a book needs an author to
// be found, but not a series or a description. Several authors would give several joined rows, of
// which LIMIT 1 keeps one.
constexpr std::string_view detail_statement =
    "SELECT b.title, a.name, s.name, b.series_index, c.text,\n"
    "(SELECT group_concat(tg.name, ', ') FROM books_tags_link btl\n"
    "JOIN tags tg ON btl.tag = tg.id WHERE btl.book = b.id) AS tags,\n"
    "(SELECT pub.name FROM books_publishers_link bpl\n"
    "JOIN publishers pub ON pub.id = bpl.publisher WHERE bpl.book = b.id LIMIT 1) AS publisher,\n"
    "(SELECT val FROM identifiers WHERE book = b.id AND type = 'isbn' LIMIT 1) AS isbn,\n"
    "b.pubdate, b.timestamp, a.sort\n"
    "FROM books b\n"
    "JOIN books_authors_link bal ON b.id = bal.book\n"
    "JOIN authors a ON bal.author = a.id\n"
    "LEFT JOIN books_series_link bsl ON b.id = bsl.book\n"
    "LEFT JOIN series s ON bsl.series = s.id\n"
    "LEFT JOIN comments c ON b.id = c.book\n"
    "WHERE b.id = ?1 LIMIT 1";

std::string like_pattern(std::string_view filter)
{
    // The filter matches anywhere in the text: "sea" becomes "%sea%".
    return "%" + std::string(filter) + "%";
}

// Only the id is required. Other absent columns get a fallback, so a book with gaps in its data
// still shows in the list.
Result<ListRow, Statement::Error> read_list_row(const Statement& st, const LibrarySource& source)
{
    ListRow row;
    TRY_ASSIGN(row.id, st.int64_strict(0));
    row.title = st.text_optional(1).value_or("?");
    row.author = st.text_optional(2).value_or("?");
    row.path = book_location(source, st.text_optional(3).value_or(""));
    row.has_cover = st.int64_optional(4).value_or(0) != 0;
    row.series_index = st.real_as_float(5, 0);
    row.series = st.text_optional(6);
    row.tags = split_tags(st.text_optional(7).value_or(""));
    return row;
}

// Title and author must be readable or the whole detail fails. The id is not selected, so the
// caller's id is copied in.
Result<BookDetail, Statement::Error> read_detail(const Statement& st, std::int64_t id)
{
    BookDetail detail;
    detail.id = id;
    TRY_ASSIGN(detail.title, st.text_strict(0));
    TRY_ASSIGN(detail.author, st.text_strict(1));
    detail.series = st.text_optional(2);
    detail.series_index = st.real_as_float(3, 0);
    if (auto comments = st.text_optional(4))
        detail.comments = clean_comments(std::move(*comments));
    detail.tags = st.text_optional(5);
    detail.publisher = st.text_optional(6);
    detail.isbn = st.text_optional(7);
    detail.pubdate = st.text_optional(8);
    detail.timestamp = st.text_optional(9).value_or("");
    detail.author_sort = st.text_optional(10).value_or("");
    return detail;
}

} // namespace

Result<std::vector<ListRow>, CoreError> list_books(const Database& db, const LibrarySource& source,
                                                   std::string_view filter, bool descending, bool by_author,
                                                   bool by_date)
{
    std::string sql(list_statement);
    if (!filter.empty())
        sql += " WHERE b.title LIKE ?1 OR b.author_sort LIKE ?2";
    // Newest first is the natural order of the date list.
    const char* direction = (by_date ? !descending : descending) ? "DESC" : "ASC";
    // The date order wins when both flags are set. With by_date, descending = false gives DESC, so
    // the newest books lead. In the author order the direction applies to the author only, and
    // titles within one author stay ascending.
    if (by_date)
        sql += std::string(" ORDER BY b.timestamp ") + direction;
    else if (by_author)
        sql += std::string(" ORDER BY b.author_sort ") + direction + ", b.title";
    else
        sql += std::string(" ORDER BY b.sort ") + direction;

    std::vector<SqlParam> params;
    // The condition has two placeholders, so the same pattern is passed twice; without a filter
    // there are none and the list must stay empty.
    if (!filter.empty())
        params = {like_pattern(filter), like_pattern(filter)};
    return query_rows<ListRow>(db, sql, params, [&](const Statement& st) { return read_list_row(st, source); });
}

Result<std::int64_t, CoreError> count_books(const Database& db, std::string_view filter)
{
    std::string sql = "SELECT count(*) FROM books";
    std::vector<SqlParam> params;
    if (!filter.empty()) {
        // Must stay the same condition as in list_books, or the count no longer equals the number
        // of rows listed for that filter.
        sql += " WHERE title LIKE ?1 OR author_sort LIKE ?2";
        params = {like_pattern(filter), like_pattern(filter)};
    }
    auto counts = query_rows<std::int64_t>(db, sql, params, [](const Statement& st) { return st.int64_strict(0); });
    if (!counts)
        return fail(std::move(counts).error());
    if (counts->empty())
        return fail(CoreError::unreadable("count returned no row"));
    return counts->front();
}

// Keeps two outcomes apart: a statement that fails to prepare, bind, step or read is an error,
// while a query without a row is a success holding an empty optional.
Result<std::optional<BookDetail>, CoreError> book_detail(const Database& db, std::int64_t id)
{
    auto st = Statement::prepare(db, detail_statement);
    if (!st)
        return fail(CoreError::unreadable(st.error()));
    if (auto bound = st->bind(1, id); !bound)
        return fail(CoreError::unreadable(bound.error()));
    auto stepped = st->step();
    if (!stepped)
        return fail(CoreError::unreadable(stepped.error()));
    if (!*stepped)
        return std::optional<BookDetail>();
    auto detail = read_detail(*st, id);
    if (!detail)
        return fail(CoreError::unreadable(detail.error()));
    return std::optional<BookDetail>(std::move(detail).value());
}

// Tags are removed before entities are decoded, so escaped markup survives as text: "&lt;b&gt;"
// ends as "<b>" and is not taken for a tag. Trimming comes last because decoding "&nbsp;" can
// leave new spaces at the ends.
std::string clean_comments(std::string text)
{
    // Every step below writes no further than it has read, so the text is
    // rewritten in place: a description may be 16 MiB.
    const auto move_down = [&text](std::size_t to, std::size_t from, std::size_t count) {
        // Source and target may overlap, which memmove allows and memcpy does not. Nothing moves
        // until the first removal has opened a gap.
        if (to != from && count > 0)
            std::memmove(text.data() + to, text.data() + from, count);
    };

    // Drop every "<", at least one character other than ">", and the next ">".
    std::size_t out = 0;
    std::size_t in = 0;
    // `in` is the next character to read and `out` the end of the kept text. For "<p>Hi</p>", the
    // first tag moves `in` to 3, "Hi" is copied to 0 and `out` becomes 2, the second tag moves
    // `in` to 9, and the text is cut to 2 characters.
    while (in < text.size()) {
        const auto open = text.find('<', in);
        const std::size_t stop = open == std::string::npos ? text.size() : open;
        move_down(out, in, stop - in);
        out += stop - in;
        in = stop;
        if (open == std::string::npos)
            break;
        if (open + 1 < text.size() && text[open + 1] != '>') {
            const auto close = text.find('>', open + 1);
            // A "<" with no ">" after it is no tag: the rest is kept as it stands, so "a < b"
            // stays whole.
            if (close == std::string::npos) {
                move_down(out, open, text.size() - open);
                out += text.size() - open;
                break;
            }
            in = close + 1;
            continue;
        }
        // Reached for "<>" and for a "<" at the very end. The character is kept, and reading goes
        // on right after it.
        text[out++] = '<';
        in = open + 1;
    }
    text.resize(out);

    // One entity after the other over the whole text; "&amp;" first, so
    // "&amp;lt;" ends up as "<". Each replacement is shorter than its entity.
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
    // Within one pass, the search resumes after the entity just read, so a replacement is not
    // decoded again: "&amp;amp;" becomes "&amp;". For "a&lt;b", "<" is written at 1, `start` moves
    // to 5, and the tail "b" lands at 2, giving length 3.
    for (const auto& [entity, replacement] : entities) {
        auto at = text.find(entity);
        if (at == std::string::npos)
            continue;
        out = at;
        std::size_t start = at;
        for (; at != std::string::npos; at = text.find(entity, start)) {
            move_down(out, start, at - start);
            out += at - start;
            replacement.copy(text.data() + out, replacement.size());
            out += replacement.size();
            start = at + entity.size();
        }
        // Moves the text after the last match down; without it the cut below would lose that text.
        move_down(out, start, text.size() - start);
        out += text.size() - start;
        text.resize(out);
    }
    trim_unicode_in_place(text);
    return text;
}

} // namespace lorvane
