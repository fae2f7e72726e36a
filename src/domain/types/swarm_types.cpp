#include "domain/types/swarm_types.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace json = dz::plumbing::json;

namespace {

constexpr std::size_t kAssignmentFields = 5;

} // namespace

nlohmann::json specialist_reports_to_value(const std::vector<SpecialistReport>& reports) {
    return json::to_value(reports);
}

nlohmann::json swarm_run_result_to_value(const SwarmRunResult& result) { return json::to_value(result); }

Result<std::vector<SwarmAssignment>> decode_swarm_assignments(const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::unexpected(
            Error::text("invalid type: " + json::describe_value(value) + ", expected a sequence"));
    }
    std::vector<SwarmAssignment> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // The array form names this expectation, not the record's, when it runs long.
        if (item.is_array() && item.size() > kAssignmentFields) {
            return std::unexpected(Error::text("invalid length " + std::to_string(item.size()) +
                                               ", expected fewer elements in array"));
        }
        auto one = json::from_value<SwarmAssignment>(item);
        if (!one) return std::unexpected(Error::text(std::move(one.error().message)));
        out.push_back(std::move(*one));
    }
    return out;
}

} // namespace dz::domain::types
