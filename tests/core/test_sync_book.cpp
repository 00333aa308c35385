/*
 * Checks base64 chunking, the reading of one book with its EPUB from a library, and the texts of
 * sync failures. Encoder output is compared with literal strings and also decoded again through
 * OpenSSL, so the round trip does not lean on the encoder itself. One byte generator supplies both
 * the large encoder inputs and the EPUB content. The book cases read a library written to a
 * temporary directory, whose later rows each lack something, and compare failures by kind.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "kobo/sync/base64_chunks.h"
#include "kobo/sync/book_to_send.h"
#include "library_fixture.h"

using namespace lorvane;
using namespace lorvane::fixtures;

namespace {

// Decodes line by line and joins the bytes. Each line must end in a line feed, the last one
// included, because the next line is looked for one past it.
std::vector<std::uint8_t> decode(const std::vector<std::string>& chunks)
{
    std::vector<std::uint8_t> out;
    for (const std::string& chunk : chunks) {
        std::size_t start = 0;
        while (start < chunk.size()) {
            const auto end = chunk.find('\n', start);
            const std::string line = chunk.substr(start, end - start);
            std::vector<std::uint8_t> block(line.size());
            const int n = EVP_DecodeBlock(block.data(), reinterpret_cast<const unsigned char*>(line.data()),
                                          static_cast<int>(line.size()));
            // EVP_DecodeBlock returns three bytes for every four characters and counts padding as
            // zero bytes. "Zg==" gives 3, and taking off its two '=' leaves the one real byte.
            const auto padding = static_cast<std::size_t>(std::count(line.begin(), line.end(), '='));
            out.insert(out.end(), block.begin(), block.begin() + (n - static_cast<int>(padding)));
            start = end + 1;
        }
    }
    return out;
}

// Repeatable bytes without a plain period of 256: the i / 251 term shifts the sequence, so byte 0
// is 0 while byte 256 is 1. Lost or swapped lines therefore show up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7919 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

TEST(Base64Chunks, StandardAlphabetWithPadding)
{
    auto text = [](std::string_view s) {
        const auto chunks = base64_chunks(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
        return chunks.empty() ? std::string("<none>") : chunks.front();
    };
    EXPECT_EQ(text(""), "<none>");
    EXPECT_EQ(text("f"), "Zg==\n");
    EXPECT_EQ(text("fo"), "Zm8=\n");
    EXPECT_EQ(text("foo"), "Zm9v\n");
    EXPECT_EQ(text("foob"), "Zm9vYg==\n");
    // These bits split into the values 62, 63, 62, 63, the two places where the standard and the
    // URL-safe alphabets differ.
    const std::uint8_t high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64_chunks(high).front(), "+/+/\n");
}

TEST(Base64Chunks, LinesOf76GatheredIntoChunksOf64KiB)
{
    const auto small = pattern(100);
    const auto one = base64_chunks(small);
    ASSERT_EQ(one.size(), 1u);
    // 57 bytes fill the first line of 76 characters; the other 43 need 15 groups of four, so 60.
    EXPECT_EQ(one[0].size(), 76u + 1 + 60 + 1); // two lines
    EXPECT_EQ(one[0][76], '\n');
    EXPECT_EQ(decode(one), small);

    const auto big = pattern(1000000);
    const auto chunks = base64_chunks(big);
    ASSERT_GT(chunks.size(), 1u);
    // The last chunk is left out, since it holds whatever remains and may be shorter.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        EXPECT_GE(chunks[i].size(), 65536u);
        // A chunk ends with the line that takes it to 64 KiB: 851 lines make 65527 bytes, still
        // too few, and 852 make 65604.
        EXPECT_LT(chunks[i].size(), 65536u + 77);
        EXPECT_EQ(chunks[i].size() % 77, 0u); // whole lines of 76 and a line feed
    }
    EXPECT_EQ(decode(chunks), big);
}

TEST(BookToSend, ReadsTheBookAndItsEpub)
{
    TempDir dir;
    const auto epub = pattern(5000);
    LibrarySpec spec;
    // The ids asked for below, 1 to 5, follow the order in which the books are added here.
    spec.books.push_back({.title = "The Hobbit",
                          .authors = {"J. R. R. Tolkien"},
                          .path = "Tolkien/Hobbit (1)",
                          .formats = {"PDF", "EPUB"},
                          .files = {{"The Hobbit - J. R. R. Tolkien.epub", epub}}});
    spec.books.push_back({.title = "Only PDF", .authors = {"Ann Lee"}, .formats = {"PDF"}});
    spec.books.push_back({.title = "Nobody's", .formats = {"EPUB"}});
    spec.books.push_back({.title = "Lost", .authors = {"Ann Lee"}, .formats = {"EPUB"}});
    // The file exists but has no bytes, which is reported apart from a missing file.
    spec.books.push_back({.title = "Blank",
                          .authors = {"Ann Lee"},
                          .path = "Lee/Blank",
                          .formats = {"EPUB"},
                          .files = {{"Blank - Ann Lee.epub", {}}}});
    const LibrarySource source = LocalSource{write_library(dir.path() / "lib", spec).string()};

    auto book = read_book_to_send(source, 1);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->title, "The Hobbit");
    EXPECT_EQ(book->author_sort, "Tolkien, J. R. R.");
    EXPECT_EQ(book->author_name, "J. R. R. Tolkien");
    EXPECT_EQ(book->epub, epub);

    using Kind = SyncFailure::Kind;
    // Success gives an empty optional, which equals no kind, so a book read by mistake fails the
    // comparison.
    auto kind_of = [](const LibrarySource& s, std::int64_t id) {
        auto r = read_book_to_send(s, id);
        return r ? std::optional<Kind>() : std::optional<Kind>(r.error().kind);
    };
    EXPECT_EQ(kind_of(source, 2), Kind::NoEpub); // a PDF only
    EXPECT_EQ(kind_of(source, 3), Kind::NoEpub); // no author
    EXPECT_EQ(kind_of(source, 4), Kind::NoEpub); // a row without its file
    EXPECT_EQ(kind_of(source, 5), Kind::EmptyEpub);
    EXPECT_EQ(kind_of(source, 9), Kind::NoEpub); // no such book
    EXPECT_EQ(kind_of(new_smb_source("127.0.0.9", "books", "", "u", "p", ""), 1), Kind::NoEpub);
}

TEST(SyncFailure, Messages)
{
    EXPECT_EQ(SyncFailure{SyncFailure::Kind::NoEpub}.message(),
              "No EPUB format in Calibre for this book \u2014 sync needs an EPUB.");
    EXPECT_EQ(SyncFailure{SyncFailure::Kind::StorageFull}.message(),
              "Kobo storage is full \u2014 free space and try again.");
    // At most 300 characters of the detail, counted as characters.
    std::string detail;
    for (int i = 0; i < 400; ++i)
        detail += "\u00E9";
    // Each character takes two bytes in UTF-8, so 300 of them are 600 bytes; a limit counted in
    // bytes would keep only 150.
    EXPECT_EQ(SyncFailure::other(detail).message(), "Sync failed: " + detail.substr(0, 600));
}
