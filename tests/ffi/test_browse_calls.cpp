/*
 * Writes a library of seven books to a temporary folder, asks lorvane_browse for lists and
 * drill-downs over it, and compares the JSON answers down to row order. Author and series lists
 * give rows with ids, and the tests put such an id after "author_books:" or "series_books:" to ask
 * for the books behind a row. SetUp writes the library anew for each fixture test, so a test may
 * damage its own copy. Ids, counts and orders follow from the position and spelling of the seven
 * books. The last test builds a small library of its own, with sort columns that ignore case.
 */
#include <gtest/gtest.h>

#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using nlohmann::json;
using namespace lorvane::fixtures;

namespace {

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the content. List rows carry "name", book rows "title"; at() throws when a row lacks the key,
// which fails the test.
std::vector<std::string> names(const json& rows, const char* key = "name")
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.at(key));
    return out;
}

std::int64_t id_of(const json& rows, const std::string& name)
{
    for (const auto& row : rows) {
        if (row.at("name") == name)
            return row.at("id");
    }
    // ADD_FAILURE records the miss but does not leave the function, so a value must still be
    // returned and the caller goes on with id 0.
    ADD_FAILURE() << "no row named " << name;
    return 0;
}

// The fixture schema declares no collation, so plain ORDER BY compares bytes
// (upper case before lower case) unless a statement asks for NOCASE itself.
class BrowseCalls : public ::testing::Test {
protected:
    // Ids follow first appearance in the list below: Zed Zimmer is author 1 and Ann Archer 2,
    // "Cycle" is series 1, "Fantasy" is tag 1 and "Epic" 2. Some tests use these as plain numbers,
    // so reordering the books breaks them.
    void SetUp() override
    {
        auto book = [](const char* title, std::vector<std::string> authors, std::optional<std::string> series,
                       double index, std::vector<std::string> tags) {
            BookSpec b;
            b.title = title;
            b.authors = std::move(authors);
            b.series = std::move(series);
            b.series_index = index;
            b.tags = std::move(tags);
            b.timestamp = "2020-01-01 00:00:00+00:00";
            return b;
        };
        LibrarySpec spec;
        // The lower-case "de" makes byte order visible: 'Z' is 0x5A and 'd' is 0x64, so this sort
        // value comes after "Zimmer, Zed".
        spec.author_sorts["Ivy de la Cruz"] = "de la Cruz, Ivy";
        spec.books = {
            book("Dune", {"Zed Zimmer"}, "Cycle", 1.0, {"Fantasy", "Epic"}),     // 1
            book("alpha", {"Ann Archer", "Bo Bell"}, "Cycle", 2.5, {"fantasy"}), // 2
            book("Beta", {"Ann Archer"}, "arc", 1.0, {"art"}),                   // 3
            book("Gamma", {"Ivy de la Cruz"}, "Zeta", 1.0, {}),                  // 4
            book("Orphan", {}, "Lone", 1.0, {"Epic"}),                           // 5, no author link
            book("Omega", {"Zed Zimmer"}, std::nullopt, 1.0, {}),                // 6
            book("Delta", {"Zed Zimmer"}, "band", 1.0, {}),                      // 7
        };
        // Book 5 has no author whose name could begin its folder path, so the path is set by hand;
        // expected paths below repeat it.
        spec.books[4].path = "Orphan/Book (5)";
        // The SQL below runs before any call opens the library. It copies the links with their
        // ids, so the added link from book 2 to "arc" gets a higher id than its link to "Cycle".
        const auto lib = write_library(m_dir.path() / "lib", spec);
        // The application's schema allows one series per book; a library
        // edited by other tools may link a book to two. Book 2 joins "arc".
        exec_sql(lib / "metadata.db",
                 "CREATE TABLE bsl (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, series INTEGER NOT NULL);"
                 "INSERT INTO bsl SELECT id, book, series FROM books_series_link;"
                 "DROP TABLE books_series_link; ALTER TABLE bsl RENAME TO books_series_link;"
                 "INSERT INTO books_series_link (book, series) SELECT 2, id FROM series WHERE name = 'arc';");
        m_lib = lib.string();
        m_source = local_source(lib);
    }

