/*
 * Encodes bytes as base64 lines and gathers whole lines into chunks, so a chunk never ends in the
 * middle of a line; empty input gives no chunks.
 */
#include "kobo/sync/base64_chunks.h"

namespace lorvane {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of 3, so only the last line of the data can need padding.
constexpr std::size_t bytes_per_line = 57; // 76 characters of base64

void append_line(std::string& out, std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indexes: "Man" becomes "TWFu".
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits and "=" fills the group: "Ma" gives "TWE=", "M" gives
        // "TQ==".
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    out += '\n';
}

} // namespace

std::vector<std::string> base64_chunks(std::span<const std::uint8_t> bytes, std::size_t min_chunk)
{
    std::vector<std::string> chunks;
    std::string chunk;
    for (std::size_t at = 0; at < bytes.size(); at += bytes_per_line) {
        if (chunk.empty())
            chunk.reserve(min_chunk + 77);
        append_line(chunk, bytes.subspan(at, std::min(bytes_per_line, bytes.size() - at)));
        // With 65536 and full lines of 77 bytes, a chunk closes after 852 lines, at 65604 bytes.
        if (chunk.size() >= min_chunk) {
            chunks.push_back(std::move(chunk));
            // A moved-from string has no promised content; clearing it makes the empty() tests
            // reliable.
            chunk.clear();
        }
    }
    if (!chunk.empty())
        chunks.push_back(std::move(chunk));
    return chunks;
}

} // namespace lorvane
