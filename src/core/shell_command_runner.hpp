#pragma once
// How the tool registry runs a shell command. The implementation is the sandboxed shell
// runner in infrastructure.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

class IShellCommandRunner {
public:
    virtual ~IShellCommandRunner() = default;

    // Runs `command` with /bin/sh -c in `folder` (the workspace root or a folder below it)
    // under `policy`. The result object has at least exitCode, success, timedOut, stdout,
    // stderr and sandboxed; a time-out is a result, not an error. Errors: the sandbox refusal,
    // a spawn failure, "Command execution cancelled by user".
    virtual Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command,
                                                                   const std::filesystem::path& folder,
                                                                   const std::filesystem::path& workspace_root,
                                                                   std::uint64_t timeout_ms,
                                                                   const domain::types::CancellationToken* token,
                                                                   domain::types::SandboxPolicy policy) const = 0;
};

} // namespace dz::core
