// ctest-labels: s05
// Dispatch through the real file tools and shell runner.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "infrastructure/sandboxed_shell_runner.hpp"
#include "infrastructure/workspace_file_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::DispatchCall;
using dz::domain::types::ExecutionPosture;
using nlohmann::json;

class DispatchWithRealTools : public ::testing::Test {
protected:
    dz::testing::TempDir workspace;
    std::shared_ptr<dz::core::ToolRegistry> registry = [] {
        dz::core::ToolRegistryServices services;
        services.file_tools = std::make_shared<dz::infrastructure::WorkspaceFileTools>();
        services.shell_runner = std::make_shared<dz::infrastructure::SandboxedShellRunner>();
        return dz::core::ToolRegistry::create(std::make_shared<dz::core::SharedMemoryStore>(),
                                              std::move(services));
    }();

    dz::core::ToolCallRecord dispatch(std::string name, json arguments,
                                      std::uint8_t requested = 0) {
        return registry->dispatch_tool(DispatchCall{"call", std::move(name), std::move(arguments)},
                                       workspace.path(), std::nullopt, requested);
    }
};

TEST_F(DispatchWithRealTools, ShellAliasOutsideTheWorkspaceIsRefusedUnderItsOwnName) {
    const auto record = dispatch("sh", json(R"({"command":"pwd","cwd":".."})"));
    EXPECT_EQ(record.tool, "sh");
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.error,
              "Command cwd '" + workspace.path().native() + "/..' escapes workspace root");
}

TEST_F(DispatchWithRealTools, ViewReplaceViewUnderAskWithApproval) {
    workspace.write("notes.txt", "alpha beta\n");
    int asked = 0;
    registry->configure_turn_security(
        ExecutionPosture::Ask, std::nullopt,
        dz::domain::types::make_turn_approval_gate(
            [&](const std::string&, const std::string&, const std::string&, const std::string&) {
                ++asked;
                return std::uint8_t{0};
            }));

    const auto first = dispatch("view_file", {{"path", "notes.txt"}}, 3);
    ASSERT_TRUE(first.success) << first.output.dump();
    const auto replaced =
        dispatch("replace_file_content",
                 {{"path", "notes.txt"}, {"target", "beta"}, {"replacement", "gamma"}}, 3);
    ASSERT_TRUE(replaced.success) << replaced.output.dump();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(workspace.read("notes.txt"), "alpha gamma\n");

    const auto second = dispatch("view_file", {{"path", "notes.txt"}}, 3);
    ASSERT_TRUE(second.success) << second.output.dump();
    EXPECT_NE(second.output.dump().find("gamma"), std::string::npos) << second.output.dump();
    EXPECT_EQ(second.output.dump().find("beta"), std::string::npos);
}

} // namespace
