/*
 * Builds the path under which a book is expected on the device from its title and author. Each
 * part is sanitized alone, then title and author are joined and sanitized again as one file name.
 * If the relative path is too long, characters are taken out of the middle of the title and the
 * path is put together anew. Folder and author are never shortened.
 */
#include "kobo/device_book_path.h"

#include <algorithm>

#include "kobo/book_text.h"
#include "util/text.h"

namespace lorvane {

namespace {

constexpr std::string_view onboard = "/mnt/onboard";
constexpr std::size_t longest_whole_relative_path = 172; // UTF-16 code units
constexpr std::size_t shortened_path_target = 185;       // UTF-16 code units
constexpr std::size_t shortest_cut = 10;                 // characters

std::string relative_path(const std::string& folder, const std::string& title_part, const std::string& author_part)
{
    // The folder and its slash stay outside the call, which would turn the slash into "_".
    return folder + "/" + sanitize_file_name(title_part + " - " + author_part + ".kepub.epub");
}

// The last n characters of a UTF-8 text.
std::string last_chars(std::string_view text, std::size_t n)
{
    const std::size_t total = scalar_count(text);
    const std::size_t skip = total > n ? total - n : 0;
    // The byte size of the skipped beginning is where the tail starts, so no character is cut in
    // two.
    return std::string(text.substr(truncate_chars(text, skip).size()));
}

} // namespace

std::string device_book_path(std::string_view title, std::string_view author_sort,
                             std::optional<std::string_view> author_display)
{
    const std::string folder = sanitize_file_name(author_sort);
    std::string title_part = sanitize_file_name(title_with_article_last(title));
    const std::string author_part =
        sanitize_file_name(author_display ? *author_display : author_display_form(author_sort));

    const std::string relative = relative_path(folder, title_part, author_part);
    const std::size_t length = utf16_length(relative);
    // The limits agree: 172 units plus the 13 of the prefix make 185.
    if (length <= longest_whole_relative_path)
        return std::string(onboard) + "/" + relative;

    // The length is counted with "/mnt/onboard/" (13 units) in front.
    const std::size_t excess = length + onboard.size() + 1 - shortened_path_target;
    // A relative length of 180 has an excess of 180 + 13 - 185 = 8, raised to 10; a length of 200
    // gives 28.
    const std::size_t cut = std::max(excess, shortest_cut);
    const std::size_t n = scalar_count(title_part);
    // A title no longer than the cut stays whole, so the path may remain over the target.
    if (n > cut) {
        // Halving one remaining character would give 0 and empty the title.
        if (n - cut == 1) {
            title_part = truncate_chars(title_part, 1);
        } else {
            // With 50 characters and a cut of 28, 22 remain: the first 11 and the last 11. An odd
            // remainder loses one more.
            const std::size_t half = (n - cut) / 2;
            title_part = truncate_chars(title_part, half) + last_chars(title_part, half);
        }
    }
    return std::string(onboard) + "/" + relative_path(folder, title_part, author_part);
}

std::string without_onboard_prefix(std::string_view path)
{
    return replace_all(path, "/mnt/onboard/", "");
}

} // namespace lorvane
