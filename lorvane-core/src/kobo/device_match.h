#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The device paths that match a library book, in device-list order. The
// title-only list is filled only when there is no strict match.
struct DeviceMatches {
    std::vector<std::string> strict;
    std::vector<std::string> title_only;
};

// Matches by the title's significant words and the author's surname, each as
// a substring of the match key of the whole path.
DeviceMatches match_device_books(const std::vector<std::string>& device_paths, std::string_view title,
                                 std::string_view author);

// Up to 10 paths as "  {path}" lines without "/mnt/onboard/", then
// "  ... +{n} more" for the rest; no line feed at the end.
std::string format_candidates(const std::vector<std::string>& paths);

} // namespace lorvane
