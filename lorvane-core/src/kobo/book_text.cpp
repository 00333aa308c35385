/*
 * Turns titles, author names and file names into forms that can be compared or stored on the
 * device. The functions that look at single characters decode UTF-8 through one shared loop and
 * write the results back as UTF-8. Accent folding comes first in both the match keys and the file
 * names, so that the later tests see plain letters. The title and author functions build on word
 * splitting, trimming and match keys. Nothing here keeps state between calls.
 */
#include "kobo/book_text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "util/text.h"

namespace lorvane {

namespace {

// Calls f with each code point of a UTF-8 text; an ill-formed sequence
// counts as U+FFFD (the boundary repairs texts before they get here).
template <typename F>
void for_each_code_point(std::string_view text, F&& f)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        f(c < 0 ? UChar32{0xFFFD} : c);
    }
}

void append_code_point(std::string& out, UChar32 c)
{
    // The unsafe macro checks neither range nor room. It relies on callers passing code points
    // that came from for_each_code_point or are ASCII replacements, which fit in this buffer.
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

bool is_white_space(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(UChar32 c)
{
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    // Numbers are not all alphabetic, so the three number categories are added: "7" is a decimal
    // digit and "½" an other number.
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// One character gives exactly one character, and the case is kept: "É" becomes "E" and "é" becomes
// "e". Characters outside these ranges, such as "Ø" or a separate combining accent, come back
// unchanged.
UChar32 folded(UChar32 c)
{
    if (c >= 0xC0 && c <= 0xC5)
        return 'A';
    if (c == 0xC7)
        return 'C';
    if (c >= 0xC8 && c <= 0xCB)
        return 'E';
    if (c >= 0xCC && c <= 0xCF)
        return 'I';
    if (c == 0xD1)
        return 'N';
    if (c >= 0xD2 && c <= 0xD6)
        return 'O';
    if (c >= 0xD9 && c <= 0xDC)
        return 'U';
    if (c >= 0xE0 && c <= 0xE5)
        return 'a';
    if (c == 0xE7)
        return 'c';
    if ((c >= 0xE8 && c <= 0xEB) || c == 0x153)
        return 'e';
    if (c >= 0xEC && c <= 0xEF)
        return 'i';
    if (c == 0xF1)
        return 'n';
    if (c >= 0xF2 && c <= 0xF6)
        return 'o';
    if (c >= 0xF9 && c <= 0xFC)
        return 'u';
    if (c == 0xFD || c == 0xFF)
        return 'y';
    return c;
}

// Control characters below U+0020 count as forbidden, tab and line feed among them. The apostrophe
// is not listed here; sanitize_file_name tests for it itself.
bool is_file_name_forbidden(UChar32 c)
{
    if (c < 0x20)
        return true;
    switch (c) {
    case '"':
    case '*':
    case '+':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return false;
    }
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

} // namespace

std::string fold_accents(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](UChar32 c) { append_code_point(out, folded(c)); });
    return out;
}

std::string match_key(std::string_view text)
{
    std::string out;
    for_each_code_point(text, [&](UChar32 c) {
        // Folding has to come before lower-casing, since it can yield a capital: "É" becomes "E"
        // and then "e". "Élan Vital!" thus ends as "elanvital". Capitals outside ASCII that
        // folding leaves alone keep their case.
        c = folded(c);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (is_alphanumeric(c))
            append_code_point(out, c);
    });
    return out;
}

std::vector<std::string> split_white_space(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for_each_code_point(text, [&](UChar32 c) {
        if (is_white_space(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            word.clear();
        } else {
            append_code_point(word, c);
        }
    });
    // The last word has no white space behind it to trigger the push in the loop.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::vector<std::string> significant_title_words(std::string_view title)
{
    std::vector<std::string> words;
    for (const std::string& word : split_white_space(title)) {
        std::string key = match_key(word);
        // The test is on the key, not on the word as written, so "THE" and "A." are dropped too,
        // and so is a lone "&", whose key is empty. "The Lord of the Rings" leaves "lord", "of"
        // and "rings".
        if (key.empty() || key == "a" || key == "an" || key == "the")
            continue;
        words.push_back(std::move(key));
    }
    return words;
}

// A comma decides: what stands before the first one is the surname, even when it has several
// words. Without a comma only the last word counts, so "van Gogh, Vincent" gives "van Gogh" but
// "Vincent van Gogh" gives "Gogh". Blank input gives an empty text.
std::string author_surname(std::string_view author)
{
    const std::string trimmed = trim_unicode(author);
    if (const auto comma = trimmed.find(','); comma != std::string::npos)
        return trim_unicode(std::string_view(trimmed).substr(0, comma));
    auto words = split_white_space(trimmed);
    return words.empty() ? std::string() : std::move(words.back());
}

std::string author_sort_form(std::string_view author)
{
    const std::string trimmed = trim_unicode(author);
    if (trimmed.find(',') != std::string::npos)
        return trimmed;
    const auto words = split_white_space(trimmed);
    // A single name has nothing to put behind a comma and is returned trimmed.
    if (words.size() < 2)
        return trimmed;
    std::string out = words.back() + ",";
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        out += " " + words[i];
    return out;
}

std::string author_display_form(std::string_view author)
{
    // Only the first comma splits the name; later ones stay in the part that moves to the front. A
    // name without a comma is returned untrimmed, unlike in author_sort_form.
    const auto comma = author.find(',');
    if (comma == std::string_view::npos)
        return std::string(author);
    return trim_unicode(author.substr(comma + 1)) + " " + trim_unicode(author.substr(0, comma));
}

std::string title_with_article_last(std::string_view title)
{
    const std::string trimmed = trim_unicode(title);
    struct Article {
        std::string_view prefix;
        std::string_view written;
    };
    // The blank in each prefix keeps "Another" from matching "An". The article is written in its
    // fixed case, so "the hobbit" becomes "hobbit, The". A title that is just "The" has lost any
    // blank to trimming and passes unchanged.
    for (const Article& article : {Article{"A ", "A"}, Article{"An ", "An"}, Article{"The ", "The"}}) {
        // The prefix is ASCII, so counting bytes past it counts characters too.
        if (starts_with_ascii_nocase(trimmed, article.prefix) && trimmed.size() > article.prefix.size()) {
            const std::string rest = trim_unicode(std::string_view(trimmed).substr(article.prefix.size()));
            return rest + ", " + std::string(article.written);
        }
    }
    return trimmed;
}

std::string sanitize_file_name(std::string_view text)
{
    // Steps 1 to 4: fold, replace unsafe characters, collapse and trim white space.
    std::string cleaned;
    bool pending_blank = false;
    for_each_code_point(text, [&](UChar32 c) {
        c = folded(c);
        // Done before the white space test, so a tab or line feed becomes "_" and not a blank.
        if (c == '\'' || is_file_name_forbidden(c))
            c = '_';
        if (is_white_space(c)) {
            // A blank is only noted here and written when another character follows, which
            // collapses runs and leaves none at either end.
            pending_blank = true;
            return;
        }
        if (pending_blank && !cleaned.empty())
            cleaned += ' ';
        pending_blank = false;
        append_code_point(cleaned, c);
    });

    // The last dot separates stem and extension. When it ends the text the extension is empty and
    // the dot is lost: "Tolkien, J. R. R." becomes "Tolkien, J. R. R".
    const auto dot = cleaned.rfind('.');
    std::string stem = dot == std::string::npos ? cleaned : cleaned.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : cleaned.substr(dot + 1);
    if (!stem.empty() && stem.find_first_not_of('.') == std::string::npos)
        stem = "_";
    // Only the stem can hold two dots in a row, as the extension begins after the last one:
    // "a..b.epub" becomes "a_b.epub".
    stem = replace_all(stem, "..", "_");

    std::string out = extension.empty() ? stem : stem + "." + extension;
    // Dropping a final dot can bare a blank: "abc ." leaves "abc ", which becomes "abc_".
    if (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.back() = '_';
    // A text whose only dot is its first character has an empty stem, so ".hidden" arrives here
    // whole and becomes "_hidden".
    if (!out.empty() && out.front() == '.')
        out.front() = '_';
    return out;
}

std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    // A code point above U+FFFF takes two units, a surrogate pair, and others take one.
    for_each_code_point(text, [&](UChar32 c) { units += static_cast<std::size_t>(U16_LENGTH(c)); });
    return units;
}

std::size_t scalar_count(std::string_view text)
{
    std::size_t count = 0;
    for_each_code_point(text, [&](UChar32) { ++count; });
    return count;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto found = text.find(from, start);
        // An empty `from` would be found at the same place forever, so the text is returned
        // unchanged.
        if (found == std::string_view::npos || from.empty()) {
            out.append(text.substr(start));
            return out;
        }
        out.append(text.substr(start, found - start));
        out.append(to);
        // The search goes on behind the match and never looks at inserted text: "..." with ".."
        // replaced by "_" gives "_.".
        start = found + from.size();
    }
}

} // namespace lorvane
