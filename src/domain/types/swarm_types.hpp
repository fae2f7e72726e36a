#pragma once
// Specialist-swarm records: one specialist's assignment within a swarm task, its report, and
// which assignments are ready to run in the next wave.

#include <algorithm>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/result.hpp"

namespace dz::domain::types {

struct SwarmAssignment {
    std::string id;
    std::string role;
    std::string objective;
    std::vector<std::string> dependsOn;
    std::vector<std::string> assignedFiles;

    bool operator==(const SwarmAssignment&) const = default;
};

struct SpecialistReport {
    std::string id;  // the assignment's identifier
    std::string role;
    ExecutionOutcome outcome = ExecutionOutcome::Completed;
    std::string response;  // the specialist's final text
    std::uint64_t durationMs = 0;

    bool operator==(const SpecialistReport&) const = default;
};

nlohmann::json specialist_reports_to_value(const std::vector<SpecialistReport>& reports);

// One swarm run: how it ended, how many waves started and every report in the order made.
struct SwarmRunResult {
    std::string objective;
    ExecutionOutcome outcome = ExecutionOutcome::Completed;
    std::uint64_t waves = 0;
    std::vector<SpecialistReport> reports;
    std::uint64_t durationMs = 0;

    bool operator==(const SwarmRunResult&) const = default;
};

// {objective, outcome, waves, reports, durationMs}.
nlohmann::json swarm_run_result_to_value(const SwarmRunResult& result);

// Reads a list of assignments from a value tree (a request's `assignments`). The error is
// the reading message alone: a value in memory has no line and column to point at.
// Identifiers are not checked for uniqueness and dependencies may name anything; the swarm
// executor judges those.
Result<std::vector<SwarmAssignment>> decode_swarm_assignments(const nlohmann::json& value);

// Identifiers of the not-yet-run assignments (ascending) whose every dependency has a
// recorded result, whatever that result's outcome. Neither map is changed.
template <class ResultT>
std::vector<std::string> ready_assignment_ids(const std::map<std::string, SwarmAssignment>& pending,
                                              const std::map<std::string, ResultT>& results) {
    std::vector<std::string> ready;
    for (const auto& [id, assignment] : pending) {
        const bool met = std::all_of(assignment.dependsOn.begin(), assignment.dependsOn.end(),
                                     [&](const std::string& dep) { return results.contains(dep); });
        if (met) ready.push_back(id);
    }
    return ready;
}

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::types::SwarmAssignment> {
    using A = dz::domain::types::SwarmAssignment;
    static constexpr std::string_view name = "SwarmAssignment";
    static constexpr auto fields =
        std::make_tuple(field("id", &A::id), field("role", &A::role), field("objective", &A::objective),
                        defaulted("dependsOn", &A::dependsOn), defaulted("assignedFiles", &A::assignedFiles));
};

template <>
struct RecordTraits<dz::domain::types::SpecialistReport> {
    using R = dz::domain::types::SpecialistReport;
    static constexpr std::string_view name = "SpecialistReport";
    static constexpr auto fields =
        std::make_tuple(field("id", &R::id), field("role", &R::role), field("outcome", &R::outcome),
                        field("response", &R::response), field("durationMs", &R::durationMs));
};

template <>
struct RecordTraits<dz::domain::types::SwarmRunResult> {
    using R = dz::domain::types::SwarmRunResult;
    static constexpr std::string_view name = "SwarmRunResult";
    static constexpr auto fields =
        std::make_tuple(field("objective", &R::objective), field("outcome", &R::outcome), field("waves", &R::waves),
                        field("reports", &R::reports), field("durationMs", &R::durationMs));
};

} // namespace dz::plumbing::json
