#pragma once
// The project runner the worker is given by the program entry: it lists how the workspace's
// project can be run, runs one target at a time, keeps the run's state, pushes that state to
// one listener and records repair runs. The implementation lives in infrastructure
// (`infrastructure::ProjectRunner`); the worker knows it only through this interface.
//
// Every operation answers a snapshot of the run state (a JSON object) or, for `start` and
// `configure`, the runner's error. A start error with the code "PROJECT_CHANGED" (its text
// begins "PROJECT_CHANGED:") tells the caller that its list of run targets is stale; the
// worker passes that code on as the refusal's "cause".

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plumbing/result.hpp"

namespace dz::core {

class IProjectRunner {
public:
    // Receives one snapshot of the run state; may be called from any thread, also
    // concurrently with itself.
    using StateListener = std::function<void(nlohmann::json snapshot)>;

    virtual ~IProjectRunner() = default;

    // {"targets": [run targets]} of the workspace.
    virtual nlohmann::json discover(const std::filesystem::path& workspace_root) = 0;
    virtual Result<nlohmann::json> start(const std::filesystem::path& workspace_root,
                                         std::string_view target_id,
                                         std::optional<std::string_view> expected_revision) = 0;
    // `options` may hold "port", "reclaimPort" and "autoReassignPort".
    virtual Result<nlohmann::json> start_with_options(
        const std::filesystem::path& workspace_root, std::string_view target_id,
        std::optional<std::string_view> expected_revision, const nlohmann::json& options) = 0;
    virtual nlohmann::json stop() = 0;
    virtual nlohmann::json status() = 0;
    // {"configured": true, "id": "custom"}, or the refusal.
    virtual Result<nlohmann::json> configure(const std::filesystem::path& workspace_root,
                                             std::string_view command, std::string_view cwd,
                                             std::optional<std::string_view> preview) = 0;
    virtual nlohmann::json set_healing(bool enabled) = 0;
    virtual nlohmann::json clear_output() = 0;
    // Links a repair run to the launch it repairs; a record for an older launch is ignored.
    virtual nlohmann::json record_repair(std::optional<std::string_view> launch,
                                         std::string_view conversation, std::string_view run,
                                         std::string_view state) = 0;
    // Installs the one listener, replacing any earlier one; an empty function removes it.
    virtual void set_state_listener(StateListener listener) = 0;
};

using ProjectRunnerHandle = std::shared_ptr<IProjectRunner>;

} // namespace dz::core
