#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// "kobo_index.txt" in the data folder: the device paths last listed, plus the
// books sent since, one per line. Not keyed by device.
std::filesystem::path device_index_file();

// Replaces the index with the paths. Written to a temporary file beside it
// and renamed over it, so a reader sees the old list or the new one. Failures
// are ignored: a missing index only means the device is listed again.
void save_device_index(const std::vector<std::string>& paths);

// The trimmed non-empty lines of the index; nothing when it is missing,
// unreadable or empty.
std::optional<std::vector<std::string>> load_device_index();

} // namespace lorvane
