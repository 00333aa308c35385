#pragma once

#include <string>
#include <vector>

#include "db/records.h"
#include "util/json_writer.h"

namespace lorvane {

// The records written straight as JSON text, member for member the same text
// as write_compact(to_json(row)) gives, without building Json values first.
void write_json(JsonWriter& out, const BookRow& row);
void write_json(JsonWriter& out, const AuthorRow& row);
void write_json(JsonWriter& out, const SeriesRow& row);
void write_json(JsonWriter& out, const TagRow& row);
void write_json(JsonWriter& out, const ListRow& row);
void write_json(JsonWriter& out, const BookDetail& row);
void write_json(JsonWriter& out, const SearchRow& row);

// Roughly the length of a record's JSON text, so a list's text can be
// allocated once: its texts plus room for the names, numbers and punctuation.
std::size_t json_size_hint(const BookRow& row);
std::size_t json_size_hint(const AuthorRow& row);
std::size_t json_size_hint(const SeriesRow& row);
std::size_t json_size_hint(const TagRow& row);
std::size_t json_size_hint(const ListRow& row);
std::size_t json_size_hint(const BookDetail& row);
std::size_t json_size_hint(const SearchRow& row);

// A list of records as a JSON array, in list order.
template <typename Row>
void write_json(JsonWriter& out, const std::vector<Row>& rows)
{
    out.begin_array();
    for (const Row& row : rows)
        write_json(out, row);
    out.end_array();
}

template <typename Row>
std::size_t json_size_hint(const std::vector<Row>& rows)
{
    std::size_t size = 2;
    for (const Row& row : rows)
        size += json_size_hint(row) + 1;
    return size;
}

// A record or a list of records as JSON text.
template <typename Payload>
std::string json_text(const Payload& payload)
{
    JsonWriter out;
    out.reserve(json_size_hint(payload));
    write_json(out, payload);
    return std::string(out.text());
}

} // namespace lorvane
