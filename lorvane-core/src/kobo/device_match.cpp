/*
 * Finds the device files that may be a given book by comparing match keys of paths, title and
 * surname. A first pass asks for the title words and the surname. Only when it finds nothing does
 * a second pass accept the title words alone, so at most one of the two result lists is filled.
 * Results keep the order of the device paths.
 */
#include "kobo/device_match.h"

#include <algorithm>

#include "kobo/book_text.h"
#include "kobo/device_book_path.h"

namespace lorvane {

namespace {

constexpr std::size_t max_candidates = 10;

// Words are sought as plain substrings in no set order, so "art" is also found in "party".
bool contains_all(const std::string& key, const std::vector<std::string>& words)
{
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return key.find(word) != std::string::npos; });
}

} // namespace

DeviceMatches match_device_books(const std::vector<std::string>& device_paths, std::string_view title,
                                 std::string_view author)
{
    std::vector<std::string> words = significant_title_words(title);
    if (words.empty()) {
        // A title of articles only ("The") still matches on itself.
        if (std::string whole = match_key(title); !whole.empty())
            words.push_back(std::move(whole));
    }
    const std::string author_key = match_key(author_surname(author));

    // Keys are made once for both passes and share their index with device_paths. A key covers the
    // whole path without separators: "/mnt/onboard/Tolkien/Hobbit.epub" becomes
    // "mntonboardtolkienhobbitepub".
    std::vector<std::string> keys;
    keys.reserve(device_paths.size());
    for (const std::string& path : device_paths)
        keys.push_back(match_key(path));

    DeviceMatches matches;
    for (std::size_t i = 0; i < device_paths.size(); ++i) {
        // With no surname to compare, the title words alone make a strict match.
        if (contains_all(keys[i], words) && (author_key.empty() || keys[i].find(author_key) != std::string::npos))
            matches.strict.push_back(device_paths[i]);
    }
    if (!matches.strict.empty())
        return matches;
    for (std::size_t i = 0; i < device_paths.size(); ++i) {
        if (contains_all(keys[i], words))
            matches.title_only.push_back(device_paths[i]);
    }
    return matches;
}

std::string format_candidates(const std::vector<std::string>& paths)
{
    std::string out;
    const std::size_t shown = std::min(paths.size(), max_candidates);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            out += "\n";
        out += "  " + without_onboard_prefix(paths[i]);
    }
    // For 12 paths, ten are listed and the last line reads "... +2 more".
    if (paths.size() > max_candidates)
        out += "\n  ... +" + std::to_string(paths.size() - max_candidates) + " more";
    return out;
}

} // namespace lorvane
