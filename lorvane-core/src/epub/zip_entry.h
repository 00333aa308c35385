#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/bytes.h"

namespace lorvane {

// The largest entry read whole, by declared and by actual size. Covers and
// package documents are far smaller; this stops an archive that declares or
// inflates to a huge entry.
constexpr std::size_t max_zip_entry_size = 48 * 1024 * 1024;

// The uncompressed bytes of the entry with exactly that name, or nothing: no
// such file or entry, not a ZIP archive, an encrypted entry, a compression
// method the ZIP library cannot read, damaged data or a too large entry.
// Opens the archive anew on every call.
std::optional<Bytes> read_zip_entry(const std::filesystem::path& archive, const std::string& name);

} // namespace lorvane
