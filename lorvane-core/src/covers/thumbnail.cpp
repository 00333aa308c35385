#include "covers/thumbnail.h"

#include <algorithm>
#include <cmath>

#include <vips/vips8>

#include "covers/vips_setup.h"

using vips::VImage;

namespace lorvane {

namespace {

std::uint32_t at_least_one(std::uint32_t value)
{
    return value == 0 ? 1 : value;
}

// Drops alpha and any other extra band: 3 colour bands, or 1 for grey.
VImage colour_bands(VImage image)
{
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    const int keep = image.bands() >= 3 ? 3 : 1;
    if (image.bands() > keep)
        image = image.extract_band(0, VImage::option()->set("n", keep));
    return image;
}

// 8 bits per sample, scaled rather than clamped: a plain cast would turn
// every 16-bit sample above 255 white.
VImage eight_bit(VImage image)
{
    switch (image.format()) {
    case VIPS_FORMAT_UCHAR:
        break;
    case VIPS_FORMAT_CHAR:
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
        image = image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
        break;
    default: // floating point: the colour conversion knows the value range
        image = image.colourspace(image.bands() == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB)
                    .cast(VIPS_FORMAT_UCHAR);
        break;
    }
    // The JPEG writer converts by the interpretation, so it must match the
    // samples now (a 16-bit label on 8-bit samples would be shifted again).
    return image.copy(VImage::option()->set("interpretation",
                                            image.bands() == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

// libvips refuses a Lanczos3 reduction of more than about 333 times in one
// go (the filter would need too many points).
constexpr double max_reduction_per_step = 300.0;

// Lanczos3 to exactly the target size: in one step as always, or, for a
// reduction beyond what one step takes, through intermediate sizes that each
// take at most that reduction.
VImage lanczos3_to(VImage image, PixelSize target)
{
    auto step_size = [](int current, std::uint32_t wanted) {
        return current / static_cast<double>(wanted) > max_reduction_per_step
                   ? static_cast<int>(std::ceil(current / max_reduction_per_step))
                   : current;
    };
    for (;;) {
        const int width = step_size(image.width(), target.width);
        const int height = step_size(image.height(), target.height);
        const bool last = width == image.width() && height == image.height();
        const double hscale = (last ? static_cast<double>(target.width) : width) / image.width();
        const double vscale = (last ? static_cast<double>(target.height) : height) / image.height();
        // No box pre-shrink (gap 0): the whole reduction is Lanczos3.
        image = image.resize(
            hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 0.0));
        if (last)
            return image;
    }
}

Bytes encode_jpeg(const VImage& image)
{
    VipsBlob* blob = image.jpegsave_buffer(VImage::option()->set("Q", 75)->set("interlace", false)->set("strip", true));
    std::size_t length = 0;
    const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &length));
    Bytes out(data, data + length);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

} // namespace

std::optional<PixelSize> thumbnail_size(PixelSize picture, PixelSize box)
{
    const float s = std::min(static_cast<float>(box.width) / static_cast<float>(picture.width),
                             static_cast<float>(box.height) / static_cast<float>(picture.height));
    if (s >= 1.0f)
        return std::nullopt;
    const float first_width = static_cast<float>(picture.width) * s;
    const float first_height = static_cast<float>(picture.height) * s;
    const std::uint32_t bw = at_least_one(static_cast<std::uint32_t>(first_width));
    const std::uint32_t bh = at_least_one(static_cast<std::uint32_t>(first_height));

    const double r = std::min(static_cast<double>(bw) / picture.width, static_cast<double>(bh) / picture.height);
    const auto width = static_cast<std::uint32_t>(std::lround(picture.width * r));
    const auto height = static_cast<std::uint32_t>(std::lround(picture.height * r));
    return PixelSize{at_least_one(width), at_least_one(height)};
}

std::optional<Bytes> make_thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                    std::uint32_t max_height)
{
    if (bytes.empty() || max_width == 0 || max_height == 0 || !ensure_vips())
        return std::nullopt;
    try {
        // The decoder reads `bytes` in place; every image below is gone
        // before this function returns, and the operation cache is off.
        const VImage picture = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                       VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (picture.width() <= 0 || picture.height() <= 0)
            return std::nullopt;
        // Only the header is read so far. A picture bomb (a few bytes that
        // declare billions of pixels) would take minutes and gigabytes.
        if (static_cast<std::uint64_t>(picture.width()) * static_cast<std::uint64_t>(picture.height())
            > max_picture_pixels)
            return std::nullopt;
        const PixelSize size{static_cast<std::uint32_t>(picture.width()), static_cast<std::uint32_t>(picture.height())};
        const auto target = thumbnail_size(size, {max_width, max_height});
        if (!target)
            return Bytes(bytes.begin(), bytes.end());

        const VImage scaled = lanczos3_to(colour_bands(picture), *target);
        if (scaled.width() != static_cast<int>(target->width) || scaled.height() != static_cast<int>(target->height))
            return std::nullopt;
        return encode_jpeg(eight_bit(scaled));
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

} // namespace lorvane
