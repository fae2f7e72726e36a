#include "domain/types/spatial_types.hpp"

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

nlohmann::json spatial_action_contract_to_value(const SpatialActionContract& contract) {
    return json::to_value(contract);
}

nlohmann::json spatial_target_to_value(const SpatialTarget& target) { return json::to_value(target); }

nlohmann::json grounded_target_to_value(const GroundedTarget& grounded) { return json::to_value(grounded); }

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
