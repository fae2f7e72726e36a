#pragma once
// The tool registry's shell: the sandboxed shell runner behind the registry's interface.

#include <nlohmann/json.hpp>

#include "core/shell_command_runner.hpp"
#include "infrastructure/shell/shell_runner.hpp"

namespace dz::infrastructure {

class SandboxedShellRunner : public core::IShellCommandRunner {
public:
    // The machine as the engine finds it: the process-wide sandbox probe and environment.
    SandboxedShellRunner() : context_(shell_runner::ShellRunnerContext::standard()) {}
    explicit SandboxedShellRunner(shell_runner::ShellRunnerContext context) : context_(std::move(context)) {}

    Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                           const std::filesystem::path& workspace_root,
                                                           std::uint64_t timeout_ms,
                                                           const domain::types::CancellationToken* token,
                                                           domain::types::SandboxPolicy policy) const override {
        return shell_runner::execute_shell_command_sandboxed(command, folder, workspace_root, timeout_ms, token, policy,
                                                            context_);
    }

private:
    shell_runner::ShellRunnerContext context_;
};

} // namespace dz::infrastructure