    // Gives the whole answer, with either "ok" or "error" in it, for tests that expect a failure.
    json browse(const std::string& mode, bool descending = false, bool by_author = false)
    {
        return take_json(lorvane_browse(m_source.c_str(), mode.c_str(), descending, by_author));
    }

    // Gives the payload of an answer that must succeed. On an error it records the failure with
    // the answer's text and returns an empty array, because ASSERT macros cannot be used in a
    // function that returns a value.
    json ok(const std::string& mode, bool descending = false, bool by_author = false)
    {
        const json answer = browse(mode, descending, by_author);
        EXPECT_TRUE(answer.contains("ok")) << mode << ": " << answer.dump();
        return answer.value("ok", json::array());
    }

    TempDir m_dir;
    std::string m_lib;
    std::string m_source;
};

} // namespace

TEST_F(BrowseCalls, AuthorsInByteOrderWithCountsAndFirstBook)
{
    const json authors = ok("authors");
    // The order is by author sort, not by the name shown: "Archer, Ann", "Bell, Bo", "Zimmer,
    // Zed", "de la Cruz, Ivy". By name, Ivy would come before Zed.
    EXPECT_EQ(names(authors), (std::vector<std::string>{"Ann Archer", "Bo Bell", "Zed Zimmer", "Ivy de la Cruz"}));
    EXPECT_EQ(names(ok("authors", true)),
              (std::vector<std::string>{"Ivy de la Cruz", "Zed Zimmer", "Bo Bell", "Ann Archer"}));

    // First book by book sort, in byte order: "Beta" before "alpha".
    EXPECT_EQ(authors[0].dump(), R"({"book_count":2,"first_book_path":")" + m_lib
                                     + R"x(/Ann Archer/Beta (3)","id":2,"name":"Ann Archer","sort":"Archer, Ann"})x");
    EXPECT_EQ(authors[1].at("book_count"), 1); // the second author of a two-author book
    // Dune, Omega and Delta; Delta comes first by book sort.
    EXPECT_EQ(authors[2].at("book_count"), 3);
    EXPECT_EQ(authors[2].at("first_book_path"), m_lib + "/Zed Zimmer/Delta (7)");
}

TEST_F(BrowseCalls, SeriesOrders)
{
    const json series = ok("series");
    EXPECT_EQ(names(series), (std::vector<std::string>{"Cycle", "Lone", "Zeta", "arc", "band"}));
    EXPECT_EQ(names(ok("series", true)), (std::vector<std::string>{"band", "arc", "Zeta", "Lone", "Cycle"}));

    // By author: the series without any author first, authors ascending without
    // regard to case, and the direction reverses only series of one author.
    EXPECT_EQ(names(ok("series", false, true)), (std::vector<std::string>{"Lone", "arc", "Zeta", "band", "Cycle"}));
    // "band" and "Cycle" both belong to Zimmer, and only this pair swaps places against the
    // ascending answer. Ascending puts "band" first, so series names ignore case here too; in byte
    // order "Cycle" would lead.
    EXPECT_EQ(names(ok("series", true, true)), (std::vector<std::string>{"Lone", "arc", "Zeta", "Cycle", "band"}));

    // The author comes from the first book by series index, the path from the first by book sort.
    EXPECT_EQ(series[0].dump(), R"({"author":"Zimmer, Zed","book_count":2,"first_book_path":")" + m_lib
                                    + R"x(/Zed Zimmer/Dune (1)","id":1,"name":"Cycle"})x");
    // A series without an author gives null here, while the book row in the drill-down says
    // "Unknown".
    EXPECT_EQ(series[1].at("author"), nullptr);
    EXPECT_EQ(series[1].at("first_book_path"), m_lib + "/Orphan/Book (5)");
    EXPECT_EQ(series[3].at("book_count"), 2); // "arc" holds a book that also is in "Cycle"
    EXPECT_EQ(series[3].at("author"), "Archer, Ann");
    EXPECT_EQ(series[3].at("first_book_path"), m_lib + "/Ann Archer/Beta (3)");
}

