// ctest-labels: s15
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/vision_and_dom_images.hpp"

namespace {

using nlohmann::json;
namespace vd = dz::plumbing::vision_and_dom;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}
void put_le(std::string& s, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string s = bytes({137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    s.resize(24, '\0');
    put_be32(s, 16, w);
    put_be32(s, 20, h);
    return s;
}

json decoded(std::string_view input) {
    auto result = vd::decode_image_metadata(input);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? *result : json();
}

std::string failure(std::string_view input) {
    auto result = vd::decode_image_metadata(input);
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : result.error().message;
}

constexpr std::string_view kUnrecognized =
    "Unrecognized binary image header (expected PNG, JPEG, GIF, WebP, BMP, or SVG)";

TEST(DecodeImageMetadata, PngReadsIhdrWithDefaultsForAShortHeader) {
    const std::string header = png_header(640, 480);
    const json m = decoded(header);
    EXPECT_EQ(m["format"], "png");
    EXPECT_EQ(m["mimeType"], "image/png");
    EXPECT_EQ(m["width"], 640);
    EXPECT_EQ(m["height"], 480);
    EXPECT_EQ(m["bitDepth"], 8);
    EXPECT_EQ(m["hasAlpha"], true);
    EXPECT_EQ(m["byteSize"], 24);
    EXPECT_EQ(m["animated"], false);

    const json rgb = decoded(header + bytes({16, 2}));
    EXPECT_EQ(rgb["bitDepth"], 16);
    EXPECT_EQ(rgb["hasAlpha"], false);
}

TEST(DecodeImageMetadata, GifIsAnimatedOnlyWithTwoControlExtensions) {
    std::string gif = "GIF89a" + bytes({0x40, 0x01, 0xF0, 0x00});
    const std::string extension = bytes({33, 249, 4, 0, 0, 0, 0, 0});
    const json one = decoded(gif + extension);
    EXPECT_EQ(one["width"], 320);
    EXPECT_EQ(one["height"], 240);
    EXPECT_EQ(one["animated"], false);
    EXPECT_EQ(one["hasAlpha"], true);
    EXPECT_EQ(decoded(gif + extension + extension)["animated"], true);
}

TEST(DecodeImageMetadata, BmpTakesAbsoluteHeightAndDefaultDepth) {
    std::string bmp(30, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_le(bmp, 18, 800, 4);
    put_le(bmp, 22, static_cast<std::uint32_t>(-600), 4);
    put_le(bmp, 28, 32, 2);
    const json m = decoded(bmp);
    EXPECT_EQ(m["height"], 600);
    EXPECT_EQ(m["bitDepth"], 32);
    EXPECT_EQ(m["hasAlpha"], true);
    EXPECT_EQ(decoded(bmp.substr(0, 26))["bitDepth"], 24);

    // The most negative height still has an absolute value.
    put_le(bmp, 22, 0x80000000u, 4);
    EXPECT_EQ(decoded(bmp)["height"], 2147483648u);
}

TEST(DecodeImageMetadata, WebpChunks) {
    const auto webp = [](std::string_view tag) {
        std::string s(30, '\0');
        s.replace(0, 4, "RIFF");
        s.replace(8, 4, "WEBP");
        s.replace(12, 4, tag);
        return s;
    };
    std::string vp8x = webp("VP8X");
    vp8x[20] = 16;
    put_le(vp8x, 24, 1919, 3);
    put_le(vp8x, 27, 1079, 3);
    json m = decoded(vp8x);
    EXPECT_EQ(m["width"], 1920);
    EXPECT_EQ(m["height"], 1080);
    EXPECT_EQ(m["hasAlpha"], true);

    std::string vp8l = webp("VP8L");
    // width-1 = 99 (b21 = 99), height-1 = 49: b22 bits 6-7 = 1, b23 = 12 (1 + 48 = 49).
    vp8l[21] = 99;
    vp8l[22] = static_cast<char>(0x40);
    vp8l[23] = 12;
    vp8l[24] = 16;
    m = decoded(vp8l);
    EXPECT_EQ(m["width"], 100);
    EXPECT_EQ(m["height"], 50);
    EXPECT_EQ(m["hasAlpha"], true);

    std::string vp8 = webp("VP8 ");
    put_le(vp8, 26, 0xC000 | 640, 2);
    put_le(vp8, 28, 480, 2);
    m = decoded(vp8);
    EXPECT_EQ(m["width"], 640);
    EXPECT_EQ(m["height"], 480);
    EXPECT_EQ(m["hasAlpha"], false);

    m = decoded(webp("ABCD"));
    EXPECT_EQ(m["width"], 0);
    EXPECT_EQ(m["format"], "webp");

    EXPECT_EQ(failure(vp8x.substr(0, 29)), kUnrecognized);
}

TEST(DecodeImageMetadata, JpegFindsTheStartOfFrameAfterOtherSegments) {
    std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F'});
    jpeg += bytes({0xFF, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03});
    jpeg += std::string(16, '\0');
    const json m = decoded(jpeg);
    EXPECT_EQ(m["format"], "jpeg");
    EXPECT_EQ(m["width"], 640);
    EXPECT_EQ(m["height"], 480);
    EXPECT_EQ(m["bitDepth"], 8);
    EXPECT_EQ(m["hasAlpha"], false);

    const json tiny = decoded(bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 1, 0xE0, 2}));
    EXPECT_EQ(tiny["width"], 0);
    EXPECT_EQ(tiny["height"], 0);

    // A zero segment length stops the scan instead of looping.
    const json stuck = decoded(bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stuck["width"], 0);
}

TEST(DecodeImageMetadata, SvgSizeFromAttributesViewBoxOrFallback) {
    struct Case {
        std::string text;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {R"(<svg width="300" height="150"></svg>)", 300, 150},
        {"  \n<svg viewBox=\"0 0 64 48\"></svg>", 64, 48},
        {R"(<svg viewBox="0,0,64.9,-3"></svg>)", 64, 0},
        {R"(<svg viewBox="0 0 64"></svg>)", 800, 600},
        {R"(<svg stroke-width="3" height="10"></svg>)", 800, 600},
        {R"(<?xml version="1.0"?><svg width="100%" height="12.5"/>)", 100, 12},
    };
    for (const auto& c : cases) {
        const json m = decoded(c.text);
        EXPECT_EQ(m["format"], "svg") << c.text;
        EXPECT_EQ(m["width"], c.width) << c.text;
        EXPECT_EQ(m["height"], c.height) << c.text;
        EXPECT_EQ(m["hasAlpha"], true) << c.text;
    }
    const std::string long_prolog = "<?xml version=\"1.0\"?><!--" + std::string(4100, 'x') + "--><svg/>";
    EXPECT_EQ(failure(long_prolog), kUnrecognized);
}

TEST(DecodeImageMetadata, RefusalsComeBeforeAnyFormatTest) {
    EXPECT_EQ(failure(""), "Empty image buffer");
    EXPECT_EQ(failure(std::string(vd::kImageByteBudget + 1, 'x')), "Image exceeds max budget of 52428800 bytes");
    EXPECT_EQ(failure("BM"), kUnrecognized);
    EXPECT_EQ(failure("plain text"), kUnrecognized);
}

TEST(ImageMetadataJson, TokensMegapixelsAndAspectRatio) {
    struct Case {
        std::uint32_t w;
        std::uint32_t h;
        std::uint64_t tokens;
        std::string aspect;
    };
    const Case cases[] = {
        {512, 512, 255, "1:1"},   {513, 512, 425, "513:512"}, {1024, 768, 765, "4:3"},
        {1440, 900, 1105, "8:5"}, {0, 0, 255, "0:0"},         {0, 600, 425, "0:0"},
    };
    for (const auto& c : cases) {
        const json m = vd::image_metadata_json({"png", "image/png", c.w, c.h, 1, false, 8, false});
        EXPECT_EQ(m["estimatedVisionTokens"], c.tokens) << c.w << "x" << c.h;
        EXPECT_EQ(m["aspectRatio"], c.aspect) << c.w << "x" << c.h;
    }
    EXPECT_DOUBLE_EQ(vd::image_metadata_json({"png", "image/png", 1920, 1080, 1, false, 8, false})["megapixels"].get<double>(),
                     2.074);
}

TEST(SyntheticImages, BmpSizesAndLayout) {
    const std::string small = vd::generate_synthetic_bmp(3, 2, 42, 23, 15);
    ASSERT_EQ(small.size(), 78u);
    EXPECT_EQ(small.substr(0, 2), "BM");
    // One row: three blue-green-red pixels, then three zero bytes of padding.
    EXPECT_EQ(small.substr(54, 12), bytes({15, 23, 42, 15, 23, 42, 15, 23, 42, 0, 0, 0}));
    EXPECT_EQ(vd::generate_synthetic_bmp(0, 0, 0, 0, 0).size(), 58u);

    const json big = decoded(vd::generate_synthetic_bmp(5000, 5000, 1, 2, 3));
    EXPECT_EQ(big["width"], 2048);
    EXPECT_EQ(big["height"], 2048);
    EXPECT_EQ(big["format"], "bmp");
    EXPECT_EQ(big["bitDepth"], 24);
    EXPECT_EQ(big["hasAlpha"], false);
    EXPECT_EQ(big["byteSize"], 54 + 6144 * 2048);
}

TEST(SyntheticImages, SvgCaptionAndMinimumSize) {
    const std::string svg = vd::generate_synthetic_svg(10, 10, "a<b>c");
    EXPECT_EQ(svg,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
              "<rect width=\"100%\" height=\"100%\" fill=\"#0f172a\"/>"
              "<text x=\"50%\" y=\"50%\" dominant-baseline=\"middle\" text-anchor=\"middle\" fill=\"#38bdf8\" "
              "font-family=\"monospace\" font-size=\"20\">abc</text></svg>");
    EXPECT_TRUE(vd::generate_synthetic_svg(20, 20, "").ends_with(">DOVOZAD-UDIZA</text></svg>"));
    EXPECT_TRUE(vd::generate_synthetic_svg(20, 20, "\"&<>").ends_with(">DOVOZAD-UDIZA</text></svg>"));
    // 80 characters, counted as characters: the ninety-ninth é is gone.
    const std::string long_caption = [] {
        std::string s;
        for (int i = 0; i < 99; ++i) s += "\xC3\xA9";
        return s;
    }();
    const std::string cut = vd::generate_synthetic_svg(20, 20, long_caption);
    EXPECT_NE(cut.find(">" + long_caption.substr(0, 160) + "</text>"), std::string::npos);

    const json m = decoded(vd::generate_synthetic_svg(1440, 900, "Display"));
    EXPECT_EQ(m["width"], 1440);
    EXPECT_EQ(m["height"], 900);
    EXPECT_EQ(m["format"], "svg");
    EXPECT_EQ(m["hasAlpha"], true);
}

TEST(SvgHelpers, DimensionAttributeAndViewBoxNumbers) {
    EXPECT_EQ(vd::svg_dimension_attribute("width=\"7\"", "width"), 7u);
    EXPECT_EQ(vd::svg_dimension_attribute("<svg\twidth=\"4294967295\"", "width"), 4294967295u);
    EXPECT_EQ(vd::svg_dimension_attribute("<svg width=\"4294967296\"", "width"), std::nullopt);
    EXPECT_EQ(vd::svg_dimension_attribute("<svg width=\"abc\"", "width"), std::nullopt);
    EXPECT_EQ(vd::svg_dimension_attribute("<svg width=\"12", "width"), std::nullopt);
    EXPECT_EQ(vd::svg_dimension_attribute("<svg stroke-width=\"3\" width=\"9\"", "width"), 9u);
    EXPECT_EQ(vd::view_box_numbers(" 0, 0 ,10\u00a0x 2.5e1 "), (std::vector<double>{0, 0, 10, 25}));
}

} // namespace
