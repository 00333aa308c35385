/*
 * Asks lorvane_cover for the covers of books in temporary folders and compares the returned bytes,
 * or the properties of the decoded thumbnail. The lookup tries the cache, then a cover.jpg, then
 * EPUB files, and scales the result only when both width and height are non-zero. The empty buffer
 * stands for "no cover" and for a failed call alike. Covers found are cached under their location,
 * so a test that changes the files must use a new location or delete the cache file before asking
 * again.
 */
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "covers/cover_cache.h"
#include "covers/sha256.h"
#include "epub_fixture.h"
#include "ffi_test_support.h"
#include "image_fixture.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using namespace lorvane::fixtures;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Takes a returned buffer: copies it, frees it, and gives the copy. An empty
// buffer must be {NULL, 0} exactly.
std::optional<Bytes> take_bytes(lorvane_bytes buffer)
{
    // Either half being empty leads here, so a buffer with a pointer but no length, or a length
    // but no pointer, fails one of the two checks.
    if (!buffer.data || buffer.len == 0) {
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.len, 0u);
        return std::nullopt;
    }
    Bytes copy(buffer.data, buffer.data + buffer.len);
    // The copy is made first, because the buffer belongs to the library and its memory is gone
    // after this call.
    lorvane_free_bytes(buffer);
    return copy;
}

// The default size of 0 by 0 asks for the bytes as stored, without decoding.
std::optional<Bytes> cover(const std::string& source, const std::string& location, std::uint32_t width = 0,
                           std::uint32_t height = 0)
{
    return take_bytes(lorvane_cover(source.c_str(), location.c_str(), width, height));
}

