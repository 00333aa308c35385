/*
 * Stateless helpers that cut, trim, lower, compare and parse text. Cutting and trimming work on
 * whole UTF-8 characters, with ICU deciding what is white space, while lowering and number parsing
 * look at ASCII only. Both trim functions take their bounds from unicode_trim_bounds and differ
 * only in copying or erasing.
 */
#include "util/text.h"

#include <charconv>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lorvane {

std::string truncate_chars(std::string_view text, std::size_t n)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) are not counted, so a cut falls where a character starts.
        // For "aéb" and n = 2, the b at index 3 is met with count 2, and the first 3 bytes are
        // returned.
        if ((b & 0xC0) != 0x80) {
            if (count == n)
                return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

namespace {

// Where the text without its white space at either end begins and ends.
std::pair<std::size_t, std::size_t> unicode_trim_bounds(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // A malformed sequence gives a negative c; it counts as text and ends the trimming.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            break;
        begin = next;
    }
    int32_t end = length;
    // For text that is all white space begin is already at length, so this loop is skipped and the
    // range is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            break;
        end = previous;
    }
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

} // namespace

std::string trim_unicode(std::string_view text)
{
    const auto [begin, end] = unicode_trim_bounds(text);
    return std::string(text.substr(begin, end - begin));
}

void trim_unicode_in_place(std::string& text)
{
    const auto [begin, end] = unicode_trim_bounds(text);
    // The tail goes first, because erasing the front would shift the end offset.
    text.erase(end);
    text.erase(0, begin);
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::int64_t> parse_int64(std::string_view text)
{
    // from_chars takes a "-" but no "+", so the sign is checked here and the
    // digits are checked before it sees them.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Only a plus is dropped: "+7" is read as "7", while "-7" keeps its sign. "+-7" was already
    // refused by the digit check.
    const std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value out of range, such as 9223372036854775808, sets the error and gives nothing.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

} // namespace lorvane
