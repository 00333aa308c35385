/*
 * Writes records as JSON text directly through a JsonWriter and estimates beforehand how long that
 * text will be. For a record or a list, json_text in the header first reserves what json_size_hint
 * returns, then lets write_json append the members. The hints add raw text sizes to a fixed
 * allowance, so they steer the allocation and are no upper bound. The write_json overloads have to
 * stay in step with the to_json overloads of the same records, in member names, value kinds and
 * null cases.
 */
#include "db/record_writer.h"

namespace lorvane {

namespace {

// Member names, quotes, separators and numbers of the largest record, with
// room to spare; only the texts vary much.
constexpr std::size_t fixed_json_size = 256;

std::size_t text_size(const std::string& text)
{
    // Escapes are not counted: a quote or a line break inside the text takes two characters in
    // JSON but one here.
    return text.size();
}

std::size_t text_size(const std::optional<std::string>& text)
{
    // An absent text adds nothing, because the four characters of null fit into the fixed
    // allowance.
    return text ? text->size() : 0;
}

std::size_t text_size(const std::vector<std::string>& texts)
{
    // An entry costs its bytes plus two quotes and a comma: the texts a and bc give 4 + 5 = 9, one
    // more than needed, as the last entry has no comma. The brackets come out of the fixed
    // allowance.
    std::size_t size = 0;
    for (const auto& text : texts)
        size += text.size() + 3;
    return size;
}

// The text_size overloads have to stand above this template: for std types, argument-dependent
// lookup searches namespace std, so an overload declared further down would not be found. At least
// one text is required, since a fold over + does not compile for an empty pack.
template <typename... Texts>
std::size_t size_hint(const Texts&... texts)
{
    return fixed_json_size + (text_size(texts) + ...);
}

} // namespace

std::size_t json_size_hint(const BookRow& row)
{
    // A text member added to the record belongs in this sum too; id and series_index are covered
    // by the fixed allowance.
    return size_hint(row.title, row.author, row.path, row.cover_hash, row.timestamp, row.root_folder, row.author_sort,
                     row.series, row.tags);
}

std::size_t json_size_hint(const AuthorRow& row)
{
    return size_hint(row.name, row.sort, row.first_book_path);
}

std::size_t json_size_hint(const SeriesRow& row)
{
    return size_hint(row.name, row.first_book_path, row.author);
}

std::size_t json_size_hint(const TagRow& row)
{
    // A tag named "Fiction" gives 256 + 7 = 263.
    return size_hint(row.name);
}

std::size_t json_size_hint(const ListRow& row)
{
    return size_hint(row.title, row.author, row.path, row.cover_hash, row.series, row.tags);
}

std::size_t json_size_hint(const BookDetail& row)
{
    return size_hint(row.title, row.author, row.series, row.comments, row.tags, row.publisher, row.isbn, row.pubdate,
                     row.timestamp, row.author_sort);
}

std::size_t json_size_hint(const SearchRow& row)
{
    return size_hint(row.title, row.author, row.path, row.series, row.tags, row.cover_hash, row.author_sort);
}

// Members in ascending byte order of their names, as in every object the
// core writes; a name that starts another comes first ("author", "author_sort").

void write_json(JsonWriter& out, const BookRow& row)
{
    out.begin_object();
    out.key("author").string(row.author);
    out.key("author_sort").string(row.author_sort);
    out.key("cover_hash").string(row.cover_hash);
    out.key("id").integer(row.id);
    out.key("path").string(row.path);
    out.key("root_folder").string(row.root_folder);
    out.key("series").optional_string(row.series);
    // The text has to match series_index_json, which gives null for a value that is not finite.
    out.key("series_index").number(row.series_index); // widened to double
    out.key("tags").string_list(row.tags);
    out.key("timestamp").string(row.timestamp);
    out.key("title").string(row.title);
    out.end_object();
}

void write_json(JsonWriter& out, const AuthorRow& row)
{
    out.begin_object();
    out.key("book_count").unsigned_integer(row.book_count);
    out.key("first_book_path").optional_string(row.first_book_path);
    out.key("id").integer(row.id);
    out.key("name").string(row.name);
    out.key("sort").string(row.sort);
    out.end_object();
}

void write_json(JsonWriter& out, const SeriesRow& row)
{
    out.begin_object();
    out.key("author").optional_string(row.author);
    out.key("book_count").unsigned_integer(row.book_count);
    out.key("first_book_path").optional_string(row.first_book_path);
    out.key("id").integer(row.id);
    out.key("name").string(row.name);
    out.end_object();
}

void write_json(JsonWriter& out, const TagRow& row)
{
    out.begin_object();
    out.key("book_count").unsigned_integer(row.book_count);
    out.key("id").integer(row.id);
    out.key("name").string(row.name);
    out.end_object();
}

void write_json(JsonWriter& out, const ListRow& row)
{
    out.begin_object();
    out.key("author").string(row.author);
    // Optional here, unlike in BookRow and SearchRow, so a missing hash is written as null.
    out.key("cover_hash").optional_string(row.cover_hash);
    out.key("has_cover").boolean(row.has_cover);
    out.key("id").integer(row.id);
    out.key("path").string(row.path);
    out.key("series").optional_string(row.series);
    out.key("series_index").number(row.series_index); // widened to double
    out.key("tags").string_list(row.tags);
    out.key("title").string(row.title);
    out.end_object();
}

void write_json(JsonWriter& out, const BookDetail& row)
{
    out.begin_object();
    out.key("author").string(row.author);
    out.key("author_sort").string(row.author_sort);
    out.key("comments").optional_string(row.comments);
    out.key("id").integer(row.id);
    out.key("isbn").optional_string(row.isbn);
    // Stands before "publisher" because the names first differ at the fourth byte, where d sorts
    // before l.
    out.key("pubdate").optional_string(row.pubdate);
    out.key("publisher").optional_string(row.publisher);
    out.key("series").optional_string(row.series);
    out.key("series_index").number(row.series_index); // widened to double
    // One string holding the joined names, where the other book records write an array.
    out.key("tags").optional_string(row.tags);
    out.key("timestamp").string(row.timestamp);
    out.key("title").string(row.title);
    out.end_object();
}

void write_json(JsonWriter& out, const SearchRow& row)
{
    out.begin_object();
    out.key("author").string(row.author);
    out.key("author_sort").string(row.author_sort);
    out.key("cover_hash").string(row.cover_hash);
    out.key("id").integer(row.id);
    out.key("path").string(row.path);
    out.key("series").optional_string(row.series);
    out.key("series_index").number(row.series_index); // widened to double
    out.key("tags").string_list(row.tags);
    out.key("title").string(row.title);
    out.end_object();
}

} // namespace lorvane
