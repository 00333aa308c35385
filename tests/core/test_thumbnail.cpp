#include <gtest/gtest.h>

#include "covers/thumbnail.h"
#include "image_fixture.h"

using namespace lorvane;
using namespace lorvane::fixtures;

namespace {

const PixelSize box{187, 240};

// The first quantisation value of the first table (the DC step of luma),
// which is 8 for the standard tables at quality 75.
int first_quant_value(const Bytes& jpeg)
{
    for (std::size_t i = 2; i + 5 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB)
            return jpeg[i + 5];
    }
    return -1;
}

bool has_marker(const Bytes& jpeg, std::uint8_t marker)
{
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) // start of scan: headers end
            return false;
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return true;
    }
    return false;
}

} // namespace

TEST(ThumbnailSize, SingleThenDoublePrecisionFit)
{
    struct Case {
        PixelSize picture;
        std::optional<PixelSize> expected;
    };
    const Case cases[] = {
        {{1000, 1500}, PixelSize{160, 240}}, {{2000, 3000}, PixelSize{160, 240}},
        {{999, 1333}, PixelSize{179, 239}}, // first box 179 x 240, then refitted
        {{188, 240}, PixelSize{186, 238}},   {{400, 100}, PixelSize{184, 46}},
        {{333, 500}, PixelSize{159, 239}},   {{1200, 1600}, PixelSize{180, 240}},
        {{935, 1200}, PixelSize{187, 240}},  {{10000, 1}, PixelSize{187, 1}}, // never below 1
        {{3, 1000}, PixelSize{1, 240}},      {{150, 200}, std::nullopt},      // fits: kept as it is
        {{187, 240}, std::nullopt},          {{1, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = thumbnail_size(c.picture, box);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.picture.width << "x" << c.picture.height;
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.picture.width << "x" << c.picture.height << " gave " << got->width << "x"
                                         << got->height;
        }
    }
}

TEST(MakeThumbnail, ScalesEveryDecodedFormatToAnOpaqueEightBitJpeg)
{
    struct Case {
        PictureKind kind;
        const char* name;
        int bands;
    };
    const Case cases[] = {
        {PictureKind::Jpeg, "jpeg", 3},        {PictureKind::CmykJpeg, "cmyk jpeg", 3},
        {PictureKind::Png, "png", 3},          {PictureKind::PngAlpha, "png with alpha", 3},
        {PictureKind::Png16, "16-bit png", 3}, {PictureKind::PngGrey16, "16-bit grey png", 1},
        {PictureKind::Gif, "gif", 3},          {PictureKind::Webp, "webp", 3},
        {PictureKind::Tiff, "tiff", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto thumb = make_thumbnail(make_picture(c.kind, 999, 1333), box.width, box.height);
        ASSERT_TRUE(thumb);
        const auto info = inspect_picture(*thumb);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->loader, "jpegload_buffer");
        EXPECT_EQ(info->width, 179);
        EXPECT_EQ(info->height, 239);
        EXPECT_EQ(info->bands, c.bands);
        EXPECT_EQ(info->bits, 8);
        // The gradient's mean is near 128 (a plain cast of 16-bit samples
        // would give white; a lost CMYK conversion, its inverse is fine too).
        EXPECT_GT(info->mean, 90.0);
        EXPECT_LT(info->mean, 170.0);
        EXPECT_EQ(first_quant_value(*thumb), 8) << "quality 75";
        EXPECT_TRUE(has_marker(*thumb, 0xC0)) << "baseline";
        EXPECT_FALSE(has_marker(*thumb, 0xC2)) << "not progressive";
        EXPECT_FALSE(has_marker(*thumb, 0xE1)) << "no EXIF or XMP";
        EXPECT_FALSE(has_marker(*thumb, 0xE2)) << "no ICC profile";
    }
}

TEST(MakeThumbnail, OutputSizeFollowsTheComputedFit)
{
    const PixelSize pictures[] = {{1000, 1500}, {188, 240}, {400, 100}, {333, 500}, {3000, 7}, {5, 900}, {1201, 1601}};
    for (const auto& p : pictures) {
        const auto thumb =
            make_thumbnail(make_picture(PictureKind::Png, static_cast<int>(p.width), static_cast<int>(p.height)),
                           box.width, box.height);
        ASSERT_TRUE(thumb) << p.width << "x" << p.height;
        const auto info = inspect_picture(*thumb);
        const auto expected = thumbnail_size(p, box);
        ASSERT_TRUE(info && expected);
        EXPECT_EQ(PixelSize(static_cast<std::uint32_t>(info->width), static_cast<std::uint32_t>(info->height)),
                  *expected)
            << p.width << "x" << p.height;
    }
}

// Reductions beyond what the image library takes in one step still give the
// thumbnail of the computed size, down to the smallest box.
TEST(MakeThumbnail, LargeReductionsGoInSteps)
{
    const struct {
        PixelSize picture;
        PixelSize box;
    } cases[] = {
        {{65535, 1}, box},        {{1000, 1500}, {2, 2}}, {{1000, 1500}, {1, 1}},
        {{1, 20000}, {187, 240}}, {{100000, 1}, {1, 1}}, // three steps on one side
    };
    for (const auto& c : cases) {
        const auto thumb = make_thumbnail(
            make_picture(PictureKind::Png, static_cast<int>(c.picture.width), static_cast<int>(c.picture.height)),
            c.box.width, c.box.height);
        ASSERT_TRUE(thumb) << c.picture.width << "x" << c.picture.height << " into " << c.box.width << "x"
                           << c.box.height;
        const auto info = inspect_picture(*thumb);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->loader, "jpegload_buffer");
        EXPECT_EQ(PixelSize(static_cast<std::uint32_t>(info->width), static_cast<std::uint32_t>(info->height)),
                  thumbnail_size(c.picture, c.box))
            << c.picture.width << "x" << c.picture.height;
        // The gradient's blue stays at 128: no step lost the picture.
        EXPECT_NEAR(info->mean, 128, 70);
    }
}

