/*
 * Builds the refusal for a selector that matched several targets, and writes a grounding result as
 * indented JSON.
 */
#include "domain/spatial_action.hpp"

namespace dz::domain {

namespace pj = dz::plumbing::json;

SpatialGroundingResult SpatialGroundingResult::ambiguous(std::vector<std::string> candidates) {
    SpatialGroundingResult result;
    // Copied, because the error on the next line takes over the same list.
    result.ambiguity_candidates = candidates;
    result.error = types::spatial_error::AmbiguousTarget{std::move(candidates)};
    result.recovery_hint = "Disambiguate with Set-of-Marks token (e.g. 's1:2') or unique ID";
    return result;
}

std::string grounding_result_to_indented(const SpatialGroundingResult& result) {
    pj::Writer w(pj::Style::Indented, pj::Singles::Shortest);
    pj::write_to(w, result);
    return w.take();
}

} // namespace dz::domain
