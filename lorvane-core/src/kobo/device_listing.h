#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kobo/device_shell.h"
#include "lorvane/result.h"

namespace lorvane {

// A listing that was not accepted.
struct ListingFailure {
    std::string message; // "Failed to list books on Kobo: {output}"
    std::int32_t code = 0;
};

// The device's EPUB files under /mnt/onboard (outside .kobo), in the order
// the device's `sort` gives. A listing that printed books is accepted even
// when its status is not 0; an accepted listing may be empty.
Result<std::vector<std::string>, ListingFailure> list_kobo_books(const DeviceShell& shell);

// The paths of an accepted listing's output: its trimmed lines that begin with "/".
std::vector<std::string> listing_paths(const std::string& output);

} // namespace lorvane
