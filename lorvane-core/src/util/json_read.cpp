#include "util/json_read.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace lorvane {

const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback)
{
    const Json* value = member(object, key);
    if (value && value->is_string())
        return value->get_ref<const std::string&>();
    return std::string(fallback);
}

bool bool_or(const Json& object, std::string_view key, bool fallback)
{
    const Json* value = member(object, key);
    if (value && value->is_boolean())
        return value->get<bool>();
    return fallback;
}

std::int64_t int64_or(const Json& object, std::string_view key, std::int64_t fallback)
{
    const Json* value = member(object, key);
    if (!value)
        return fallback;
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        // nlohmann keeps every non-negative integer as unsigned.
        auto u = value->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : fallback;
    }
    return fallback;
}

std::string write_compact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_parse_error(const nlohmann::json::parse_error& error)
{
    // nlohmann's message: "[json.exception.parse_error.N] parse error at line L, column C: WHAT"
    // where WHAT may end in "; last read: '<text>'". Keep WHAT up to that quote,
    // and the position.
    std::string message = error.what();
    std::string position;
    std::string what = message;
    if (auto at = message.find(" at line "); at != std::string::npos) {
        auto colon = message.find(": ", at);
        if (colon != std::string::npos) {
            position = message.substr(at + 4, colon - at - 4); // "line L, column C"
            what = message.substr(colon + 2);
        }
    } else if (auto colon = message.find("] "); colon != std::string::npos) {
        what = message.substr(colon + 2);
    }
    if (auto quoted = what.find("; last read"); quoted != std::string::npos)
        what.erase(quoted);
    if (position.empty())
        position = "byte " + std::to_string(error.byte);
    return what + " at " + position;
}

namespace {

constexpr int max_depth = 128;

// Position (line and column, from 1) of the first bracket that nests deeper
// than the limit, or nothing. Brackets inside strings do not count.
std::optional<std::pair<std::size_t, std::size_t>> too_deep(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t line = 1, column = 0;
    for (char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return std::make_pair(line, column);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

// Finds where the reader gave up on a value it cannot hold (a number
// beyond the double range): the DOM reader's exception has no position.
class FaultLocator : public nlohmann::json_sax<Json> {
public:
    std::size_t position = 0;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) override
    {
        position = at;
        return false;
    }
};

// "line L, column C" of the byte after `consumed` bytes of the text.
std::string line_and_column(std::string_view text, std::size_t consumed)
{
    const std::string_view read = text.substr(0, std::min(consumed, text.size()));
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const std::size_t line_start = read.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

Result<Json, std::string> parse_json(std::string_view text)
{
    if (auto at = too_deep(text))
        return fail("recursion limit exceeded at line " + std::to_string(at->first) + ", column "
                    + std::to_string(at->second));
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        return fail(describe_parse_error(error));
    } catch (const Json::out_of_range&) {
        // The only one the reader raises: a number it cannot hold. Its
        // message quotes the number, so it is described like the others.
        FaultLocator locator;
        Json::sax_parse(text, &locator);
        return fail("number overflow at " + line_and_column(text, locator.position));
    }
}

} // namespace lorvane
