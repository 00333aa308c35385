#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/library_source.h"
#include "lorvane/json.h"

namespace lorvane {

// A book inside an author's or a series' drill-down.
struct BookRow {
    std::int64_t id = 0;
    std::string title;
    std::string author;
    std::string path;
    std::string cover_hash;
    std::string timestamp;
    std::string root_folder;
    std::string author_sort;
    std::optional<std::string> series;
    float series_index = 0;
    std::vector<std::string> tags;
};

struct AuthorRow {
    std::int64_t id = 0;
    std::string name;
    std::string sort;
    std::uint64_t book_count = 0;
    std::optional<std::string> first_book_path;
};

struct SeriesRow {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t book_count = 0;
    std::optional<std::string> first_book_path;
    std::optional<std::string> author; // author sort text of the series' first book
};

struct TagRow {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t book_count = 0;
};

// A book of the main book list.
struct ListRow {
    std::int64_t id = 0;
    std::string title;
    std::string author; // the book's author sort text
    std::string path;
    bool has_cover = false;
    std::optional<std::string> cover_hash;
    std::optional<std::string> series;
    float series_index = 0;
    std::vector<std::string> tags;
};

struct BookDetail {
    std::int64_t id = 0;
    std::string title;
    std::string author;
    std::optional<std::string> series;
    float series_index = 0;
    std::optional<std::string> comments;
    std::optional<std::string> tags; // the names joined by ", "
    std::optional<std::string> publisher;
    std::optional<std::string> isbn;
    std::optional<std::string> pubdate;
    std::string timestamp;
    std::string author_sort;
};

// A book found by the advanced search.
struct SearchRow {
    std::int64_t id = 0;
    std::string title;
    std::string author;
    std::string path;
    std::optional<std::string> series;
    float series_index = 0;
    std::vector<std::string> tags;
    std::string cover_hash;
    std::string author_sort;
};

Json to_json(const BookRow& row);
Json to_json(const AuthorRow& row);
Json to_json(const SeriesRow& row);
Json to_json(const TagRow& row);
Json to_json(const ListRow& row);
Json to_json(const BookDetail& row);
Json to_json(const SearchRow& row);

template <typename Row>
Json to_json(const std::vector<Row>& rows)
{
    Json array = Json::array();
    for (const Row& row : rows)
        array.push_back(to_json(row));
    return array;
}

// The names of a joined tag text, split at every ", " (empty pieces kept).
std::vector<std::string> split_tags(std::string_view joined);

// A series index as JSON: widened to double, null when not finite.
Json series_index_json(float value);

// Where a book lives, as the GUI and the cover call see it.
std::string book_location(const LibrarySource& source, std::string_view path);

struct SmbUrl {
    std::string host;
    std::string share;
    std::string path;
};

// The inverse of the share form of book_location.
std::optional<SmbUrl> parse_smb_url(std::string_view text);

} // namespace lorvane
