#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lorvane {

// The standard base64 text of the bytes (RFC 4648 alphabet, "=" padding) in
// lines of 76 characters, each followed by "\n", gathered into chunks: a
// chunk is closed once it holds `min_chunk` bytes or more; the last one holds
// what is left. Each chunk goes to the device as one command line.
std::vector<std::string> base64_chunks(std::span<const std::uint8_t> bytes, std::size_t min_chunk = 65536);

} // namespace lorvane
