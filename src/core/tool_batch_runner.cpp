#include "core/tool_batch_runner.hpp"

#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"

namespace dz::core {

namespace {

class RegistryToolBatchRunner final : public IToolBatchRunner {
public:
    ToolBatchResult
    execute_batch_meow(ToolRegistry& registry, const std::vector<domain::types::ToolCall>& calls,
                       const std::filesystem::path& workspace_root,
                       const std::optional<domain::types::CancellationToken>& cancel,
                       std::uint8_t authority, const ToolBatchStep& step) const override {
        auto result = registry.batch_scheduler().execute_batch_meow(calls, workspace_root, authority, cancel, step);
        return ToolBatchResult{std::move(result.records), result.coalesced,
                               result.peak_parallelism};
    }

    GovernedOutput govern(ToolRegistry& registry, const nlohmann::json& output) const override {
        return registry.with_output_governor(
            [&](ToolOutputGovernor& g) { return g.govern(output); });
    }
};

} // namespace

std::shared_ptr<const IToolBatchRunner> registry_tool_batch_runner() {
    static const auto runner = std::make_shared<const RegistryToolBatchRunner>();
    return runner;
}

} // namespace dz::core