// Pictures that declare more pixels than any cover has are refused from
// their header, before a pixel is decoded.
TEST(MakeThumbnail, PictureBombsAreRefusedByTheirHeader)
{
    const struct {
        const char* name;
        Bytes bytes;
    } bombs[] = {
        {"JPEG declaring 10240x10240", make_declared_jpeg(10240, 10240)},
        {"WebP declaring 10240x10240", make_declared_webp(10240, 10240)},
        {"one-bit PNG of 10240x10240", make_black_png(10240, 10240)},
        {"JPEG declaring 100000001 pixels", make_declared_jpeg(10000, 10001) /* one row over */},
    };
    for (const auto& bomb : bombs)
        EXPECT_FALSE(make_thumbnail(bomb.bytes, box.width, box.height)) << bomb.name;
}

TEST(MakeThumbnail, APictureThatFitsComesBackByteForByte)
{
    for (PictureKind kind : {PictureKind::Jpeg, PictureKind::PngAlpha, PictureKind::Png16}) {
        const Bytes small = make_picture(kind, 150, 200);
        EXPECT_EQ(make_thumbnail(small, 187, 240), small);
        const Bytes exact = make_picture(kind, 187, 240);
        EXPECT_EQ(make_thumbnail(exact, 187, 240), exact);
    }
}

TEST(MakeThumbnail, NothingForWhatItCannotOrMustNotDecode)
{
    const Bytes picture = make_picture(PictureKind::Jpeg, 300, 300);
    EXPECT_FALSE(make_thumbnail(picture, 0, 240));
    EXPECT_FALSE(make_thumbnail(picture, 187, 0));
    EXPECT_FALSE(make_thumbnail({}, 187, 240));

    const std::string text = "not a picture at all";
    EXPECT_FALSE(make_thumbnail(Bytes(text.begin(), text.end()), 187, 240));
    // A JPEG cut short after its header decodes no pixels.
    EXPECT_FALSE(make_thumbnail(Bytes(picture.begin(), picture.begin() + 200), 187, 240));
    // Decoders the image library marks untrusted (BMP and ICO through its
    // general-purpose loader, SVG) are refused, even for small pictures.
    EXPECT_FALSE(make_thumbnail(make_bmp(400, 400), 187, 240));
    EXPECT_FALSE(make_thumbnail(make_bmp(10, 10), 187, 240));
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400"></svg>)";
    EXPECT_FALSE(make_thumbnail(Bytes(svg.begin(), svg.end()), 187, 240));
}
