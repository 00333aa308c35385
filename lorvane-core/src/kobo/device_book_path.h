#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Where the device's library software would have stored a book:
// "/mnt/onboard/{author sort}/{title, article last} - {author}.kepub.epub",
// each part made safe as a file name, the title shortened in its middle
// when the path would be too long.
std::string device_book_path(std::string_view title, std::string_view author_sort,
                             std::optional<std::string_view> author_display = std::nullopt);

// The path with every "/mnt/onboard/" removed, as messages show it.
std::string without_onboard_prefix(std::string_view path);

} // namespace lorvane
