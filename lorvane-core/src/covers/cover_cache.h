#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/bytes.h"

namespace lorvane {

// The largest cover file read whole (a book folder's cover.jpg, a cache
// file), as large as the largest EPUB entry read: covers are far smaller, and
// a file linked to an endless device must not fill the memory.
inline constexpr std::uint64_t max_cover_file_size = 48 * 1024 * 1024;

// The core's cover cache: "covers" in the per-user data folder, created with
// its parents each time it is asked for (a failure shows later, when files
// cannot be read or written).
std::filesystem::path covers_dir();

// The cache file of a location: the SHA-256 of its UTF-8 text in hex, ".jpg".
// The file holds the cover as it was found, whatever its format.
std::filesystem::path cover_cache_file(std::string_view location);

// The cached bytes of a location; nothing when the file is missing,
// unreadable, empty or too large.
std::optional<Bytes> load_cached_cover(std::string_view location);

// Writes the cache file when there is none yet; never overwrites one and
// ignores every failure. Readers never see a partly written file.
void store_cached_cover(std::string_view location, const Bytes& bytes);

} // namespace lorvane
