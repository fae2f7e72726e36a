#include "domain/types/spatial_types.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

constexpr std::array<std::string_view, std::variant_size_v<SpatialError>> kSpatialErrorNames = {
    "TargetNotFound",   "AmbiguousTarget",           "StaleTargetEpoch",  "TargetOccluded",
    "TargetOutOfBounds", "ContainmentViolation",     "TargetDisabled",    "ActionNotPermittedForRole",
    "ConfidenceTooLow", "TrajectoryBlocked",         "ExecutionPreconditionFailed", "PostconditionFailed",
};

} // namespace

std::string_view provenance_text(TargetProvenance provenance) { return json::enum_text(provenance); }

std::string_view spatial_error_name(const SpatialError& error) { return kSpatialErrorNames[error.index()]; }

namespace {

std::int64_t clamped_extent(std::int32_t size) { return std::max<std::int64_t>(size, 0); }

std::int64_t target_area(const SpatialTarget& t) {
    return t.bounds[2] > 0 && t.bounds[3] > 0 ? std::int64_t{t.bounds[2]} * t.bounds[3] : 0;
}

std::string bracketed_numbers(std::span<const std::int32_t> numbers) {
    return fmt::format("[{}]", fmt::join(numbers, ", "));
}

// ["a", "b \"q\""]: each identifier quoted, backslashes and quotes escaped.
std::string quoted_candidates(const std::vector<std::string>& candidates) {
    std::string out = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (const char c : candidates[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

} // namespace

bool SpatialTarget::is_input_capable() const {
    const std::string lowered = plumbing::ascii_lower(role);
    return lowered == "text" || lowered == "input" || lowered == "textbox" || lowered == "textarea" ||
           lowered == "combobox" || lowered == "searchbox";
}

std::vector<const SpatialTarget*> SpatialScene::find_at_point(std::int32_t x, std::int32_t y) const {
    std::vector<const SpatialTarget*> hits;
    for (const auto& t : targets) {
        const std::int64_t bx = t.bounds[0];
        const std::int64_t by = t.bounds[1];
        if (x >= bx && x <= bx + clamped_extent(t.bounds[2]) && y >= by && y <= by + clamped_extent(t.bounds[3]))
            hits.push_back(&t);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const SpatialTarget* a, const SpatialTarget* b) {
        if (a->z_order != b->z_order) return a->z_order > b->z_order;
        return target_area(*a) < target_area(*b);
    });
    return hits;
}

std::string spatial_error_display(const SpatialError& error) {
    namespace se = spatial_error;
    return std::visit(
        Overloaded{
            [](const se::TargetNotFound& e) {
                return fmt::format("spatial_target_not_found: Target '{}' not resolved in spatial scene", e.target);
            },
            [](const se::AmbiguousTarget& e) {
                return fmt::format("spatial_ambiguity: Multiple targets match without distinct precedence: {}",
                                   quoted_candidates(e.candidates));
            },
            [](const se::StaleTargetEpoch& e) {
                return fmt::format("stale_target_epoch: Expected epoch {} but current scene epoch is {}", e.expected,
                                   e.current);
            },
            [](const se::TargetOccluded& e) {
                return fmt::format("target_occluded: Target '{}' is {:.1f}% occluded by '{}'", e.target_id,
                                   e.occlusion_ratio * 100.0, e.occluded_by);
            },
            [](const se::TargetOutOfBounds& e) {
                return fmt::format("target_out_of_bounds: Target '{}' with bounds {} is outside active viewport",
                                   e.target_id, bracketed_numbers(e.bounds));
            },
            [](const se::ContainmentViolation& e) {
                return fmt::format("containment_violation: Point {} is not contained in target bounds {}",
                                   bracketed_numbers(e.point), bracketed_numbers(e.bounds));
            },
            [](const se::TargetDisabled& e) {
                return fmt::format("target_disabled: Target '{}' is marked disabled", e.target);
            },
            [](const se::ActionNotPermittedForRole& e) {
                return fmt::format("action_not_permitted: Action '{}' is invalid for element role '{}'", e.action,
                                   e.role);
            },
            [](const se::ConfidenceTooLow& e) {
                return fmt::format("confidence_too_low: Target '{}' confidence {:.2f} below required {:.2f}",
                                   e.target_id, static_cast<double>(e.confidence), static_cast<double>(e.required));
            },
            [](const se::TrajectoryBlocked& e) { return fmt::format("trajectory_blocked: {}", e.reason); },
            [](const se::ExecutionPreconditionFailed& e) { return fmt::format("precondition_failed: {}", e.reason); },
            [](const se::PostconditionFailed& e) { return fmt::format("postcondition_failed: {}", e.reason); },
        },
        error);
}

nlohmann::json spatial_action_contract_to_value(const SpatialActionContract& contract) {
    return json::to_value(contract);
}

nlohmann::json spatial_target_to_value(const SpatialTarget& target) { return json::to_value(target); }

nlohmann::json grounded_target_to_value(const GroundedTarget& grounded) { return json::to_value(grounded); }

nlohmann::json spatial_scene_to_value(const SpatialScene& scene) { return json::to_value(scene); }

} // namespace dz::domain::types

namespace dz::plumbing::json {

void Codec<dz::domain::types::SpatialError>::write(Writer& w, const dz::domain::types::SpatialError& e) {
    namespace se = dz::domain::types::spatial_error;
    w.begin_object();
    w.key(dz::domain::types::spatial_error_name(e));
    std::visit(dz::domain::types::Overloaded{
                   [&](const se::TargetNotFound& v) { w.string(v.target); },
                   [&](const se::AmbiguousTarget& v) { write_to(w, v.candidates); },
                   [&](const se::TargetDisabled& v) { w.string(v.target); },
                   [&](const se::TrajectoryBlocked& v) { w.string(v.reason); },
                   [&](const se::ExecutionPreconditionFailed& v) { w.string(v.reason); },
                   [&](const se::PostconditionFailed& v) { w.string(v.reason); },
                   [&](const auto& record) { write_to(w, record); },
               },
               e);
    w.end_object();
}

} // namespace dz::plumbing::json
