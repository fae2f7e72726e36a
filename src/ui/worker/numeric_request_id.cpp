/*
 * Writes a number as the marker plus its compact JSON text and reads it back by stripping the
 * marker: 7 becomes the marker and "7", while marked text that parses to something other than a
 * number gives none.
 */
#include "ui/worker/numeric_request_id.hpp"

#include "plumbing/json/value.hpp"

namespace dz::ui::worker {

std::string numeric_request_id_text(const nlohmann::json& number) {
    return std::string(kNumericIdMarker) + plumbing::json::to_compact(number);
}

std::optional<nlohmann::json> numeric_request_id_value(std::string_view id) {
    if (!id.starts_with(kNumericIdMarker)) return std::nullopt;
    auto number = plumbing::json::parse_value(id.substr(kNumericIdMarker.size()));
    if (!number || !number->is_number()) return std::nullopt;
    return std::move(*number);
}

} // namespace dz::ui::worker
