/*
 * Calls the book functions through their C interface on small Calibre libraries written to
 * temporary folders, and compares the JSON envelopes that come back. The fixture's source text
 * names the folder, and each call passes it along with its own arguments. Where the exact form
 * matters the raw text is compared, elsewhere the parsed rows. The last tests change the database
 * file between calls, so the order of writes, calls and clock shifts in them decides which version
 * of the file answers.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "db/library.h"
#include "db/sqlite_db.h"
#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using nlohmann::json;
using namespace lorvane::fixtures;

namespace {

// Keeps the order of the rows, since the order tests compare whole lists. A title that is not a
// string throws.
std::vector<std::string> titles(const json& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.at("title"));
    return out;
}

class BookCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The books get the ids 1 to 4 in the order of the list at the end, and the tests rely on
        // that: 2 is the one with two authors, 4 the one without a link.
        LibrarySpec spec;
        BookSpec a;
        a.title = "beta";
        a.authors = {"Zed Zimmer"};
        a.timestamp = "2020-01-01 00:00:00+00:00";
        a.series = "Cycle";
        a.series_index = 1.1;
        a.tags = {"Fantasy", "Epic"};
        a.has_cover = true;
        a.publisher = "Tor";
        a.isbn = "9780000000001";
        a.comments = "<p>Tom &amp; Jerry</p>";
        BookSpec b;
        // Differs from the third book's title only in case, so that sorting by bytes (capital
        // first) and matching without regard to case can both be seen.
        b.title = "Alpha";
        b.authors = {"Ann Archer", "Bo Bell"};
        b.timestamp = "2022-06-01 00:00:00+00:00";
        // Set to nothing on purpose: the list must turn a NULL index into 0.0.
        b.series_index = std::nullopt;
        BookSpec c;
        c.title = "alpha";
        c.authors = {"Ann Archer"};
        c.timestamp = "2021-03-01 00:00:00+00:00";
        BookSpec d; // no title, no author link
        d.title = std::nullopt;
        d.path = "Orphan/Book (4)";
        d.timestamp = "2019-01-01 00:00:00+00:00";
        spec.books = {a, b, c, d};
        write_library(m_dir.path() / "lib", spec);
        m_source = local_source(m_dir.path() / "lib");
    }

    json books(const char* filter, bool descending = false, bool by_author = false, bool by_date = false)
    {
        // The filter may be null, which lists all books. An empty filter gives the same rows.
        return take_json(lorvane_books(m_source.c_str(), filter, descending, by_author, by_date));
    }

    TempDir m_dir;
    std::string m_source;
};

} // namespace

TEST_F(BookCalls, ListRowsInTheirJsonForm)
{
    const std::string text = take(lorvane_books(m_source.c_str(), "beta", false, false, false));
    const std::string lib = (m_dir.path() / "lib").string();
    // Comparing raw text fixes the key order and the number form as well. The index 1.1 passes
    // through a 32-bit float, whose nearest value widened to double prints as 1.100000023841858.
    // The delimiter x is needed because the path ends in a bracket followed by a quote, which
    // would close a plain raw string.
    EXPECT_EQ(text, R"({"ok":[{"author":"Zimmer, Zed","cover_hash":null,"has_cover":true,"id":1,"path":")" + lib
                        + R"x(/Zed Zimmer/beta (1)","series":"Cycle","series_index":1.100000023841858,)x"
                          R"("tags":["Fantasy","Epic"],"title":"beta"}]})");

    const json all = books(nullptr);
    ASSERT_EQ(all.at("ok").size(), 4u);
    const json& orphan = all.at("ok")[0]; // NULL sort sorts first
    EXPECT_EQ(orphan.at("title"), "?");
    EXPECT_EQ(orphan.at("author"), "?");
    EXPECT_EQ(orphan.at("path"), lib + "/Orphan/Book (4)");
    EXPECT_EQ(orphan.at("tags"), json::array());
    // The filter matches both spellings, and byte order puts the capital one first, so row 0 is
    // book 2.
    const json alpha = books("Alpha").at("ok");
    // Compared as text because the JSON library holds 0 and 0.0 to be equal as numbers.
    EXPECT_EQ(alpha[0].at("series_index").dump(), "0.0"); // NULL series_index
    EXPECT_EQ(alpha[0].at("has_cover"), false);
}

TEST_F(BookCalls, ListOrders)
{
    // Byte order: the fixture schema declares no collation.
    EXPECT_EQ(titles(books(nullptr).at("ok")), (std::vector<std::string>{"?", "Alpha", "alpha", "beta"}));
    EXPECT_EQ(titles(books(nullptr, true).at("ok")), (std::vector<std::string>{"beta", "alpha", "Alpha", "?"}));
    // Author sort, then title.
    EXPECT_EQ(titles(books(nullptr, false, true).at("ok")), (std::vector<std::string>{"?", "Alpha", "alpha", "beta"}));
    // Only the author column turns round. "Alpha" and "alpha" keep their order in both directions,
    // so they tie on author sort and the title stays ascending.
    EXPECT_EQ(titles(books(nullptr, true, true).at("ok")), (std::vector<std::string>{"beta", "Alpha", "alpha", "?"}));
    // Dates: newest first by default, oldest first when descending; by_author is then ignored.
    EXPECT_EQ(titles(books(nullptr, false, false, true).at("ok")),
              (std::vector<std::string>{"Alpha", "alpha", "beta", "?"}));
    EXPECT_EQ(titles(books(nullptr, true, false, true).at("ok")),
              (std::vector<std::string>{"?", "beta", "alpha", "Alpha"}));
    // The same list as without by_author. Sorted by author it would begin with "?".
    EXPECT_EQ(titles(books(nullptr, false, true, true).at("ok")),
              (std::vector<std::string>{"Alpha", "alpha", "beta", "?"}));
}

TEST_F(BookCalls, ListFilter)
{
    struct Case {
        // The empty filter lists four rows and "%" three: a comparison of NULL with LIKE is never
        // true, so the book with neither title nor author sort appears only when no pattern is
        // applied.
        const char* filter;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {"?", "Alpha", "alpha", "beta"}},
        {"ALPHA", {"Alpha", "alpha"}},     // LIKE ignores ASCII case
        {"%", {"Alpha", "alpha", "beta"}}, // NULL title and author sort do not match
        {"b_ta", {"beta"}},                // "_" is any one character
        {"zimmer", {"beta"}},              // author sort
        {" alpha", {}},                    // the space is kept
        {"nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titles(books(c.filter).at("ok")), c.expected) << c.filter;
}

TEST_F(BookCalls, Count)
{
    // The book without an author link is counted, although Detail below finds no row for it.
    EXPECT_EQ(take(lorvane_count_books(m_source.c_str())), R"({"ok":{"books":4}})");

    TempDir empty;
    write_library(empty.path(), LibrarySpec{});
    // A library without books is a valid answer of 0, not an error.
    EXPECT_EQ(take(lorvane_count_books(local_source(empty.path()).c_str())), R"({"ok":{"books":0}})");
}

TEST_F(BookCalls, Detail)
{
    // The detail form differs from the list form: authors in reading order beside the sort form,
    // tags joined into one string, and the comment's HTML reduced to plain text with the entity
    // decoded. The publication date is the fixture's default, as SetUp sets none.
    EXPECT_EQ(take(lorvane_book_detail(m_source.c_str(), 1)),
              R"({"ok":{"author":"Zed Zimmer","author_sort":"Zimmer, Zed","comments":"Tom & Jerry","id":1,)"
              R"("isbn":"9780000000001","pubdate":"2001-01-01 00:00:00+00:00","publisher":"Tor","series":"Cycle",)"
              R"("series_index":1.100000023841858,"tags":"Fantasy, Epic","timestamp":"2020-01-01 00:00:00+00:00",)"
              R"("title":"beta"}})");

    const json two_authors = take_json(lorvane_book_detail(m_source.c_str(), 2)).at("ok");
    // Missing values are JSON null here, not empty strings or an empty array.
    EXPECT_EQ(two_authors.at("tags"), nullptr);
    EXPECT_EQ(two_authors.at("comments"), nullptr);
    EXPECT_EQ(two_authors.at("series"), nullptr);

    // No author link: no row, so the id is unknown.
    EXPECT_EQ(take(lorvane_book_detail(m_source.c_str(), 4)), R"({"error":"unknown book id: 4"})");
    EXPECT_EQ(take(lorvane_book_detail(m_source.c_str(), -9)), R"({"error":"unknown book id: -9"})");
}

TEST_F(BookCalls, StrictColumnFailsTheWholeQuery)
{
    // The list shows a NULL title as "?", but the detail call refuses it. Book 1 is used because
    // it has an author link; book 4 would end as an unknown id before its title mattered.
    exec_sql(m_dir.path() / "lib" / "metadata.db", "UPDATE books SET title = NULL WHERE id = 1");
    // The "fresh" member makes the call read the file anew, so it sees the UPDATE whatever has
    // been cached.
    const std::string fresh =
        R"({"fresh":"1","local_dir":")" + (m_dir.path() / "lib").string() + R"(","source":"local"})";
    const std::string message = take_json(lorvane_book_detail(fresh.c_str(), 1)).at("error");
    // rfind with position 0 can match only at the start, so this tests a prefix without searching
    // the whole message.
    EXPECT_EQ(message.rfind("Calibre database unreadable: ", 0), 0u) << message;
}

TEST(BookCallErrors, MissingFolderAndForeignDatabase)
{
    TempDir dir;
    const std::string message = take_json(lorvane_count_books(local_source(dir.path()).c_str())).at("error");
    EXPECT_EQ(message.rfind("Calibre database not found at file://" + (dir.path() / "metadata.db").string()
                                + ".\nCheck Settings \u2192 SMB server and Calibre path.\n",
                            0),
              0u)
        << message;

    // A NUL inside the folder name names no file: the part before it is
    // not read (and no row path carries the NUL).
    LibrarySpec one;
    // One book with the default values is enough.
    one.books.resize(1);
    write_library(dir.path() / "lib", one);
    // The JSON library writes the NUL as an escape, so it survives the trip through a C string and
    // is a real NUL only after parsing. Cut off there, the path would be the metadata.db written
    // just above, and the call would wrongly succeed.
    const std::string cut =
        json{{"source", "local"}, {"local_dir", (dir.path() / "lib" / "metadata.db").string() + '\0' + "/elsewhere"}}
            .dump();
    const std::string cut_message = take_json(lorvane_books(cut.c_str(), nullptr, false, false, false)).at("error");
    EXPECT_EQ(cut_message.rfind("Calibre database not found at file://", 0), 0u) << cut_message;
    EXPECT_TRUE(cut_message.ends_with("\nfile name holds a NUL byte")) << cut_message;

    // One byte of garbage fails as bytes that are not a database do.
    TempDir garbage;
    // The temporary stream closes at the end of the statement, so the byte is in the file before
    // the call reads it.
    std::ofstream(garbage.path() / "metadata.db") << "x";
    EXPECT_EQ(take(lorvane_count_books(local_source(garbage.path()).c_str())),
              R"({"error":"Calibre database unreadable: backup: file is not a database"})");

    // This creates the file that the first call did not find. The same source text now gets a
    // different error, which shows that the earlier failure was not cached.
    exec_sql(dir.path() / "metadata.db", "CREATE TABLE other (x)");
    EXPECT_EQ(take(lorvane_books(local_source(dir.path()).c_str(), nullptr, false, false, false)),
              R"({"error":"Calibre database unreadable: no such table: books"})");

    EXPECT_EQ(take(lorvane_count_books(R"({"source":"local","local_dir":""})")),
              R"({"error":"not configured: no local library folder"})");
}

// A library whose books table is a view over `rows` (a WITH clause naming
// r(n)), with every column the queries read.
static std::string library_with_books_view(const std::filesystem::path& folder, const std::string& rows,
                                           const std::string& title = "'Title'")
{
    // Writes the complete schema first, so the other tables that the queries join are there, and
    // only books is replaced.
    write_library(folder, LibrarySpec{});
    // The table must go first, since a view cannot share its name. The rows text is joined
    // directly to SELECT and so has to end in a space; title is an SQL expression, which is why
    // its default carries quotes of its own.
    exec_sql(folder / "metadata.db",
             "DROP TABLE books; CREATE VIEW books AS " + rows + "SELECT n AS id, " + title
                 + " AS title, 'Title' AS sort, '2020-01-01' AS timestamp, NULL AS pubdate, 1.0 AS series_index, "
                   "'Author' AS author_sort, 'A/T' AS path, 0 AS has_cover FROM r;");
    return local_source(folder);
}

// Views that never end stop at the statement time (shortened here), and a
// value beyond the length limit fails at once; both as unreadable databases.
TEST(BookCallErrors, EndlessViewsAndHugeValuesStop)
{
    // This setting outlasts the test, so the last line puts the normal time back. Only EXPECT
    // checks stand between, and a failed one does not leave the test early.
    lorvane::set_library_statement_time(std::chrono::milliseconds(300));
    TempDir dir;
    // The recursion has no end condition: it yields 1, 2, 3 and so on for ever.
    const std::string endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";
    const std::string source = library_with_books_view(dir.path() / "endless", endless);
    const std::string stopped = R"({"error":"Calibre database unreadable: query stopped after 300 ms"})";
    EXPECT_EQ(take(lorvane_count_books(source.c_str())), stopped);
    // Sorting needs all rows before it can give the first, so no row ever arrives here. The limit
    // has to act while the database is still working, not between rows.
    EXPECT_EQ(take(lorvane_books(source.c_str(), nullptr, false, false, false)), stopped) << "through the sorter";

    // 900,000,000 bytes are about 858 MiB, below SQLite's usual limit of 1,000,000,000, so only
    // the lower limit of 16 MiB can reject the value.
    const std::string huge =
        library_with_books_view(dir.path() / "huge", "WITH r(n) AS (SELECT 1) ", "randomblob(900000000)");
    EXPECT_EQ(take(lorvane_books(huge.c_str(), nullptr, false, false, false)),
              R"x({"error":"Calibre database unreadable: a value is longer than 16 MiB (string or blob too big)"})x");
    lorvane::set_library_statement_time(lorvane::library_statement_time);
}

TEST(DatabaseCache, ReusesBytesForSixtySecondsPerConfiguration)
{
    TempDir dir;
    LibrarySpec one;
    // The two libraries differ in their number of books, so each count tells which version of the
    // file was read.
    one.books.resize(1);
    LibrarySpec two;
    two.books.resize(2);
    const auto db = dir.path() / "metadata.db";
    write_metadata_db(db, one);

    const std::string folder = dir.path().string();
    const std::string config = R"({"local_dir":")" + folder + R"(","source":"local"})";
    // Same members in another order and with spaces. It must share the entry of config, so the key
    // cannot be the raw text.
    const std::string reordered = R"({ "source" : "local", "local_dir":")" + folder + R"("})";
    const std::string fresh = R"({"fresh":"1","local_dir":")" + folder + R"(","source":"local"})";
    const std::string fresh_number = R"({"fresh":1,"local_dir":")" + folder + R"(","source":"local"})";
    auto count = [](const std::string& source) { return take(lorvane_count_books(source.c_str())); };

    EXPECT_EQ(count(config), R"({"ok":{"books":1}})");
    write_metadata_db(db, two);
    // The file already holds two books; the answer 1 can only come from the bytes kept by the
    // first call.
    EXPECT_EQ(count(config), R"({"ok":{"books":1}})") << "cached";
    EXPECT_EQ(count(reordered), R"({"ok":{"books":1}})") << "same key after sorting";
    EXPECT_EQ(count(fresh), R"({"ok":{"books":2}})") << "fresh bypasses the lookup";
    EXPECT_EQ(count(config), R"({"ok":{"books":1}})") << "fresh did not refresh the plain entry";
    // No entry exists yet under this key, so the file is read and gives 2. The next check then
    // writes one book and still gets 2, which proves that the number form is cached where the
    // string "1" is not.
    EXPECT_EQ(count(fresh_number), R"({"ok":{"books":2}})") << "a number is not \"1\" but its own key";

    write_metadata_db(db, one);
    EXPECT_EQ(count(fresh_number), R"({"ok":{"books":2}})") << "that key is now cached";
    // 58 rather than 59: the test itself may take a second on a loaded machine.
    lorvane::db_cache_backdate(std::chrono::seconds(58));
    EXPECT_EQ(count(config), R"({"ok":{"books":1}})") << "under 60 seconds is still fresh";
    write_metadata_db(db, two);
    EXPECT_EQ(count(config), R"({"ok":{"books":1}})");
    // The shifts add up: 58 + 2 = 60 seconds, and an entry must be younger than 60 to be used. The
    // cached answers in between did not renew its age.
    lorvane::db_cache_backdate(std::chrono::seconds(2));
    EXPECT_EQ(count(config), R"({"ok":{"books":2}})") << "60 seconds: fetched again";

    // A failed fetch leaves the cache as it was.
    std::filesystem::remove(db);
    // The entry was fetched again just above and is young, so it answers although the file is
    // gone.
    EXPECT_EQ(count(config), R"({"ok":{"books":2}})");
}
