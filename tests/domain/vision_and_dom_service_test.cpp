// ctest-labels: s15
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/vision_and_dom_service.hpp"

namespace {

// Feeds a generated BMP and a generated SVG back through decode_image_metadata, so generator and
// decoder have to agree on size and type, and checks that an empty buffer is answered with an
// error.
TEST(VisionAndDomService, GeneratedImagesDecodeBack) {
    const dz::domain::VisionAndDom vision;
    const auto bmp = vision.generate_synthetic_bmp(4, 2, {15, 23, 42});
    // 54 header bytes, then two rows of 4 x 3 = 12 bytes; 12 is already a multiple of four, so no
    // row padding.
    ASSERT_EQ(bmp.size(), 54u + 12u * 2u);
    EXPECT_EQ(static_cast<unsigned char>(bmp[54]), 42u);  // blue first
    EXPECT_EQ(static_cast<unsigned char>(bmp[56]), 15u);
    const auto metadata = vision.decode_image_metadata(bmp);
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["width"], 4);
    EXPECT_EQ((*metadata)["format"], "bmp");

    const auto svg = vision.decode_image_metadata(vision.generate_synthetic_svg(320, 200, "Title"));
    ASSERT_TRUE(svg);
    EXPECT_EQ((*svg)["mimeType"], "image/svg+xml");
    EXPECT_EQ((*svg)["height"], 200);
    EXPECT_EQ(vision.decode_image_metadata("").error().message, "Empty image buffer");
}

} // namespace
