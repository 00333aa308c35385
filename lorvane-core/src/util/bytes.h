#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lorvane/result.h"

namespace lorvane {

// Raw file or picture bytes.
using Bytes = std::vector<std::uint8_t>;

// The whole file, or the operating system's error text when it cannot be
// opened or read.
Result<Bytes, std::string> read_whole_file(const std::filesystem::path& file);

} // namespace lorvane
