#pragma once
// A shell for tests of the tool registry: records each command with its folder, time-out and
// sandbox policy, and answers a fixed result object (or a handler's) without starting a process.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/shell_command_runner.hpp"

namespace dz::testing {

class FakeShellCommandRunner : public core::IShellCommandRunner {
public:
    struct Call {
        std::string command;
        std::filesystem::path folder;
        std::filesystem::path workspace_root;
        std::uint64_t timeout_ms = 0;
        domain::types::SandboxPolicy policy;
    };

    Result<nlohmann::json> execute_shell_command_sandboxed(std::string_view command, const std::filesystem::path& folder,
                                                           const std::filesystem::path& workspace_root,
                                                           std::uint64_t timeout_ms,
                                                           const domain::types::CancellationToken*,
                                                           domain::types::SandboxPolicy policy) const override {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::string(command), folder, workspace_root, timeout_ms, policy});
            handler = handler_;
        }
        if (handler) return handler(command);
        return nlohmann::json{{"exitCode", 0},       {"success", true}, {"timedOut", false},
                              {"stdout", "ok\n"},    {"stderr", ""},    {"sandboxed", policy.kind != domain::types::SandboxPolicy::Kind::Unrestricted}};
    }

    // Answers every later command instead of the fixed result.
    using Handler = std::function<Result<nlohmann::json>(std::string_view command)>;
    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
    Handler handler_;
};

} // namespace dz::testing
