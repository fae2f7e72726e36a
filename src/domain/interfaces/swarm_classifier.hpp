#pragma once
// Splits an objective into a plan of specialist waves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::domain::interfaces {

class ISwarmClassifier {
public:
    virtual ~ISwarmClassifier() = default;

    // The swarm plan for an objective: complexity, strategy and up to 7 specialist
    // assignments with stages and dependencies. Never fails.
    virtual nlohmann::json classify_task_for_diridu(std::string_view objective,
                                                    const std::vector<std::string>& target_files,
                                                    const std::optional<std::string>& strategy,
                                                    std::uint64_t max_specialists) const = 0;
};

} // namespace dz::domain::interfaces
