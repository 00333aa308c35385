#include "util/json_writer.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace lorvane {

void JsonWriter::separate()
{
    if (m_need_comma)
        m_out += ',';
}

void JsonWriter::begin_object()
{
    separate();
    m_out += '{';
    m_need_comma = false;
}

void JsonWriter::end_object()
{
    m_out += '}';
    m_need_comma = true;
}

void JsonWriter::begin_array()
{
    separate();
    m_out += '[';
    m_need_comma = false;
}

void JsonWriter::end_array()
{
    m_out += ']';
    m_need_comma = true;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    separate();
    escaped(name);
    m_out += ':';
    m_need_comma = false;
    return *this;
}

void JsonWriter::string(std::string_view text)
{
    separate();
    // The readers repair every text they take in, so this is the rare path;
    // it keeps the output parseable whatever a caller hands in.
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
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
    m_need_comma = true;
}

void JsonWriter::unsigned_integer(std::uint64_t value)
{
    separate();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
    m_need_comma = true;
}

void JsonWriter::number(double value)
{
    if (!std::isfinite(value)) {
        null();
        return;
    }
    separate();
    // The JSON library's own shortest round-trip digits, so a number reads
    // the same here as in every other text the core writes.
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, static_cast<std::size_t>(end - buffer));
    m_need_comma = true;
}

void JsonWriter::boolean(bool value)
{
    separate();
    m_out += value ? "true" : "false";
    m_need_comma = true;
}

void JsonWriter::null()
{
    separate();
    m_out += "null";
    m_need_comma = true;
}

void JsonWriter::escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    m_out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        m_out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\b': m_out += "\\b"; break;
        case '\t': m_out += "\\t"; break;
        case '\n': m_out += "\\n"; break;
        case '\f': m_out += "\\f"; break;
        case '\r': m_out += "\\r"; break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            m_out.append(escape, sizeof escape);
        }
        }
    }
    m_out.append(text.data() + run, text.size() - run);
    m_out += '"';
}

} // namespace lorvane
