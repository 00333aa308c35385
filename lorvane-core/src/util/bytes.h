#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lorvane {

// Raw file or picture bytes.
using Bytes = std::vector<std::uint8_t>;

// The whole file, or nothing when it cannot be opened or read.
std::optional<Bytes> read_whole_file(const std::filesystem::path& file);

} // namespace lorvane
