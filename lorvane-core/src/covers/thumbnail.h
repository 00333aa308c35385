#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "util/bytes.h"

namespace lorvane {

// The most pixels a picture may declare to be decoded: far beyond any book
// cover.
inline constexpr std::uint64_t max_picture_pixels = 100'000'000;

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The size of a picture's thumbnail for a box (all sides non-zero), or
// nothing when the picture already fits and is kept as it is. The first fit
// is computed in single precision and truncated, the second in double
// precision and rounded half away from zero; the thumbnails the program has
// always made depend on both steps.
std::optional<PixelSize> thumbnail_size(PixelSize picture, PixelSize box);

// A JPEG thumbnail (quality 75, baseline, Lanczos3, no metadata) of the
// picture fitting the box; a picture that already fits comes back byte for
// byte. Nothing for bytes that are not a picture this program decodes, a
// picture declaring more than `max_picture_pixels`, a zero box side or
// picture side, or a failed encoding. Alpha is dropped and deeper samples
// are scaled to 8 bits. Runs on the calling thread.
std::optional<Bytes> make_thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                    std::uint32_t max_height);

} // namespace lorvane
