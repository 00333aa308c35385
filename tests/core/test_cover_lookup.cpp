/*
 * Covers the way from a book's location to its cover image: the cache file named by a hash of the
 * location, the cover path derived from a Calibre folder, the request for a network share, and
 * fetch_cover, which tries the cache before the share. The tests that touch the disk run in a
 * fixture that points XDG_DATA_HOME at a temporary folder, which is how the cache functions come
 * to work there without being passed a path. The path and request tests only compare values and
 * need no fixture.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "covers/cover_cache.h"
#include "covers/fetch_cover.h"
#include "covers/sha256.h"
#include "covers/share_cover.h"
#include "library_fixture.h"
#include "util/paths.h"

using namespace lorvane;

namespace {

Bytes bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Counts entries of any kind, without descending. directory_iterator throws when the folder does
// not exist, so the folder must have been made first.
std::size_t files_in(const std::filesystem::path& dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

SmbSource share_source(const std::string& host, const std::string& share)
{
    return new_smb_source(host, share, "Calibre Library", "reader", "secret", "WORKGROUP");
}

// Each test gets a fresh data folder, so cache files of earlier runs or
// tests do not show.
class CoverCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string before setenv runs, because the pointer from getenv may no longer
        // be valid once the variable changes.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
    }
    void TearDown() override
    {
        // An unset variable is not the same as an empty one, so an empty m_old leads to unsetenv
        // instead of setting "".
        if (m_old)
            setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    fixtures::TempDir m_data;
    std::optional<std::string> m_old;
};

using FetchCover = CoverCache;

} // namespace

TEST_F(CoverCache, FileNamedBySha256OfTheLocation)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const auto file = cover_cache_file("/books/Ann Lee/A Book (1)");
    EXPECT_EQ(file.parent_path(), app_data_dir() / "covers");
    // Asking for a file name is enough to create the folder; nothing has been stored yet.
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
    EXPECT_EQ(file.filename().string(), sha256_hex("/books/Ann Lee/A Book (1)") + ".jpg");
    // 64 hex digits and ".jpg" make 68 characters however long the location is. Used directly,
    // 5000 characters would exceed the usual file name limit.
    EXPECT_EQ(cover_cache_file(std::string(5000, 'x')).filename().string().size(), 68u);
    EXPECT_EQ(cover_cache_file("caf\xC3\xA9").filename().string(), sha256_hex("caf\xC3\xA9") + ".jpg");
}

TEST_F(CoverCache, WrittenOnceAndNeverOverwritten)
{
    const std::string location = "/nowhere/written-once";
    EXPECT_EQ(load_cached_cover(location), std::nullopt);
    const std::size_t before = files_in(covers_dir());

    store_cached_cover(location, bytes_of("first"));
    EXPECT_EQ(load_cached_cover(location), bytes_of("first"));
    store_cached_cover(location, bytes_of("second"));
    EXPECT_EQ(load_cached_cover(location), bytes_of("first"));
    // Two stores for one location add a single entry, so this also counts the refused second
    // write.
    EXPECT_EQ(files_in(covers_dir()), before + 1) << "no temporary file is left behind";

    // An empty file is a miss, and is not replaced either.
    const std::string empty = "/nowhere/empty";
    // Opening and closing the stream leaves a file of zero bytes.
    std::ofstream(cover_cache_file(empty)).close();
    EXPECT_EQ(load_cached_cover(empty), std::nullopt);
    store_cached_cover(empty, bytes_of("late"));
    EXPECT_EQ(std::filesystem::file_size(cover_cache_file(empty)), 0u);
}

TEST_F(CoverCache, FailuresAreIgnored)
{
    // covers_dir cannot be made: a file stands where it would go.
    const auto data = covers_dir().parent_path();
    // The covers_dir() call above has already made the folder, so there is something to move
    // aside.
    std::filesystem::rename(data / "covers", data / "covers.aside");
    std::ofstream(data / "covers") << "in the way";
    // Neither the store nor the load may throw here; an exception would fail the test before the
    // folder is put back.
    store_cached_cover("/nowhere/blocked", bytes_of("x"));
    EXPECT_EQ(load_cached_cover("/nowhere/blocked"), std::nullopt);
    // The file has to go first, since a directory cannot be renamed onto a regular file.
    std::filesystem::remove(data / "covers");
    std::filesystem::rename(data / "covers.aside", data / "covers");
}

TEST(CalibreCoverPath, BookFilesNameTheirFolder)
{
    struct Case {
        std::string location, expected;
    };
    // The last path part is dropped only if a "/" precedes it and it ends in .epub, .kepub or .pdf
    // in any letter case. "book.mobi" is therefore taken for a folder and keeps its place in the
    // result.
    const Case cases[] = {
        {"smb://s/b/Author/Title (3)", "smb://s/b/Author/Title (3)/cover.jpg"},
        {"smb://s/b/Author/Title (3)/book.epub", "smb://s/b/Author/Title (3)/cover.jpg"},
        {"smb://s/b/Author/Title (3)/BOOK.EPUB", "smb://s/b/Author/Title (3)/cover.jpg"},
        {"smb://s/b/A/T/book.kepub", "smb://s/b/A/T/cover.jpg"},
        {"smb://s/b/A/T/book.Pdf", "smb://s/b/A/T/cover.jpg"},
        {"smb://s/b/A/T/book.mobi", "smb://s/b/A/T/book.mobi/cover.jpg"},
        {"book.epub", "book.epub/cover.jpg"}, // no "/": the whole text
        {".pdf", ".pdf/cover.jpg"},
        {"", "/cover.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calibre_cover_path(c.location), c.expected) << c.location;
}

TEST(ShareCover, ReadsOnlyTheLibrarysOwnShare)
{
    const SmbSource source = share_source("server", "books");
    const auto request = share_cover_request(source, "smb://server/books/Author/Title (3)");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->share, "books");
    EXPECT_EQ(request->path, "Author/Title (3)/cover.jpg");
    EXPECT_EQ(request->login.host, "server");
    EXPECT_EQ(request->login.user, "reader");
    EXPECT_EQ(request->login.pass, "secret");
    EXPECT_EQ(request->login.domain, "WORKGROUP");

    EXPECT_EQ(share_cover_request(source, "smb://server/books/A/T/Book.EPUB")->path, "A/T/cover.jpg");

    const char* refused[] = {
        "smb://server/Books/Author/Title (3)", // share names compare exactly
        "smb://SERVER/books/Author/Title (3)",
        "smb://other/books/Author/Title (3)",
        "/local/Author/Title (3)",
        "smb://server",
    };
    for (const char* location : refused)
        EXPECT_FALSE(share_cover_request(source, location)) << location;
    EXPECT_FALSE(share_cover_request(share_source("server", "Books"), "smb://server/books/Author/Title (3)"));
}

TEST_F(FetchCover, CacheComesFirstAndShareFailuresGiveNothing)
{
    const LibrarySource source = share_source("server", "books");
    EXPECT_EQ(fetch_cover(source, ""), std::nullopt);
    // Has to stand before the cover_cache_file call below, which creates the folder itself.
    EXPECT_FALSE(std::filesystem::exists(m_data.path() / "com.morvel.Lorvane")) << "the cache was not touched";
    // The share cannot be read: no cover, nothing cached.
    const std::string location = "smb://server/books/Author/Title (3)";
    EXPECT_EQ(fetch_cover(source, location), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(cover_cache_file(location)));

    // The same call that just gave nothing now succeeds, which shows that the cache answers
    // without the share being readable.
    store_cached_cover(location, bytes_of("cached share cover"));
    EXPECT_EQ(fetch_cover(source, location), bytes_of("cached share cover"));
    // The cache is keyed by location alone, whatever the library.
    EXPECT_EQ(fetch_cover(LocalSource{"/elsewhere"}, location), bytes_of("cached share cover"));
}