// For covers whose bytes are plain text. That works because an unscaled cover is not checked to be
// a picture, and it lets a test see which file the answer came from.
std::optional<std::string> text_cover(const std::string& source, const std::string& location)
{
    auto bytes = cover(source, location);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

Bytes bytes_of_text(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Follows the library's layout, as in "Ann Lee/Book (1)". The book must have a title and at least
// one author, since both are read without a check.
std::string book_folder(const std::filesystem::path& library, const BookSpec& book, int id)
{
    return (library / (book.authors.front() + "/" + *book.title + " (" + std::to_string(id) + ")")).string();
}

// The names of a folder's entries in the order the file system lists them.
std::vector<std::string> listing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class CoverCalls : public ::testing::Test {
protected:
    // Writes a library with one book holding these files; gives its folder.
    std::string book_with(std::vector<std::pair<std::string, Bytes>> files)
    {
        // Title, author and library folder are fixed, so the book's folder is the same on each
        // call within a test; the tests call this once and then change the files themselves.
        BookSpec book;
        book.title = "Book";
        book.authors = {"Ann Lee"};
        book.files = std::move(files);
        LibrarySpec spec;
        spec.books = {book};
        write_library(m_dir.path() / "lib", spec);
        m_source = local_source(m_dir.path() / "lib");
        // The only book in the library gets id 1.
        return book_folder(m_dir.path() / "lib", book, 1);
    }

    TempDir m_dir;
    std::string m_source;
};

} // namespace

TEST_F(CoverCalls, CachedCoverOutlivesTheLibrary)
{
    const Bytes jpeg = make_picture(PictureKind::Jpeg, 150, 200);
    const std::string folder = book_with({{"cover.jpg", jpeg}});
    EXPECT_EQ(cover(m_source, folder), jpeg);

    // The file name is the SHA-256 of the location text in hex, and the size check below shows
    // that the cover is stored without re-encoding.
    const auto cache_file = lorvane::covers_dir() / (lorvane::sha256_hex(folder) + ".jpg");
    ASSERT_TRUE(std::filesystem::exists(cache_file));
    EXPECT_EQ(std::filesystem::file_size(cache_file), jpeg.size());

    // With the library gone, the answers below can come only from the cache.
    std::filesystem::remove_all(m_dir.path() / "lib");
    EXPECT_EQ(cover(m_source, folder), jpeg);
    EXPECT_EQ(cover(m_source, folder, 187, 240), jpeg) << "fits the box: the stored bytes";
    EXPECT_EQ(cover(local_source("/anything"), folder), jpeg) << "the cache is keyed by location";
}

TEST_F(CoverCalls, CoverJpgComesBeforeEpubFiles)
{
    // The EPUB files are given before and after cover.jpg, so neither the first nor the last file
    // written is the right answer.
    const std::string folder = book_with({{"a.epub", epub_bytes(epub_with_cover(bytes_of_text("epub a")))},
                                          {"cover.jpg", bytes_of_text("calibre cover")},
                                          {"b.epub", epub_bytes(epub_with_cover(bytes_of_text("epub b")))}});
    EXPECT_EQ(text_cover(m_source, folder), "calibre cover");
}

TEST_F(CoverCalls, FirstEpubWithACoverInListingOrder)
{
    // A readable EPUB whose manifest lists a page but no cover. The lookup must go on past it, as
    // it must past the file that is no zip.
    EpubSpec no_cover;
    no_cover.opf = opf_text("", R"(<item id="p1" href="page.xhtml"/>)");
    // Each cover text names its file. "two.EPUB" counts because the extension ignores case;
    // "five.txt" and "six.epub.bak" hold good covers but do not end in .epub.
    const std::string folder = book_with({{"one.epub", epub_bytes(epub_with_cover(bytes_of_text("one")))},
                                          {"two.EPUB", epub_bytes(epub_with_cover(bytes_of_text("two")))},
                                          {"three.epub", epub_bytes(no_cover)},
                                          {"four.epub", bytes_of_text("not a zip")},
                                          {"five.txt", epub_bytes(epub_with_cover(bytes_of_text("five")))},
                                          {"six.epub.bak", epub_bytes(epub_with_cover(bytes_of_text("six")))}});
    // Directory order depends on the file system, so the expected cover is worked out from the
    // listing: whichever of the two usable files comes first.
    std::string expected;
    for (const std::string& name : listing(folder)) {
        if (name == "one.epub" || name == "two.EPUB") {
            expected = name == "one.epub" ? "one" : "two";
            break;
        }
    }
    EXPECT_EQ(text_cover(m_source, folder), expected);
}

TEST_F(CoverCalls, LocationNamingAnEpubFile)
{
    const std::string folder = book_with(
        {{"book.epub", epub_bytes(epub_with_cover(bytes_of_text("inside")))}, {"other.pdf", bytes_of_text("%PDF")}});
    EXPECT_EQ(text_cover(m_source, folder + "/book.epub"), "inside");
    // A location that names a file is not widened to its folder: book.epub has a cover, but
    // neither the PDF nor the missing file may borrow it.
    EXPECT_EQ(text_cover(m_source, folder + "/other.pdf"), std::nullopt);
    EXPECT_EQ(text_cover(m_source, folder + "/missing.epub"), std::nullopt);

    // cover.jpg beside the file wins (a new location, so not yet cached).
    std::ofstream(folder + "/cover.jpg") << "beside";
    EXPECT_EQ(text_cover(m_source, folder + "/BOOK.epub"), "beside");
}

TEST_F(CoverCalls, NoCoverGivesTheEmptyBuffer)
{
    const std::string folder = book_with({{"notes.txt", bytes_of_text("x")}, {"cover.jpg", {}}});
    EXPECT_EQ(cover(m_source, folder), std::nullopt) << "an empty cover.jpg is no cover";
    // The parent folder's cover.jpg is tried for this location too, and it is the empty one.
    EXPECT_EQ(cover(m_source, folder + "/nothing-here"), std::nullopt);
    EXPECT_EQ(cover(m_source, ""), std::nullopt);
}

// A cover.jpg that is not a regular file, or too large, is no cover: the
// lookup goes on to the EPUB at once. A FIFO would block the opening forever,
// a device would be read until the memory runs out.
TEST_F(CoverCalls, OnlyRegularCoverFilesOfUsableSize)
{
    namespace fs = std::filesystem;
    const std::string folder = book_with({{"book.epub", epub_bytes(epub_with_cover(bytes_of_text("epub cover")))}});
    const fs::path cover_jpg = fs::path(folder) / "cover.jpg";
    // This FIFO lies outside the book folder, as the target for the link case below.
    ASSERT_EQ(::mkfifo((m_dir.path() / "pipe").c_str(), 0600), 0);

    const std::vector<std::pair<const char*, std::function<void()>>> shapes = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(cover_jpg.c_str(), 0600), 0); }},
        {"link to a FIFO", [&] { fs::create_symlink(m_dir.path() / "pipe", cover_jpg); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", cover_jpg); }},
        {"link to /dev/urandom", [&] { fs::create_symlink("/dev/urandom", cover_jpg); }},
        {"over the cover file limit (sparse)",
         [&] {
             // Creates an empty file, which resize_file then extends to one byte over the limit
             // without writing the data, so the test needs little disk space.
             std::ofstream(cover_jpg).close();
             fs::resize_file(cover_jpg, lorvane::max_cover_file_size + 1);
         }},
    };
    for (const auto& [name, make] : shapes) {
        // Removes the previous shape. For a link this deletes the link and not its target, and on
        // the first pass there is nothing to remove, which is no error.
        fs::remove(cover_jpg);
        make();
        // Each shape at a location of its own, so the cache never answers.
        const std::string location = folder + "/book.epub";
        EXPECT_EQ(text_cover(m_source, location), "epub cover") << name;
        // The location text is the same on each pass. Without this the EPUB cover cached by one
        // shape would answer for the next, and the new cover.jpg would not be looked at.
        fs::remove(lorvane::cover_cache_file(location));
    }

    // A FIFO named like an EPUB is skipped alike.
    fs::remove(cover_jpg);
    fs::remove(fs::path(folder) / "book.epub");
    ASSERT_EQ(::mkfifo((fs::path(folder) / "book.epub").c_str(), 0600), 0);
    EXPECT_EQ(cover(m_source, folder), std::nullopt);
}

