/*
 * Checks the helpers around library records: where a book's folder lies for a local library or a
 * share, how an smb URL is taken apart, how a tag text is split, and the exact JSON text of the
 * records. The location cases build their sources with local and smb, so each depends only on the
 * folder given and the book's path.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "db/library_source.h"
#include "db/records.h"
#include "util/json_read.h"

using namespace lorvane;

namespace {

LibrarySource local(const std::string& dir)
{
    return LocalSource{dir};
}

LibrarySource smb(const std::string& remote_dir)
{
    return new_smb_source("nas", "Media", remote_dir, "u", "p", "");
}

} // namespace

TEST(BookLocation, LocalAndShareForms)
{
    struct Case {
        LibrarySource source;
        std::string path, expected;
    };
    const Case cases[] = {
        {local("/lib"), "Author/Title (12)", "/lib/Author/Title (12)"},
        {local("/lib///"), "A/B", "/lib/A/B"},
        {local("/"), "A/B", "A/B"},
        {local("/lib"), "", ""},
        {local("/lib"), "/abs/A", "/abs/A"},
        {local("/lib"), "smb://x/y/z", "smb://x/y/z"},
        {local("/lib"), "https://h/p", "https://h/p"},
        {local("/lib"), "SMB://x", "/lib/SMB://x"},
        {smb("Books"), "Author/Title (12)", "smb://nas/Media/Books/Author/Title (12)"},
        {smb("/"), "Author/Title (12)", "smb://nas/Media/Author/Title (12)"},
        {smb("/Books/"), "/abs", "/abs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(book_location(c.source, c.path), c.expected) << c.path;
}

TEST(SmbUrl, ParsesHostSharePath)
{
    auto full = parse_smb_url("smb://nas/books/Author/Title (3)/x.epub");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->host, "nas");
    EXPECT_EQ(full->share, "books");
    EXPECT_EQ(full->path, "Author/Title (3)/x.epub");

    auto bare = parse_smb_url("smb://nas/books");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path, "");

    // Host and share are both required; only the path may be missing.
    EXPECT_FALSE(parse_smb_url("smb://nas"));
    EXPECT_FALSE(parse_smb_url("file:///x/y"));
}

TEST(Tags, SplitKeepsEmptyPiecesAndDoesNotTrim)
{
    // The separator is a comma with one blank after it. "a,b,  c" therefore splits once, into
    // "a,b" and " c", while an empty text gives no pieces at all, not one empty piece.
    EXPECT_EQ(split_tags(""), std::vector<std::string>{});
    EXPECT_EQ(split_tags("Fantasy, Epic"), (std::vector<std::string>{"Fantasy", "Epic"}));
    EXPECT_EQ(split_tags("a, , b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_tags("a,b,  c"), (std::vector<std::string>{"a,b", " c"}));
}

TEST(RecordJson, MembersSortedAndSeriesIndexForm)
{
    ListRow row;
    row.id = 7;
    row.title = "T";
    row.author = "Lee, Ann";
    row.path = "/lib/p";
    row.has_cover = true;
    // The float is widened to a double before it is written, which is why 1.1f appears as
    // 1.100000023841858 below.
    row.series_index = 1.1f;
    row.tags = {"a"};
    EXPECT_EQ(write_compact(to_json(row)),
              R"({"author":"Lee, Ann","cover_hash":null,"has_cover":true,"id":7,"path":"/lib/p","series":null,)"
              R"("series_index":1.100000023841858,"tags":["a"],"title":"T"})");

    // A whole number keeps its ".0", so the member reads as a floating-point number; infinity
    // becomes null.
    EXPECT_EQ(write_compact(series_index_json(1.0f)), "1.0");
    EXPECT_EQ(write_compact(series_index_json(2.5f)), "2.5");
    EXPECT_EQ(write_compact(series_index_json(std::numeric_limits<float>::infinity())), "null");

    BookDetail detail;
    detail.id = -4;
    EXPECT_EQ(write_compact(to_json(detail)),
              R"({"author":"","author_sort":"","comments":null,"id":-4,"isbn":null,"pubdate":null,)"
              R"("publisher":null,"series":null,"series_index":0.0,"tags":null,"timestamp":"","title":""})");

    // The largest unsigned 64-bit count; passed through a signed integer it would come out as -1.
    AuthorRow author{1, "Ann Lee", "Lee, Ann", 18446744073709551615ull, std::nullopt};
    EXPECT_EQ(
        write_compact(to_json(author)),
        R"({"book_count":18446744073709551615,"first_book_path":null,"id":1,"name":"Ann Lee","sort":"Lee, Ann"})");
}
