#include "domain/spatial_action.hpp"

namespace dz::domain {

namespace json = dz::plumbing::json;

std::string grounding_result_to_indented(const SpatialGroundingResult& result) {
    json::Writer w(json::Style::Indented, json::Singles::Shortest);
    json::write_to(w, result);
    return w.take();
}

} // namespace dz::domain
