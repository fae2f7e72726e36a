#pragma once
// Images without pixels: the header of an image file read for its size and a few properties
// (no pixel is decoded), the vision-token estimate a model would spend on it, and the two
// placeholder images of the virtual display (an SVG preview and a one-colour BMP). Pure
// functions; nothing here reads a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/result.hpp"

namespace dz::plumbing::vision_and_dom {

// Longer inputs are refused before any format test.
inline constexpr std::uint64_t kImageByteBudget = 52428800;
// The SVG test looks at no more than this many leading bytes.
inline constexpr std::size_t kSvgSniffBytes = 4096;
// The side limits of the generated BMP.
inline constexpr std::uint32_t kMaxBmpSide = 2048;
// The smallest side of the generated SVG.
inline constexpr std::uint32_t kMinSvgSide = 16;
// Caption characters (Unicode scalar values) kept in the generated SVG.
inline constexpr std::size_t kMaxSvgCaptionChars = 80;
inline constexpr std::string_view kDefaultSvgCaption = "DOVOZAD-UDIZA";

// {"animated", "aspectRatio", "bitDepth", "byteSize", "estimatedVisionTokens", "format",
//  "hasAlpha", "height", "megapixels", "mimeType", "width"} of a PNG, GIF, BMP, WebP, JPEG or
// SVG, recognised in that order from its leading bytes. Fails with "Empty image buffer",
// "Image exceeds max budget of 52428800 bytes" or "Unrecognized binary image header
// (expected PNG, JPEG, GIF, WebP, BMP, or SVG)"; a recognised header with missing fields
// falls back to the format's defaults instead of failing.
Result<nlohmann::json> decode_image_metadata(std::string_view bytes);

struct ImageFacts {
    std::string_view format;
    std::string_view mime_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t byte_size = 0;
    bool has_alpha = false;
    std::uint8_t bit_depth = 0;
    bool animated = false;
};
// The metadata object of `decode_image_metadata` for facts already read.
nlohmann::json image_metadata_json(const ImageFacts& facts);

// Tokens a vision model spends: 170 per started 512x512 tile plus 85 (each side at least 1).
std::uint64_t estimate_vision_tokens(std::uint32_t width, std::uint32_t height);

// The leading digits of the first `name="..."` that starts the text or follows a blank, tab,
// line feed, form feed or carriage return (so `stroke-width` is not `width`); none when
// there is no such attribute, no closing quote, no leading digit or the number passes
// 4294967295. "100%" gives 100, "12.5" gives 12.
std::optional<std::uint32_t> svg_dimension_attribute(std::string_view text, std::string_view name);
// The numbers of a viewBox value: pieces split at white space and commas; pieces that do not
// read as a number are skipped.
std::vector<double> view_box_numbers(std::string_view value);

// A 24-bit bottom-up BMP of one colour; each side clamped to 1..2048.
std::string generate_synthetic_bmp(std::uint32_t width, std::uint32_t height, std::uint8_t red,
                                   std::uint8_t green, std::uint8_t blue);
// A one-line SVG of at least 16x16: a dark background and the caption centred, the caption
// without `"`, `&`, `<` and `>` and cut to 80 characters ("DOVOZAD-UDIZA" when nothing is
// left), so it needs no escaping.
std::string generate_synthetic_svg(std::uint32_t width, std::uint32_t height, std::string_view caption);

} // namespace dz::plumbing::vision_and_dom
