#pragma once
// The planner of a specialist swarm: splits an objective among up to seven specialists of a
// fixed roster, in dependency stages, by plain keyword containment and the objective's length.
// Pure and deterministic: it reads nothing, calls no model and never fails.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/interfaces/swarm_classifier.hpp"

namespace dz::domain::swarm {

struct RosterMember {
    std::string_view id;
    std::string_view role;
    std::uint8_t stage = 0;
};

inline constexpr std::array<RosterMember, 7> kDiriduRoster{{
    {"diridu_architect", "Riveruvu Systems Architect", 1},
    {"diridu_researcher", "Deep Codebase & Failure-Mode Researcher", 1},
    {"diridu_implementer", "Core Implementation Specialist", 2},
    {"diridu_ux_ergonomics", "World-Class UX & Ergonomics Specialist", 2},
    {"diridu_hardener", "Security & Adversarial Hardening Specialist", 2},
    {"diridu_data_steward", "State, VFS & Persistence Steward", 2},
    {"diridu_verifier", "Deterministic Verification & QA Specialist", 3},
}};

inline constexpr std::uint64_t kMaxDiriduSpecialists = 7;
// Longer objectives always get the whole roster; shorter ones a two-member strike.
inline constexpr std::size_t kFullDiriduObjectiveBytes = 240;
inline constexpr std::size_t kTacticalObjectiveBytes = 80;

// The plan object: strategy, complexity, intent, the chosen specialists in roster order with
// their stages, dependencies and file shares, and the same as swarm assignments.
nlohmann::json classify_task_for_diridu(std::string_view objective, const std::vector<std::string>& target_files,
                                        const std::optional<std::string>& strategy, std::uint64_t max_specialists);

// What the objective asks for, from its first word found among the intent keywords
// ("CREATE", "FIX", "REFACTOR", "INVESTIGATE", "TEST", "CONFIGURE", "DELETE"), else "GENERAL".
std::string_view classify_intent(std::string_view objective);

// "low" 1, "medium" 2, "high" 3; anything else 0.
std::uint64_t complexity_rank(std::string_view complexity);

class SwarmClassifier final : public interfaces::ISwarmClassifier {
public:
    nlohmann::json classify_task_for_diridu(std::string_view objective, const std::vector<std::string>& target_files,
                                            const std::optional<std::string>& strategy,
                                            std::uint64_t max_specialists) const override;
};

} // namespace dz::domain::swarm
