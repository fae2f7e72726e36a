#pragma once
// The vision tool's image functions behind the registry's vision slot.

#include "domain/interfaces/vision_and_dom.hpp"

namespace dz::domain {

class VisionAndDom final : public interfaces::IVisionAndDom {
public:
    std::string generate_synthetic_svg(std::uint32_t width, std::uint32_t height,
                                       std::string_view title) const override;
    std::string generate_synthetic_bmp(std::uint32_t width, std::uint32_t height,
                                       interfaces::RgbColor fill) const override;
    Result<nlohmann::json> decode_image_metadata(std::string_view bytes) const override;
};

} // namespace dz::domain