TEST_F(CoverCalls, PictureBombInsideAnEpubGivesNoThumbnail)
{
    // The picture has 104,857,600 pixels but is one colour, so the file is small and its size
    // gives no hint of the memory needed to decode it.
    const Bytes bomb = make_black_png(10240, 10240);
    const std::string folder = book_with({{"book.epub", epub_bytes(epub_with_cover(bomb))}});
    EXPECT_EQ(cover(m_source, folder, 187, 240), std::nullopt);
    EXPECT_EQ(cover(m_source, folder), bomb) << "unscaled: the bytes as found, never decoded";
}

TEST_F(CoverCalls, ThumbnailsThroughTheBoundary)
{
    const std::string large = book_with({{"cover.jpg", make_picture(PictureKind::Jpeg, 1000, 1500)}});
    auto thumb = cover(m_source, large, 187, 240);
    ASSERT_TRUE(thumb);
    auto info = inspect_picture(*thumb);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->loader, "jpegload_buffer");
    // 1000 by 1500 must fit 187 by 240. The height allows a factor of 0.16 and the width 0.187;
    // the smaller one wins and gives 160 by 240.
    EXPECT_EQ(info->width, 160);
    EXPECT_EQ(info->height, 240);
    // The cache holds the cover as found, not the thumbnail.
    EXPECT_EQ(inspect_picture(*cover(m_source, large))->width, 1000);

    struct Case {
        const char* name;
        Bytes picture;
        int bands;
    };
    // Both cases store PNG data under the name cover.jpg, so the format has to be read from the
    // bytes. At 600 by 800 the factor is 0.3, giving 180 by 240.
    const Case cases[] = {
        {"png with alpha", make_picture(PictureKind::PngAlpha, 600, 800), 3},
        {"16-bit png", make_picture(PictureKind::Png16, 600, 800), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case is a new location, so the cache holds nothing for it.
        TempDir dir;
        std::ofstream(dir.path() / "cover.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.picture.data()), static_cast<std::streamsize>(c.picture.size()));
        thumb = cover(m_source, dir.path().string(), 187, 240);
        ASSERT_TRUE(thumb);
        info = inspect_picture(*thumb);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->loader, "jpegload_buffer");
        EXPECT_EQ(info->width, 180);
        EXPECT_EQ(info->height, 240);
        // JPEG has no alpha channel, so the four bands of the first picture become three.
        EXPECT_EQ(info->bands, c.bands);
        EXPECT_EQ(info->bits, 8);
        // Scaling turns a 16-bit sample of 32896 into 128, while clamping would make it 255 and
        // push the mean far up.
        EXPECT_LT(info->mean, 170.0) << "samples scaled, not clamped";
    }
}