TEST_F(BrowseCalls, Tags)
{
    const json tags = ok("tags");
    // "Fantasy" and "fantasy" differ in case alone and stay two tags, each with its own row.
    EXPECT_EQ(names(tags), (std::vector<std::string>{"Epic", "Fantasy", "art", "fantasy"}));
    EXPECT_EQ(names(ok("tags", true)), (std::vector<std::string>{"fantasy", "art", "Fantasy", "Epic"}));
    EXPECT_EQ(tags[0].dump(), R"({"book_count":2,"id":2,"name":"Epic"})");
}

TEST_F(BrowseCalls, AuthorDrillDown)
{
    const json authors = ok("authors");
    const std::string zimmer = "author_books:" + std::to_string(id_of(authors, "Zed Zimmer"));
    EXPECT_EQ(names(ok(zimmer), "title"), (std::vector<std::string>{"Delta", "Dune", "Omega"}));

    // Book sort in byte order; a two-author book is in the drill-down of each
    // author and names its first linked author in both.
    const json archer = ok("author_books:" + std::to_string(id_of(authors, "Ann Archer")));
    EXPECT_EQ(names(archer, "title"), (std::vector<std::string>{"Beta", "alpha"}));
    const json bell = ok("author_books:" + std::to_string(id_of(authors, "Bo Bell")));
    // Stops the test here if the row is missing, since the next lines index it.
    ASSERT_EQ(bell.size(), 1u);
    EXPECT_EQ(bell[0], archer[1]);
    // Book 2 also is in "arc", but the row names "Cycle" alone. The raw string needs its x
    // delimiter because the path's "(2)" is followed by a quote, which would end a plain raw
    // string.
    EXPECT_EQ(bell[0].dump(), R"({"author":"Ann Archer","author_sort":"Archer, Ann","cover_hash":"","id":2,"path":")"
                                  + m_lib
                                  + R"x(/Ann Archer/alpha (2)","root_folder":"","series":"Cycle","series_index":2.5,)x"
                                    R"("tags":["fantasy"],"timestamp":"2020-01-01 00:00:00+00:00","title":"alpha"})");

    // Neither drill-down has a descending form.
    EXPECT_EQ(ok(zimmer, true, true), ok(zimmer));
}

TEST_F(BrowseCalls, SeriesDrillDown)
{
    const json series = ok("series");
    const json cycle = ok("series_books:" + std::to_string(id_of(series, "Cycle")));
    EXPECT_EQ(names(cycle, "title"), (std::vector<std::string>{"Dune", "alpha"}));
    // Tags keep the order in which the book was given them; sorted, "Epic" would come first.
    EXPECT_EQ(cycle[0].at("tags"), (json{"Fantasy", "Epic"}));
    // Compared as text because the JSON library treats 1 and 1.0 as equal numbers; the dump shows
    // that a whole index still is written as a fraction.
    EXPECT_EQ(cycle[0].at("series_index").dump(), "1.0");

    // A book in two series is in both drill-downs, by series index.
    EXPECT_EQ(names(ok("series_books:" + std::to_string(id_of(series, "arc"))), "title"),
              (std::vector<std::string>{"Beta", "alpha"}));

    // A book without an author link.
    const json lone = ok("series_books:" + std::to_string(id_of(series, "Lone")));
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0].at("author"), "Unknown");
    EXPECT_EQ(lone[0].at("author_sort"), "");
    EXPECT_EQ(lone[0].at("path"), m_lib + "/Orphan/Book (5)");
}

TEST_F(BrowseCalls, DrillDownIds)
{
    const std::string ann = std::to_string(ok("authors")[0].at("id").get<std::int64_t>());
    // The literal ids below rely on this value, so the test stops if the fixture's numbering
    // changes.
    ASSERT_EQ(ann, "2");
    EXPECT_EQ(ok("author_books:+2").size(), 2u);
    EXPECT_EQ(ok("author_books:002").size(), 2u);
    // A well-formed id that matches no row is no error: the answer is an empty list. That holds
    // for negative ids down to the smallest 64-bit value.
    EXPECT_EQ(ok("author_books:-5"), json::array());
    EXPECT_EQ(ok("author_books:99"), json::array());
    EXPECT_EQ(ok("author_books:-9223372036854775808"), json::array());
    EXPECT_EQ(ok("series_books:+1").size(), 2u);

    // An id is an optional sign and decimal digits, with nothing before or after, and must fit a
    // signed 64-bit integer. 9223372036854775808 is one above the maximum and is refused, not
    // wrapped or clipped.
    for (const char* id : {"", "+", "-", " 2", "2 ", "2a", "0x2", "++2", "9223372036854775808", "1e3"}) {
        EXPECT_EQ(browse(std::string("author_books:") + id).dump(), R"({"error":"bad author id"})") << id;
        EXPECT_EQ(browse(std::string("series_books:") + id).dump(), R"({"error":"bad series id"})") << id;
    }
}

