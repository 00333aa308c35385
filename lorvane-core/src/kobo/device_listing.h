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

// An accepted listing.
struct DeviceListing {
    std::vector<std::string> paths;
    // The listing ended with status 0. One that did not (an unreadable
    // folder, or a time-out that may have cut its last line in half) is
    // used for this call but never saved as the index.
    bool complete = false;
};

// The device's EPUB files under /mnt/onboard (outside .kobo), in the order
// the device's `sort` gives. A listing that printed books is accepted even
// when its status is not 0; an accepted listing may be empty.
Result<DeviceListing, ListingFailure> list_kobo_books(const DeviceShell& shell);

// The paths of an accepted listing's output: its trimmed lines that begin with "/".
std::vector<std::string> listing_paths(const std::string& output);

} // namespace lorvane
