/*
 * Converts records to Json values, splits joined tag texts, and translates between book paths and
 * full locations. Optional texts go through one helper, so an absent value still appears in its
 * object, as null. book_location combines a book's path with the LibrarySource it came from, and
 * parse_smb_url takes a share location apart again, with the library folder left as part of the
 * path. The functions share no state; each result depends on the arguments alone.
 */
#include "db/records.h"

#include <cmath>
#include <initializer_list>

#include "util/text.h"

namespace lorvane {

namespace {

// Joins texts with one allocation; a location is made for every row of a list.
std::string concat(std::initializer_list<std::string_view> parts)
{
    // The sizes are summed first so that the appends below fit into the reserved room. The parts
    // are views and have to stay valid until the return, which hands out a text of its own.
    std::size_t size = 0;
    for (auto part : parts)
        size += part.size();
    std::string text;
    text.reserve(size);
    for (auto part : parts)
        text.append(part);
    return text;
}

Json optional_text(const std::optional<std::string>& text)
{
    // Absent gives null, while a text that is present but empty stays an empty string.
    return text ? Json(*text) : Json(nullptr);
}

Json text_list(const std::vector<std::string>& texts)
{
    // Created as an array up front, so a record without tags gives [] and not null.
    Json array = Json::array();
    for (const auto& text : texts)
        array.push_back(text);
    return array;
}

} // namespace

Json series_index_json(float value)
{
    // Widening keeps the exact float value, so 0.1f comes out as 0.10000000149011612 and not 0.1.
    // JSON has no form for NaN or infinity, which is why those become null.
    const double widened = static_cast<double>(value);
    return std::isfinite(widened) ? Json(widened) : Json(nullptr);
}

Json to_json(const BookRow& row)
{
    // A member added here also needs its line in write_json, at its place in byte order, or the
    // two ways of writing the record give different texts.
    return Json{{"id", row.id},
                {"title", row.title},
                {"author", row.author},
                {"path", row.path},
                {"cover_hash", row.cover_hash},
                {"timestamp", row.timestamp},
                {"root_folder", row.root_folder},
                {"author_sort", row.author_sort},
                {"series", optional_text(row.series)},
                {"series_index", series_index_json(row.series_index)},
                {"tags", text_list(row.tags)}};
}

Json to_json(const AuthorRow& row)
{
    return Json{{"id", row.id},
                {"name", row.name},
                {"sort", row.sort},
                {"book_count", row.book_count},
                {"first_book_path", optional_text(row.first_book_path)}};
}

Json to_json(const SeriesRow& row)
{
    return Json{{"id", row.id},
                {"name", row.name},
                {"book_count", row.book_count},
                {"first_book_path", optional_text(row.first_book_path)},
                {"author", optional_text(row.author)}};
}

Json to_json(const TagRow& row)
{
    return Json{{"id", row.id}, {"name", row.name}, {"book_count", row.book_count}};
}

Json to_json(const ListRow& row)
{
    return Json{{"id", row.id},
                {"title", row.title},
                {"author", row.author},
                {"path", row.path},
                {"has_cover", row.has_cover},
                {"cover_hash", optional_text(row.cover_hash)},
                {"series", optional_text(row.series)},
                {"series_index", series_index_json(row.series_index)},
                {"tags", text_list(row.tags)}};
}

Json to_json(const BookDetail& row)
{
    // The tags are passed on as the one joined text, not through split_tags or text_list, so
    // readers get a string or null here.
    return Json{{"id", row.id},
                {"title", row.title},
                {"author", row.author},
                {"series", optional_text(row.series)},
                {"series_index", series_index_json(row.series_index)},
                {"comments", optional_text(row.comments)},
                {"tags", optional_text(row.tags)},
                {"publisher", optional_text(row.publisher)},
                {"isbn", optional_text(row.isbn)},
                {"pubdate", optional_text(row.pubdate)},
                {"timestamp", row.timestamp},
                {"author_sort", row.author_sort}};
}

Json to_json(const SearchRow& row)
{
    return Json{{"id", row.id},
                {"title", row.title},
                {"author", row.author},
                {"path", row.path},
                {"series", optional_text(row.series)},
                {"series_index", series_index_json(row.series_index)},
                {"tags", text_list(row.tags)},
                {"cover_hash", row.cover_hash},
                {"author_sort", row.author_sort}};
}

std::vector<std::string> split_tags(std::string_view joined)
{
    std::vector<std::string> tags;
    // Without this check the loop would take the whole empty text as its last piece and return one
    // empty tag.
    if (joined.empty())
        return tags;
    std::size_t start = 0;
    for (;;) {
        // For "a, b" the separator is found at 1, giving "a", and the search goes on at 3, giving
        // "b". A comma without a space does not split, so "a,b" stays one tag. After a trailing
        // separator start equals the length, which substr accepts, and the last piece is empty.
        const auto comma = joined.find(", ", start);
        if (comma == std::string_view::npos) {
            tags.emplace_back(joined.substr(start));
            return tags;
        }
        tags.emplace_back(joined.substr(start, comma - start));
        start = comma + 2;
    }
}

std::string book_location(const LibrarySource& source, std::string_view path)
{
    if (path.empty())
        return {};
    // A path that is already a full location is returned unchanged, before the source is looked
    // at.
    for (std::string_view prefix : {"smb://", "http://", "https://", "/"}) {
        if (starts_with(path, prefix))
            return std::string(path);
    }
    if (const auto* local = std::get_if<LocalSource>(&source)) {
        // Trimming moves the end of a view and leaves the source untouched: "/srv/books//" with
        // "a/b" gives "/srv/books/a/b".
        std::string_view dir = local->local_dir;
        while (!dir.empty() && dir.back() == '/')
            dir.remove_suffix(1);
        if (dir.empty())
            return std::string(path);
        return concat({dir, "/", path});
    }
    const auto& smb = std::get<SmbSource>(source);
    if (smb.remote_dir.empty())
        return concat({"smb://", smb.host, "/", smb.share, "/", path});
    return concat({"smb://", smb.host, "/", smb.share, "/", smb.remote_dir, "/", path});
}

std::optional<SmbUrl> parse_smb_url(std::string_view text)
{
    constexpr std::string_view scheme = "smb://";
    if (!starts_with(text, scheme))
        return std::nullopt;
    std::string_view rest = text.substr(scheme.size());
    const auto first = rest.find('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    SmbUrl url;
    url.host = std::string(rest.substr(0, first));
    rest = rest.substr(first + 1);
    const auto second = rest.find('/');
    url.share = std::string(rest.substr(0, second));
    url.path = second == std::string_view::npos ? std::string() : std::string(rest.substr(second + 1));
    return url;
}

} // namespace lorvane