TEST_F(BrowseCalls, ModesAreExact)
{
    // The message repeats the mode unchanged, including the trailing space and the empty mode.
    // "author_books" without a colon and id is an unknown mode, not a bad id.
    for (const char* mode : {"Authors", "authors ", "", "author_books", "books"})
        EXPECT_EQ(browse(mode).at("error"), std::string("unknown browse mode: ") + mode) << mode;

    // The mode is judged after the library opened.
    TempDir missing;
    const std::string source = local_source(missing.path());
    // Both the library and the mode are wrong here, and the library's error is the one reported.
    // Only the start of the message is compared, because what follows depends on the folder.
    const std::string message = take_json(lorvane_browse(source.c_str(), "Authors", false, false)).at("error");
    EXPECT_EQ(message.rfind("Calibre database not found at ", 0), 0u) << message;

    EXPECT_EQ(take(lorvane_browse(m_source.c_str(), nullptr, false, false)), R"({"error":"null string argument"})");
    EXPECT_EQ(take(lorvane_browse(nullptr, "authors", false, false)), R"({"error":"null string argument"})");
    // The configuration is malformed as well, so this shows that null arguments are refused before
    // the JSON is parsed.
    EXPECT_EQ(take(lorvane_browse("{", nullptr, false, false)), R"({"error":"null string argument"})");
}

TEST_F(BrowseCalls, StrictColumnFailsTheDrillDown)
{
    // Book 7 is one of three by author 1. Its missing title fails the whole call; the two good
    // rows are not returned without it.
    exec_sql(std::filesystem::path(m_lib) / "metadata.db", "UPDATE books SET title = NULL WHERE id = 7");
    const std::string fresh = R"({"fresh":"1","local_dir":")" + m_lib + R"(","source":"local"})";
    const std::string message = take_json(lorvane_browse(fresh.c_str(), "author_books:1", false, false)).at("error");
    EXPECT_EQ(message.rfind("Calibre database unreadable: ", 0), 0u) << message;
}

// With the application's own schema, whose sort columns declare NOCASE, the
// same statements order without regard to case.
TEST(BrowseNocaseSchema, SortColumnsWithNocaseIgnoreCase)
{
    TempDir dir;
    LibrarySpec spec;
    spec.nocase_collations = true;
    spec.author_sorts["Ivy de la Cruz"] = "de la Cruz, Ivy";
    const std::pair<const char*, const char*> books[] = {{"Zed Zimmer", "Beta"},
                                                         {"Ivy de la Cruz", "alpha"},
                                                         {"Ann Archer", "Gamma"}};
    // The books are written in an order that differs from each expected list, so rows returned in
    // insertion order would not pass. Byte order would fail too, as it puts "alpha" after "Gamma".
    for (const auto& [author, name] : books) {
        BookSpec b;
        b.authors = {author};
        b.series = name;
        b.tags = {name};
        spec.books.push_back(b);
    }
    const std::string source = local_source(write_library(dir.path(), spec));
    // at("ok") throws on an error answer, so a failed call ends the test at once.
    auto browse = [&](const char* mode) {
        return take_json(lorvane_browse(source.c_str(), mode, false, false)).at("ok");
    };
    EXPECT_EQ(names(browse("authors")), (std::vector<std::string>{"Ann Archer", "Ivy de la Cruz", "Zed Zimmer"}));
    EXPECT_EQ(names(browse("series")), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
    EXPECT_EQ(names(browse("tags")), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
}