TEST_F(CoverCalls, BytesThatAreNotAPicture)
{
    const std::string folder = book_with({{"cover.jpg", bytes_of_text("not a picture")}});
    EXPECT_EQ(cover(m_source, folder, 187, 240), std::nullopt);
    // A zero in either dimension turns scaling off, so bytes that cannot be decoded still come
    // back.
    EXPECT_EQ(cover(m_source, folder, 0, 240), bytes_of_text("not a picture"));
    EXPECT_EQ(cover(m_source, folder, 187, 0), bytes_of_text("not a picture"));
    EXPECT_EQ(cover(m_source, folder, 0, 0), bytes_of_text("not a picture"));

    // The raw bytes come back unscaled, however large.
    const Bytes large = make_picture(PictureKind::Png, 1000, 1500);
    TempDir other;
    std::ofstream(other.path() / "cover.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(large.data()), static_cast<std::streamsize>(large.size()));
    EXPECT_EQ(cover(m_source, other.path().string(), 0, 240), large);
}

TEST_F(CoverCalls, ConcurrentCallsScaleAlike)
{
    // As the GUI does: several pool threads fetch and scale at once.
    const Bytes picture = make_picture(PictureKind::Png, 900, 1300);
    // Each thread gets a folder of its own, so no call is answered by a cover another thread has
    // just cached.
    std::vector<std::unique_ptr<TempDir>> books;
    for (int i = 0; i < 6; ++i) {
        books.push_back(std::make_unique<TempDir>());
        std::ofstream(books.back()->path() / "cover.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    }
    const std::string source = local_source(m_dir.path());
    // Sized before the threads start, so nothing is reallocated and each thread writes to its own
    // element without a lock.
    std::vector<std::optional<Bytes>> results(books.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads already run; the
    // other variables outlive the joins below.
    for (std::size_t i = 0; i < books.size(); ++i)
        threads.emplace_back([&, i] { results[i] = cover(source, books[i]->path().string(), 187, 240); });
    for (auto& t : threads)
        t.join();
    // Needed before the comparison, because six empty results would also be equal to each other.
    ASSERT_TRUE(results[0]);
    for (const auto& result : results)
        EXPECT_EQ(result, results[0]);
}

TEST(CoverCallArguments, FailuresGiveTheEmptyBuffer)
{
    TempDir dir;
    std::ofstream(dir.path() / "cover.jpg") << "cover";
    const std::string folder = dir.path().string();
    const std::string source = local_source(dir.path());

    EXPECT_EQ(take_bytes(lorvane_cover(nullptr, folder.c_str(), 0, 0)), std::nullopt);
    EXPECT_EQ(take_bytes(lorvane_cover(source.c_str(), nullptr, 0, 0)), std::nullopt);
    EXPECT_EQ(cover("{", folder), std::nullopt);
    EXPECT_EQ(cover(R"({"source":"local","local_dir":""})", folder), std::nullopt);
    // Shows that the folder does hold a cover, so the empty answers above came from the arguments.
    // It comes after them because this call fills the cache.
    ASSERT_EQ(cover(source, folder), bytes_of_text("cover"));

    // A share library: the share is not read when the location is on another
    // share, and a failed read gives no cover.
    const std::string share = R"({"source":"smb","host":"server","share":"books","user":"u","pass":"p"})";
    EXPECT_EQ(cover(share, "smb://server/books/Author/Title (3)"), std::nullopt);
    EXPECT_EQ(cover(share, "smb://server/Books/Author/Title (3)"), std::nullopt);

    // Freeing the empty buffer is allowed, so a caller may free each answer without looking at it.
    lorvane_free_bytes(lorvane_bytes{nullptr, 0});
}
