/*
 * Builds JSON text directly in one growing malloc buffer. A value or key first calls separate,
 * which writes a comma when m_need_comma is set; a finished value sets the flag, while an opening
 * bracket or a key clears it. One flag is enough for any nesting, because a closed container is
 * itself a finished value in the level around it. Nothing checks the order of calls, so the caller
 * must pair each begin with its end and write a key before each member's value.
 */
#include "util/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace lorvane {

JsonWriter::~JsonWriter()
{
    std::free(m_data);
}

void JsonWriter::reserve(std::size_t size)
{
    // One more for the NUL that release_c_string adds.
    if (size + 1 > m_capacity)
        grow(size + 1);
}

// Takes the largest of the need, twice the old capacity and 256, so many small appends cause few
// reallocations: a full buffer of 256 that needs 257 goes to 512.
void JsonWriter::grow(std::size_t needed)
{
    // realloc moves a large block by remapping its pages rather than copying it.
    const std::size_t capacity = std::max({needed, m_capacity * 2, std::size_t(256)});
    // Kept in a local first, because a failed realloc leaves the old block allocated and m_data
    // must still point to it for the destructor.
    auto* data = static_cast<char*>(std::realloc(m_data, capacity));
    if (!data)
        throw std::bad_alloc();
    m_data = data;
    m_capacity = capacity;
}

void JsonWriter::append(const char* bytes, std::size_t size)
{
    if (size == 0) // an empty view may have no data pointer at all
        return;
    // The extra byte keeps room for the final NUL.
    if (m_size + size + 1 > m_capacity)
        grow(m_size + size + 1);
    std::memcpy(m_data + m_size, bytes, size);
    m_size += size;
}

void JsonWriter::append(char c)
{
    if (m_size + 2 > m_capacity)
        grow(m_size + 2);
    m_data[m_size++] = c;
}

char* JsonWriter::release_c_string()
{
    // A writer that was never written to has no buffer; this allocates one, so the result is an
    // empty string and not null.
    reserve(m_size);
    m_data[m_size] = '\0';
    char* text = m_data;
    m_data = nullptr;
    m_size = m_capacity = 0;
    m_need_comma = false;
    return text;
}

// In {"a":1,"b":2} the brace clears the flag, so key a gets no comma; the key clears it again, so
// 1 follows the colon directly; 1 sets it, and key b writes the comma.
void JsonWriter::separate()
{
    if (m_need_comma)
        append(',');
}

void JsonWriter::begin_object()
{
    separate();
    append('{');
    m_need_comma = false;
}

void JsonWriter::end_object()
{
    append('}');
    m_need_comma = true;
}

void JsonWriter::begin_array()
{
    separate();
    append('[');
    m_need_comma = false;
}

void JsonWriter::end_array()
{
    append(']');
    m_need_comma = true;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    separate();
    // Names are escaped but not repaired as in string(), so they must already be valid UTF-8.
    escaped(name);
    append(':');
    m_need_comma = false;
    return *this;
}

void JsonWriter::string(std::string_view text)
{
    separate();
    // Texts read from the database are repaired already; repairing here as
    // well keeps the output parseable whatever a caller hands in.
    if (!is_valid_utf8(text))
        escaped(repair_utf8(text));
    else
        escaped(text);
    m_need_comma = true;
}

void JsonWriter::optional_string(const std::optional<std::string>& text)
{
    if (text)
        string(*text);
    else
        null();
}

void JsonWriter::string_list(const std::vector<std::string>& texts)
{
    begin_array();
    for (const auto& text : texts)
        string(text);
    end_array();
}

void JsonWriter::integer(std::int64_t value)
{
    separate();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room enough
    // and its error code is not needed.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    append(buffer, static_cast<std::size_t>(end - buffer));
    m_need_comma = true;
}

void JsonWriter::unsigned_integer(std::uint64_t value)
{
    separate();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    append(buffer, static_cast<std::size_t>(end - buffer));
    m_need_comma = true;
}

void JsonWriter::number(double value)
{
    // JSON has no form for NaN or infinity. null() calls separate itself, so this must come before
    // the call below, or a comma could be written twice.
    if (!std::isfinite(value)) {
        null();
        return;
    }
    separate();
    // The JSON library's own shortest round-trip digits, so a number reads
    // the same here as in every other text the core writes.
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    append(buffer, static_cast<std::size_t>(end - buffer));
    m_need_comma = true;
}

void JsonWriter::boolean(bool value)
{
    separate();
    append(value ? "true" : "false");
    m_need_comma = true;
}

void JsonWriter::null()
{
    separate();
    append("null");
    m_need_comma = true;
}

// Copies stretches of plain bytes in one go. For ab"c the loop stops at index 2, appends ab, moves
// run to 3 and writes the escaped quote; the append after the loop adds the c. Bytes from 0x80 up
// count as plain, which keeps UTF-8 unchanged.
void JsonWriter::escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    append('"');
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            append("\\\"");
            break;
        case '\\':
            append("\\\\");
            break;
        case '\b':
            append("\\b");
            break;
        case '\t':
            append("\\t");
            break;
        case '\n':
            append("\\n");
            break;
        case '\f':
            append("\\f");
            break;
        case '\r':
            append("\\r");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            append(escape, sizeof escape);
        }
        }
    }
    append(text.data() + run, text.size() - run);
    append('"');
}

} // namespace lorvane
