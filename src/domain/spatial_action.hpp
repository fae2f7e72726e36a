#pragma once
// The outcome of grounding one spatial action.

#include <optional>
#include <string>
#include <vector>

#include "domain/types/spatial_types.hpp"
#include "plumbing/json/codec.hpp"

namespace dz::domain {

struct SpatialGroundingResult {
    bool success = false;
    std::optional<types::GroundedTarget> grounded;
    std::vector<std::string> ambiguity_candidates;
    std::optional<types::SpatialError> error;
    std::optional<std::string> recovery_hint;

    bool operator==(const SpatialGroundingResult&) const = default;

    // A refusal listing the targets the selector matched alike, with the hint to name one.
    static SpatialGroundingResult ambiguous(std::vector<std::string> candidates);
};

// The indented text the spatial slash command shows. Single-precision members are written
// in their own shortest form here (0.6, not the widened 0.6000000238418579).
std::string grounding_result_to_indented(const SpatialGroundingResult& result);

} // namespace dz::domain

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::SpatialGroundingResult> {
    using G = dz::domain::SpatialGroundingResult;
    static constexpr std::string_view name = "SpatialGroundingResult";
    static constexpr auto fields = std::make_tuple(
        field("success", &G::success), nullable("grounded", &G::grounded),
        field("ambiguity_candidates", &G::ambiguity_candidates), nullable("error", &G::error),
        nullable("recovery_hint", &G::recovery_hint));
};

} // namespace dz::plumbing::json
