/*
 * Turns search criteria into one SELECT over the library's book tables and reads the result into
 * rows. Each criterion that is set adds an SQL fragment to one list and its bound texts to a
 * second; the fragments are then joined with AND behind a fixed head, an ORDER BY is added, and
 * query_rows binds, steps and hands each row to a reader. The two lists must grow together and in
 * the same order, because the plain "?" placeholders are numbered by their position in the
 * finished statement.
 */
#include "db/search_queries.h"

#include <array>
#include <utility>

#include "db/row_reading.h"
#include "util/text.h"

namespace lorvane {

namespace {

// The column order is what read_search_row indexes, 0 for b.id up to 7 for a.sort. DISTINCT folds
// the copies made by the tag join: a book with three tags joins to three rows that are equal in
// every selected column. The tag list comes from a subquery with its own aliases, so filtering on
// tg.name still shows all tags of a found book.
constexpr std::string_view search_head = "SELECT DISTINCT b.id, b.title, a.name, b.path, s.name, b.series_index,\n"
                                         "(SELECT GROUP_CONCAT(t2.name, ', ') FROM books_tags_link btl2 JOIN tags t2 "
                                         "ON t2.id = btl2.tag WHERE btl2.book = b.id) AS tags,\n"
                                         "a.sort AS author_sort\n"
                                         "FROM books b\n"
                                         "JOIN books_authors_link bal ON bal.book = b.id\n"
                                         "JOIN authors a ON a.id = bal.author\n"
                                         "LEFT JOIN books_series_link bsl ON bsl.book = b.id\n"
                                         "LEFT JOIN series s ON s.id = bsl.series\n"
                                         "LEFT JOIN books_tags_link btl ON btl.book = b.id\n"
                                         "LEFT JOIN tags tg ON tg.id = btl.tag\n"
                                         "LEFT JOIN books_publishers_link bpl ON bpl.book = b.id\n"
                                         "LEFT JOIN publishers pub ON pub.id = bpl.publisher\n"
                                         "LEFT JOIN comments c ON b.id = c.book\n";

// The parentheses here and in the free text clause keep each OR group whole once clauses are
// joined with AND.
constexpr std::string_view author_clause = "(a.name LIKE ? OR a.sort LIKE ?)";

// Its seven placeholders must match the number of copies add_query_clause inserts.
constexpr std::string_view free_text_clause =
    "(b.title LIKE ? OR a.name LIKE ? OR a.sort LIKE ? OR s.name LIKE ? OR tg.name LIKE ? OR pub.name LIKE ? OR "
    "c.text LIKE ?)";

// The keywords a query may start with, and the column each searches. The
// author keyword has its own two-column clause.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> keyword_columns = {{
    {"tag", "tg.name"},
    {"title", "b.title"},
    {"series", "s.name"},
    {"comments", "c.text"},
    {"publisher", "pub.name"},
}};

// "dune" becomes "%dune%", a match anywhere in the column. A % or _ within the text reaches LIKE
// unchanged and acts as a wildcard.
std::string like_pattern(std::string_view text)
{
    std::string pattern;
    pattern.reserve(text.size() + 2);
    pattern += '%';
    pattern += text;
    pattern += '%';
    return pattern;
}

void add_author_clause(std::vector<std::string>& clauses, std::vector<std::string>& values, std::string_view text)
{
    // One clause but two values, since the clause holds two placeholders.
    clauses.emplace_back(author_clause);
    values.push_back(like_pattern(text));
    values.push_back(like_pattern(text));
}

