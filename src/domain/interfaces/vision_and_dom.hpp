#pragma once
// Synthetic test images and image header decoding for the vision tool.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plumbing/result.hpp"

namespace dz::domain::interfaces {

struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const RgbColor&) const = default;
};

class IVisionAndDom {
public:
    virtual ~IVisionAndDom() = default;

    // The bytes of a synthetic SVG image of that size with the title.
    virtual std::string generate_synthetic_svg(std::uint32_t width, std::uint32_t height,
                                               std::string_view title) const = 0;
    // The bytes of a 24-bit BMP of one colour; each side clamped to 1..2048.
    virtual std::string generate_synthetic_bmp(std::uint32_t width, std::uint32_t height, RgbColor fill) const = 0;
    // Format, MIME type and dimensions as a JSON object, or "Unrecognized binary image header
    // (expected PNG, JPEG, GIF, WebP, BMP, or SVG)".
    virtual Result<nlohmann::json> decode_image_metadata(std::string_view bytes) const = 0;
};

} // namespace dz::domain::interfaces
