/*
 * Forwards the vision interface's image calls to the free functions in
 * dz::plumbing::vision_and_dom and hands back their results; it keeps no state of its own between
 * calls.
 */
#include "domain/vision_and_dom_service.hpp"

#include <nlohmann/json.hpp>

#include "plumbing/vision_and_dom_images.hpp"

namespace dz::domain {

namespace images = dz::plumbing::vision_and_dom;

std::string VisionAndDom::generate_synthetic_svg(std::uint32_t width, std::uint32_t height,
                                                 std::string_view title) const {
    return images::generate_synthetic_svg(width, height, title);
}

std::string VisionAndDom::generate_synthetic_bmp(std::uint32_t width, std::uint32_t height,
                                                 interfaces::RgbColor fill) const {
    // The plumbing function takes the colour as separate channels, so the order red, green, blue
    // must match its parameters.
    return images::generate_synthetic_bmp(width, height, fill.red, fill.green, fill.blue);
}

Result<nlohmann::json> VisionAndDom::decode_image_metadata(std::string_view bytes) const {
    return images::decode_image_metadata(bytes);
}

} // namespace dz::domain