// "keyword:value" searches one field; anything else searches all seven
// columns for the whole text, keyword and colon included.
void add_query_clause(std::vector<std::string>& clauses, std::vector<std::string>& values, std::string_view query)
{
    // Only the first colon splits: "title:a:b" looks for "a:b" in titles. The keyword is compared
    // exactly, so "Tag:x" or "Dune: Messiah" falls through to the free text search.
    if (const auto colon = query.find(':'); colon != std::string_view::npos) {
        const std::string_view keyword = query.substr(0, colon);
        const std::string value = trim_unicode(query.substr(colon + 1));
        if (keyword == "author") {
            add_author_clause(clauses, values, value); // also for an empty value
            return;
        }
        for (const auto& [name, column] : keyword_columns) {
            if (keyword == name) {
                // With an empty value, as in "tag:", nothing is appended, and the return keeps it
                // from becoming a free text search.
                add_like_clause(clauses, values, column, value);
                return;
            }
        }
    }
    clauses.emplace_back(free_text_clause);
    values.insert(values.end(), 7, like_pattern(query));
}

Result<SearchRow, Statement::Error> read_search_row(const Statement& st, const LibrarySource& source)
{
    SearchRow row;
    // An id or title of the wrong type ends the whole query with an error; the columns after them
    // fall back to a default or stay unset.
    TRY_ASSIGN(row.id, st.int64_strict(0));
    TRY_ASSIGN(row.title, st.text_strict(1));
    row.author = st.text_optional(2).value_or("Unknown");
    row.path = book_location(source, st.text_optional(3).value_or(""));
    row.series = st.text_optional(4);
    row.series_index = st.real_as_float(5, 0);
    row.tags = split_tags(st.text_optional(6).value_or(""));
    row.author_sort = st.text_optional(7).value_or("");
    return row;
}

} // namespace

void add_like_clause(std::vector<std::string>& clauses, std::vector<std::string>& values, std::string_view column,
                     std::string_view text)
{
    // Skipping matters: the pattern "%%" would still reject NULL, so an unset series would drop
    // every book that has none.
    if (text.empty())
        return;
    clauses.push_back(std::string(column) + " LIKE ?");
    values.push_back(like_pattern(text));
}

Result<std::vector<SearchRow>, CoreError> search_books(const Database& db, const LibrarySource& source,
                                                       const SearchParams& params)
{
    // Only the fixed fragments above enter the statement; every text the
    // user typed is a bound value, in placeholder order.
    std::vector<std::string> clauses;
    std::vector<std::string> values;
    if (!params.query.empty())
        add_query_clause(clauses, values, params.query);
    add_like_clause(clauses, values, "b.title", params.title);
    if (!params.author.empty())
        add_author_clause(clauses, values, params.author);
    add_like_clause(clauses, values, "s.name", params.series);
    add_like_clause(clauses, values, "tg.name", params.tag);
    add_like_clause(clauses, values, "pub.name", params.publisher);
    if (!params.date_from.empty()) {
        // Both sides are text, compared as four-digit years: with "1990" a book of 1989 is left
        // out and one of 1990 kept. A NULL date makes the comparison NULL, which also leaves the
        // book out.
        clauses.emplace_back("strftime('%Y', b.pubdate) >= ?");
        values.push_back(params.date_from);
    }
    if (!params.date_to.empty()) {
        clauses.emplace_back("strftime('%Y', b.pubdate) <= ?");
        values.push_back(params.date_to);
    }

    std::string sql(search_head);
    if (!clauses.empty()) {
        sql += "WHERE ";
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            if (i > 0)
                sql += " AND ";
            sql += clauses[i];
        }
    }
    const std::string direction = params.sort_descending ? "DESC" : "ASC";
    sql += "\nORDER BY ";
    // Only the series field switches the order; a "series:" keyword in the query does not. The
    // direction applies to both sort keys.
    if (!params.series.empty())
        sql += "s.name " + direction + ", b.series_index " + direction;
    else
        sql += "b.sort " + direction;

    // The strings are moved out, so values must not be read after this.
    std::vector<SqlParam> bound(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return query_rows<SearchRow>(db, sql, bound, [&](const Statement& st) { return read_search_row(st, source); });
}

} // namespace lorvane
