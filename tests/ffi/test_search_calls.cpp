/*
 * Runs the search call against a small library that is written to disk anew for each test, and
 * compares the rows or the error text it answers with. The fixture keeps the library's source
 * JSON, which goes with each request, and its helpers unwrap the "ok" envelope and shorten rows to
 * title and author. One test compares the rows without regard to order and another fixes the
 * order. The rest cover the exact form of a row, the sequence in which bad arguments are reported,
 * and a title that cannot be read.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using nlohmann::json;
using namespace lorvane::fixtures;

namespace {

// "title/author" of each row, in row order.
std::vector<std::string> hits(const json& rows)
{
    // A book with two authors has two rows, so Pair yields both "Pair/Ann Archer" and "Pair/Bo
    // Bell".
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.at("title").get<std::string>() + "/" + row.at("author").get<std::string>());
    return out;
}

// Works on a copy and keeps duplicates, so a row returned twice still fails a comparison of two
// sorted lists.
std::vector<std::string> sorted(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The fixture schema declares no collation; all titles start in upper case,
// so the book sort order is the same under either collation.
class SearchCalls : public ::testing::Test {
protected:
    // The books differ just enough that each criterion has rows to find and rows to leave out;
    // changing a field here can change the expected lists of several tests.
    void SetUp() override
    {
        auto book = [](const char* title, std::vector<std::string> authors, std::optional<std::string> pubdate) {
            BookSpec b;
            b.title = title;
            b.authors = std::move(authors);
            b.pubdate = std::move(pubdate);
            b.series_index = 1.0;
            return b;
        };
        LibrarySpec spec;
        // Only this sort form holds a comma, so the author search "guin, ur" proves that it is
        // searched as well as the name.
        spec.author_sorts["Ursula Le Guin"] = "Le Guin, Ursula";
        BookSpec wizard = book("Wizard", {"Ursula Le Guin"}, "1968-11-01 00:00:00+00:00");
        wizard.series = "Earthsea";
        wizard.tags = {"Fantasy", "Classic"};
        wizard.publisher = "Parnassus";
        wizard.comments = "<p>A school of wizards</p>";
        BookSpec tombs = book("Tombs", {"Ursula Le Guin"}, "1971-01-01 00:00:00+00:00");
        tombs.series = "Earthsea";
        tombs.series_index = 2.0;
        tombs.tags = {"Fantasy"};
        BookSpec pair = book("Pair", {"Ann Archer", "Bo Bell"}, "2010-05-01 00:00:00+00:00");
        pair.tags = {"SciFi", "Space", "Classic"};
        pair.publisher = "Tor";
        // Orphan carries the Fantasy tag but must stay out of the results, since a row needs an
        // author link.
        BookSpec orphan = book("Orphan", {}, "2012-01-01 00:00:00+00:00"); // no author link
        orphan.tags = {"Fantasy"};
        // Without a date, Nodate is listed when no year is asked for and drops out of every date
        // range.
        BookSpec nodate = book("Nodate", {"Bo Bell"}, std::nullopt);
        // The colon text is here for the query "Tag:fantasy": a capitalised keyword is not
        // recognised, so the whole query is matched as free text, ignoring case.
        nodate.comments = "see Tag:Fantasy notes";
        BookSpec later = book("Later", {"Cy Cole"}, "2011-02-03 00:00:00+00:00");
        // The position gives the id, so Wizard is book 1 and its folder ends in "(1)".
        spec.books = {wizard, tombs, pair, orphan, nodate, later};
        m_lib = write_library(m_dir.path() / "lib", spec).string();
        m_source = local_source(m_lib);
    }

    json search(const std::string& params) { return take_json(lorvane_search(m_source.c_str(), params.c_str())); }

    // Falls back to an empty array when the call fails, so the caller's comparison reports a
    // mismatch instead of throwing on a member that is not there.
    json ok(const json& params)
    {
        const json answer = search(params.dump());
        EXPECT_TRUE(answer.contains("ok")) << params.dump() << ": " << answer.dump();
        return answer.value("ok", json::array());
    }

    TempDir m_dir;
    std::string m_lib;
    std::string m_source;
};

} // namespace

TEST_F(SearchCalls, RowsInTheirJsonForm)
{
    // Compared as text because JSON equality would take 1 and 1.0 for the same number, and
    // series_index must stay a float. The second raw string needs the delimiter x, as its content
    // holds a parenthesis followed by a quote.
    EXPECT_EQ(
        search(R"({"query":"title:Wizard"})").dump(),
        R"({"ok":[{"author":"Ursula Le Guin","author_sort":"Le Guin, Ursula","cover_hash":"","id":1,"path":")" + m_lib
            + R"x(/Ursula Le Guin/Wizard (1)","series":"Earthsea","series_index":1.0,"tags":["Fantasy","Classic"],)x"
              R"("title":"Wizard"}]})");
}

TEST_F(SearchCalls, Criteria)
{
    // Six rows from six books: Pair counts twice and Orphan not at all.
    const std::vector<std::string> everyone = {"Later/Cy Cole", "Nodate/Bo Bell",       "Pair/Ann Archer",
                                               "Pair/Bo Bell",  "Tombs/Ursula Le Guin", "Wizard/Ursula Le Guin"};
    const std::vector<std::string> le_guin = {"Tombs/Ursula Le Guin", "Wizard/Ursula Le Guin"};
    const std::vector<std::string> pair = {"Pair/Ann Archer", "Pair/Bo Bell"};
    struct Case {
        json params;
        std::vector<std::string> expected; // compared as sets
    };
    // Years are compared as strings. With date_from "2010-01-01", Pair's "2010" is a shorter
    // prefix and so sorts before it and is dropped, while Later's "2011" sorts after it and stays.
    // In "W_zard" the underscore acts as a one-character wildcard, whereas the quote in the title
    // after it is plain text and matches nothing.
    const Case cases[] = {
        // No criterion: every book with an author link, once per author.
        {json::object(), everyone},
        {json::array({1}), everyone},
        {"text", everyone},
        // Keywords search one field; the value is trimmed.
        {{{"query", "tag:fantasy"}}, le_guin},
        {{{"query", "title:"}}, everyone},
        {{{"query", "author:"}}, everyone},
        {{{"query", "author:  le guin "}}, le_guin},
        {{{"query", "series:earth"}}, le_guin},
        {{{"query", "comments:school"}}, {"Wizard/Ursula Le Guin"}},
        {{{"query", "publisher:tor"}}, pair},
        // Anything else is free text over seven columns, colon and all.
        {{{"query", "Tag:fantasy"}}, {"Nodate/Bo Bell"}},
        {{{"query", "tag :fantasy"}}, {}},
        {{{"query", "wizards"}}, {"Wizard/Ursula Le Guin"}},
        {{{"query", "parnassus"}}, {"Wizard/Ursula Le Guin"}},
        {{{"query", "archer"}}, {"Pair/Ann Archer"}},
        {{{"query", "classic"}}, {"Pair/Ann Archer", "Pair/Bo Bell", "Wizard/Ursula Le Guin"}},
        {{{"query", "wizards "}}, {}}, // free text is not trimmed
        // Fields, each a substring; the author field is not trimmed.
        {{{"title", "a"}, {"author", "bell"}}, {"Nodate/Bo Bell", "Pair/Bo Bell"}},
        {{{"author", "le guin "}}, {}},
        {{{"author", "guin, ur"}}, le_guin},
        {{{"tag", "space"}}, pair},
        {{{"publisher", "PARN"}}, {"Wizard/Ursula Le Guin"}},
        {{{"title", "W_zard"}}, {"Wizard/Ursula Le Guin"}},
        {{{"title", "x' OR 1=1 --"}}, {}},
        // Years compare as text with the year of the publication date.
        {{{"date_from", "2010"}}, {"Later/Cy Cole", "Pair/Ann Archer", "Pair/Bo Bell"}},
        {{{"date_from", "2010-01-01"}}, {"Later/Cy Cole"}},
        {{{"date_to", "1968"}}, {"Wizard/Ursula Le Guin"}},
        {{{"date_from", "1969"}, {"date_to", "2010"}}, {"Pair/Ann Archer", "Pair/Bo Bell", "Tombs/Ursula Le Guin"}},
        // Every criterion at once: each value must reach its own placeholder.
        {{{"query", "comments:school"},
          {"title", "wiz"},
          {"author", "guin"},
          {"series", "earth"},
          {"tag", "classic"},
          {"publisher", "parn"},
          {"date_from", "1960"},
          {"date_to", "1970"}},
         {"Wizard/Ursula Le Guin"}},
        // Members of other types are unset.
        {{{"title", 5}, {"author", nullptr}}, everyone},
    };
    // Sorting both sides leaves row order to the Orders test, so the expected lists can be written
    // in any order.
    for (const auto& c : cases)
        EXPECT_EQ(sorted(hits(ok(c.params))), sorted(c.expected)) << c.params.dump();
}

TEST_F(SearchCalls, Orders)
{
    // Keeps the rows in the order they came, with Pair once per author.
    auto titles = [&](const json& params) {
        std::vector<std::string> out;
        for (const auto& row : ok(params))
            out.push_back(row.at("title"));
        return out;
    };
    EXPECT_EQ(titles(json::object()), (std::vector<std::string>{"Later", "Nodate", "Pair", "Pair", "Tombs", "Wizard"}));
    EXPECT_EQ(titles({{"sort_descending", true}}),
              (std::vector<std::string>{"Wizard", "Tombs", "Pair", "Pair", "Nodate", "Later"}));
    // Only a JSON true reverses.
    EXPECT_EQ(titles({{"sort_descending", "true"}}), titles(json::object()));
    EXPECT_EQ(titles({{"sort_descending", 1}}), titles(json::object()));

    // The series field orders by series name and index, both in the chosen direction.
    EXPECT_EQ(titles({{"series", "Earthsea"}}), (std::vector<std::string>{"Wizard", "Tombs"}));
    // By title alone, descending order would put Wizard first; Tombs leads because its index 2.0
    // is above 1.0.
    EXPECT_EQ(titles({{"series", "Earthsea"}, {"sort_descending", true}}),
              (std::vector<std::string>{"Tombs", "Wizard"}));
    // The series keyword of the query does not.
    EXPECT_EQ(titles({{"query", "series:Earthsea"}}), (std::vector<std::string>{"Tombs", "Wizard"}));
}

TEST_F(SearchCalls, Arguments)
{
    // The request is read before the library is opened.
    TempDir missing;
    // The folder is empty, so a call that opened the library first would report the missing
    // database instead of the bad request.
    const std::string nowhere = local_source(missing.path());
    const std::string message = take_json(lorvane_search(nowhere.c_str(), "{")).at("error");
    EXPECT_EQ(message.rfind("bad params json: ", 0), 0u) << message;
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;
    // The text before the digits is 13 characters long and 400 nines follow, so the last digit
    // stands at column 413. A number of 400 digits is beyond the range of a double.
    const std::string nines = R"({"date_from":)" + std::string(400, '9') + "}";
    EXPECT_EQ(take(lorvane_search(m_source.c_str(), nines.c_str())),
              R"({"error":"bad params json: number overflow at line 1, column 413"})");
    // The text ends inside the string, where the JSON library's own message would quote what it
    // read last. The answer must not repeat any of the request.
    const std::string secret = take_json(lorvane_search(m_source.c_str(), R"({"query":"hunter2)")).at("error");
    EXPECT_EQ(secret.find("hunter2"), std::string::npos) << secret;

    // Null is checked on both arguments before either is parsed: a malformed source with null
    // params still reports the null. When both are malformed, the source is reported first.
    EXPECT_EQ(take(lorvane_search(m_source.c_str(), nullptr)), R"({"error":"null string argument"})");
    EXPECT_EQ(take(lorvane_search(nullptr, "{}")), R"({"error":"null string argument"})");
    EXPECT_EQ(take(lorvane_search("{", nullptr)), R"({"error":"null string argument"})");
    EXPECT_EQ(take_json(lorvane_search("{", "{")).at("error").get<std::string>().rfind("bad config json: ", 0), 0u);

    const std::string not_found = take_json(lorvane_search(nowhere.c_str(), "{}")).at("error");
    EXPECT_EQ(not_found.rfind("Calibre database not found at ", 0), 0u) << not_found;
}

TEST_F(SearchCalls, StrictTitleFailsTheSearch)
{
    // The search has no criterion, so it reaches book 2, and one NULL title fails the whole answer
    // instead of dropping that row.
    exec_sql(std::filesystem::path(m_lib) / "metadata.db", "UPDATE books SET title = NULL WHERE id = 2");
    // "fresh" asks for the library to be read again, so a cached copy from before the update
    // cannot answer.
    const std::string fresh = R"({"fresh":"1","local_dir":")" + m_lib + R"(","source":"local"})";
    const std::string message = take_json(lorvane_search(fresh.c_str(), "{}")).at("error");
    EXPECT_EQ(message.rfind("Calibre database unreadable: ", 0), 0u) << message;
}
