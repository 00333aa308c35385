/*
 * Follows a book from title and author to a file on the device. match_device_books sorts the
 * device paths into strict matches (title and surname) and title-only ones; resolve_kobo_book
 * turns these into found, ambiguous or missing, and for a missing book adds the size of the
 * library's EPUB. The rest covers the parts around this: the EPUB lookup in the metadata database,
 * the saved list of device paths, and the JSON form of an outcome. The index tests use the real
 * index location under app_data_dir(), so they clear or rewrite the file themselves.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "db/metadata_db.h"
#include "kobo/book_text.h"
#include "kobo/device_book_path.h"
#include "kobo/device_index.h"
#include "kobo/epub_file_of_book.h"
#include "kobo/kobo_outcome.h"
#include "kobo/resolve_kobo_book.h"
#include "library_fixture.h"
#include "util/bytes.h"
#include "util/json_read.h"
#include "util/paths.h"

using namespace lorvane;
using namespace lorvane::fixtures;

namespace {

using Paths = std::vector<std::string>;

const std::string hobbit = "/mnt/onboard/Tolkien, J. R. R./The Hobbit - J. R. R. Tolkien.kepub.epub";

// Fills the context from one title and author so that its fields agree with each other. The folder
// of the predicted path uses the sort form and the file name the display form: "Jane Austen" and
// "Emma" give "/mnt/onboard/Austen, Jane/Emma - Jane Austen.kepub.epub". library_book is left
// unset, and the size test adds it.
MatchContext context_for(const Paths& device, const std::string& title, const std::string& author)
{
    MatchContext c;
    c.title = title;
    c.author = author;
    c.surname = author_surname(author);
    c.predicted = device_book_path(title, author_sort_form(author), std::string_view(author_display_form(author)));
    c.device_count = device.size();
    c.matches = match_device_books(device, title, author);
    return c;
}

std::string index_text()
{
    auto bytes = read_whole_file(device_index_file());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

} // namespace

TEST(MatchDeviceBooks, StrictByTitleWordsAndSurname)
{
    const Paths device = {
        "/mnt/onboard/Lee, Ann/Hobbit Farming - Ann Lee.kepub.epub",
        hobbit,
        "/mnt/onboard/Tolkien, J. R. R./The Silmarillion - J. R. R. Tolkien.epub",
    };
    // All three spellings lead to the surname "tolkien". The other two paths each fail one half of
    // the test: the first lacks the surname, the last lacks "hobbit".
    for (const std::string author : {"J. R. R. Tolkien", "Tolkien, J. R. R.", "  tolkien "}) {
        const auto m = match_device_books(device, "The Hobbit", author);
        EXPECT_EQ(m.strict, Paths{hobbit}) << author;
        EXPECT_TRUE(m.title_only.empty());
    }
    // Accents on either side fold to the same key.
    const Paths emile = {"/mnt/onboard/Zola, Emile/Therese Raquin - Emile Zola.kepub.epub"};
    EXPECT_EQ(match_device_books(emile, "Th\u00E9r\u00E8se Raquin", "\u00C9mile Zola").strict, emile);
    // "Ø" is not folded, so it does not meet "O".
    const Paths oystein = {"/mnt/onboard/Oystein/Book - Oystein.epub"};
    EXPECT_TRUE(match_device_books(oystein, "Book", "\u00D8ystein").strict.empty());
}

TEST(MatchDeviceBooks, TitleOnlyWhenTheAuthorIsNotFound)
{
    const Paths device = {"/mnt/onboard/a/Dune - F. Herbert.epub", "/mnt/onboard/b/Dune Messiah.epub",
                          "/mnt/onboard/c/Emma.epub"};
    const auto m = match_device_books(device, "Dune", "Nobody");
    EXPECT_TRUE(m.strict.empty());
    // "Dune Messiah" counts too, because the title's words need only occur in the path, not make
    // up the whole of it.
    EXPECT_EQ(m.title_only, (Paths{device[0], device[1]}));
    // Words that every path key holds.
    EXPECT_EQ(match_device_books(device, "epub onboard", "").strict, device);
    // A title of articles only matches on itself; an empty title matches everything.
    EXPECT_EQ(match_device_books({"/mnt/onboard/x/The.epub", "/mnt/onboard/y/Emma.epub"}, "The", "").strict,
              Paths{"/mnt/onboard/x/The.epub"});
    EXPECT_EQ(match_device_books(device, "", "Nobody").title_only, device);
}

TEST(ResolveKoboBook, AnswersFoundAmbiguousOrMissing)
{
    const Paths one = {hobbit};
    EXPECT_EQ(std::get<DeviceMatchFound>(resolve_kobo_book(context_for(one, "The Hobbit", "J. R. R. Tolkien"))).path,
              hobbit);

    Paths twelve;
    // Twelve paths pass the limit of ten listed in the message by two.
    for (int i = 0; i < 12; ++i)
        twelve.push_back("/mnt/onboard/Tolkien/The Hobbit " + std::to_string(i) + " - Tolkien.epub");
    const auto strict = std::get<DeviceMatchAmbiguous>(resolve_kobo_book(context_for(twelve, "The Hobbit", "Tolkien")));
    std::string lines;
    // Listed paths lose their "/mnt/onboard/" prefix. With ten of the twelve shown, the last line
    // reads "+2 more".
    for (int i = 0; i < 10; ++i)
        lines += "\n  Tolkien/The Hobbit " + std::to_string(i) + " - Tolkien.epub";
    EXPECT_EQ(strict.message, "12 matches for \"The Hobbit\" by Tolkien (strict) \u2014 ambiguous, not opening:" + lines
                                  + "\n  ... +2 more");

    const Paths two = {"/mnt/onboard/A/Dune.epub", "/mnt/onboard/B/Dune.kepub.epub"};
    const auto title_only =
        std::get<DeviceMatchAmbiguous>(resolve_kobo_book(context_for(two, "Dune", "Frank Herbert")));
    // "Herbert" is in neither path, so both match by title only. This message names the missing
    // surname and ends with a hint that the strict one does not have.
    EXPECT_EQ(title_only.message, "2 matches for \"Dune\" (title-only, author Herbert not found) \u2014 ambiguous, not "
                                  "opening:\n  A/Dune.epub\n  B/Dune.kepub.epub\nRefine title or check series prefix.");
    // One title-only match opens.
    EXPECT_EQ(std::get<DeviceMatchFound>(resolve_kobo_book(context_for({two[0]}, "Dune", "Frank Herbert"))).path,
              two[0]);

    const auto missing = std::get<DeviceMatchMissing>(resolve_kobo_book(context_for(two, "Emma", "Jane Austen")));
    // The message shows the predicted path without the mount folder, while the predicted member
    // below keeps it in full.
    EXPECT_EQ(missing.message,
              "No match for: \"Emma\" by Austen (predicted: Austen, Jane/Emma - Jane Austen.kepub.epub "
              "not found \u2192 strict 2 books, 0 matched)\nCheck Calibre Kobo template or re-sync "
              "Kobo.");
    EXPECT_EQ(missing.predicted, "/mnt/onboard/Austen, Jane/Emma - Jane Austen.kepub.epub");
    // -1 stands for an unknown size; this context has no library book to ask.
    EXPECT_EQ(missing.size_bytes, -1);
}

TEST(ResolveKoboBook, MissingCarriesTheLibraryEpubSize)
{
    TempDir dir;
    LibrarySpec spec;
    // The mixed-case "ePub" shows that the format is found whatever its letter case.
    spec.books.push_back({.title = "Emma", .authors = {"Jane Austen"}, .formats = {"PDF", "ePub"}});
    spec.books.push_back({.title = "Persuasion", .authors = {"Jane Austen"}, .formats = {"PDF"}});
    const auto folder = write_library(dir.path() / "lib", spec);
    // Setting the size by hand shows that the 4242 expected below is read from this row.
    exec_sql(folder / "metadata.db", "UPDATE data SET uncompressed_size = 4242 WHERE format = 'ePub'");

    auto size_of = [&](LibrarySource source, std::int64_t id) {
        // The only device path does not hold "emma", so each call ends as missing. Any other
        // answer would make std::get throw.
        auto c = context_for({"/mnt/onboard/x.epub"}, "Emma", "Jane Austen");
        c.library_book = LibraryBook{std::move(source), id};
        return std::get<DeviceMatchMissing>(resolve_kobo_book(c)).size_bytes;
    };
    EXPECT_EQ(size_of(LocalSource{folder.string()}, 1), 4242);
    EXPECT_EQ(size_of(LocalSource{folder.string()}, 2), -1);                   // no EPUB
    EXPECT_EQ(size_of(LocalSource{folder.string()}, 99), -1);                  // no such book
    EXPECT_EQ(size_of(LocalSource{(dir.path() / "nowhere").string()}, 1), -1); // no library

    // The surname stands in for the author; an empty one leaves the author.
    const auto c = context_for({}, "Emma", ",");
    EXPECT_NE(std::get<DeviceMatchMissing>(resolve_kobo_book(c)).message.find("\"Emma\" by , (predicted"),
              std::string::npos);
}

TEST(EpubFileOfBook, FirstEpubRowWithItsSize)
{
    TempDir dir;
    LibrarySpec spec;
    spec.books.push_back({.title = "Emma", .authors = {"Jane Austen"}, .formats = {"PDF", "EPUB"}});
    const auto folder = write_library(dir.path() / "lib", spec);
    // SQLite lets a column hold text even where numbers are expected, so a reader has to cope with
    // such a row.
    exec_sql(folder / "metadata.db", "UPDATE data SET uncompressed_size = 'big' WHERE format = 'EPUB'");
    // The database is opened from these bytes, so the UPDATE has to be done before the file is
    // read.
    auto bytes = read_whole_file(folder / "metadata.db");
    ASSERT_TRUE(bytes);
    auto db = open_metadata_db(*bytes);
    ASSERT_TRUE(db);
    const auto epub = epub_file_of_book(*db, 1, "Jane Austen/Emma (1)");
    ASSERT_TRUE(epub);
    // The format is stored as "EPUB", but the file name gets a lower-case extension.
    EXPECT_EQ(epub->path, "Jane Austen/Emma (1)/Emma - Jane Austen.epub");
    EXPECT_EQ(epub->size_bytes, 0); // a size that is not an integer reads as 0
    EXPECT_FALSE(epub_file_of_book(*db, 2, "x"));
}

TEST(DeviceIndex, SavesLinesAndLoadsTrimmedOnes)
{
    // An earlier test or run may have left an index; remove does not fail if there is none.
    std::filesystem::remove(device_index_file());
    EXPECT_FALSE(load_device_index());

    save_device_index({hobbit, "/mnt/onboard/b.epub"});
    EXPECT_EQ(index_text(), hobbit + "\n/mnt/onboard/b.epub\n");
    EXPECT_EQ(load_device_index(), (Paths{hobbit, "/mnt/onboard/b.epub"}));
    // Only the index itself is left in the folder: the temporary file was renamed.
    std::size_t files = 0;
    // Counts only names that start with "kobo_index", as other data may share the folder. A
    // temporary file named after the index would raise the count to 2.
    for (const auto& entry : std::filesystem::directory_iterator(app_data_dir()))
        files += entry.path().filename().string().starts_with("kobo_index") ? 1 : 0;
    EXPECT_EQ(files, 1u);

    // Blank lines are dropped and spaces, tabs and "\r" trimmed from the ends, while the space
    // inside "a b.epub" stays. A line need not begin with "/" to be accepted.
    std::ofstream(device_index_file()) << "\n  /mnt/onboard/a b.epub \r\n\n\tno-slash\n";
    EXPECT_EQ(load_device_index(), (Paths{"/mnt/onboard/a b.epub", "no-slash"}));
    // Only blank lines means no index at all, not an empty list.
    std::ofstream(device_index_file()) << " \n\n";
    EXPECT_FALSE(load_device_index());
}

TEST(KoboOutcome, WrittenWithSortedMembers)
{
    EXPECT_EQ(write_compact(outcome_to_json(KoboOpened{"/mnt/onboard/a.epub", "launched"})),
              R"({"output":"launched","path":"/mnt/onboard/a.epub","status":"opened"})");
    EXPECT_EQ(write_compact(outcome_to_json(KoboMissing{"m", "/p", -1})),
              R"({"message":"m","predicted":"/p","size_bytes":-1,"status":"missing"})");
    // 5000000000 does not fit in 32 bits, so the size must stay 64 bits wide all the way into the
    // JSON.
    EXPECT_EQ(write_compact(outcome_to_json(KoboMissing{"m", "/p", 5000000000})),
              R"({"message":"m","predicted":"/p","size_bytes":5000000000,"status":"missing"})");
    EXPECT_EQ(write_compact(outcome_to_json(KoboAmbiguous{"two"})), R"({"message":"two","status":"ambiguous"})");
    EXPECT_EQ(write_compact(outcome_to_json(KoboFailed{"no", -1})), R"({"code":-1,"message":"no","status":"failed"})");
}
