#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Text rules for finding library books among the device's file names. All
// texts are UTF-8; "white space" is the Unicode White_Space property.

// Latin-1 accented letters (and U+0153) to their plain ASCII letter; every
// other character passes unchanged.
std::string fold_accents(std::string_view text);

// Folded, ASCII letters lower-cased, and only Unicode letters and digits
// (Alphabetic or Numeric) kept.
std::string match_key(std::string_view text);

// The match keys of the title's words, without empty ones and "a", "an", "the".
std::vector<std::string> significant_title_words(std::string_view title);

// "Tolkien" of "Tolkien, J. R. R." and of "J. R. R. Tolkien".
std::string author_surname(std::string_view author);

// "Tolkien, J. R. R." of "J. R. R. Tolkien"; a text with a comma is kept.
std::string author_sort_form(std::string_view author);

// "J. R. R. Tolkien" of "Tolkien, J. R. R."; a text without a comma is kept.
std::string author_display_form(std::string_view author);

// "Hobbit, The" of "The Hobbit" (also "A" and "An").
std::string title_with_article_last(std::string_view title);

// One file-name component the way the device's library software writes it.
std::string sanitize_file_name(std::string_view text);

// The texts between runs of white space (no empty pieces).
std::vector<std::string> split_white_space(std::string_view text);

// Length of a UTF-8 text in UTF-16 code units and in Unicode scalar values.
std::size_t utf16_length(std::string_view text);
std::size_t scalar_count(std::string_view text);

// Every occurrence of `from` replaced by `to`, left to right, without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

} // namespace lorvane
