/*
 * Finds a cover on disk, trying a cover.jpg beside the book before the picture inside an EPUB,
 * which means opening the book itself. A folder that cannot be listed counts as having no cover.
 */
#include "covers/local_cover.h"

#include <filesystem>

#include "covers/cover_cache.h"
#include "epub/epub_cover.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace lorvane {

namespace {

bool has_epub_extension(const fs::path& file)
{
    // Compared in lower case, so "Book.EPUB" counts too.
    return ascii_lower(file.extension().string()) == ".epub";
}

// The first EPUB in the folder, in the order the file system lists them,
// that yields a cover.
std::optional<Bytes> first_epub_cover(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return std::nullopt;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return std::nullopt;
        if (!has_epub_extension(it->path()))
            continue;
        if (auto cover = epub_cover(it->path()))
            return cover;
    }
    return std::nullopt;
}

} // namespace

std::optional<Bytes> local_cover(std::string_view location)
{
    const fs::path book(location);
    std::error_code error;
    const bool is_folder = fs::is_directory(book, error);

    // For /lib/A/book.epub the folder becomes /lib/A; a path that does not exist is treated like a
    // file.
    fs::path folder = book;
    if (!is_folder && !book.parent_path().empty())
        folder = book.parent_path();

    // An empty cover.jpg counts as missing, so the search goes on to the EPUB.
    if (auto cover = read_whole_file(folder / "cover.jpg", max_cover_file_size); cover && !cover->empty())
        return std::move(cover).value();

    if (is_folder)
        return first_epub_cover(book);
    if (has_epub_extension(book))
        return epub_cover(book);
    return std::nullopt;
}

} // namespace lorvane
