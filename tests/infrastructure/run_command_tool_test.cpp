// ctest-labels: s05 s08
// The run_command tool with the real shell runner behind the registry.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "infrastructure/shell/sandboxed_shell_runner.hpp"
#include "support/fakes/fake_workspace_file_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::domain::types::ExecutionPosture;
using nlohmann::json;

class RunCommandWithShell : public ::testing::Test {
protected:
    dz::testing::TempDir workspace;
    std::shared_ptr<dz::core::ToolRegistry> registry = [] {
        dz::core::ToolRegistryServices services;
        services.file_tools = std::make_shared<dz::testing::FakeWorkspaceFileTools>();
        services.shell_runner = std::make_shared<dz::infrastructure::SandboxedShellRunner>();
        return dz::core::ToolRegistry::create(std::make_shared<dz::core::SharedMemoryStore>(), std::move(services));
    }();

    json run(json arguments) {
        auto outcome = registry->execute_builtin_tool("run_command", arguments, workspace.path(), 4,
                                                      ExecutionPosture::FullAccess, std::nullopt);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
        return outcome ? outcome->value : json();
    }
};

TEST_F(RunCommandWithShell, PwdThroughALinkPrintsTheCanonicalFolder) {
    fs::create_directories(workspace.path() / "real" / "inner");
    fs::create_symlink(workspace.path() / "real", workspace.path() / "alias");
    const auto result = run({{"command", "pwd"}, {"cwd", "alias/inner"}});
    EXPECT_EQ(result["stdout"], (fs::canonical(workspace.path()) / "real" / "inner").native() + "\n");
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["sandboxed"], false);
}

TEST_F(RunCommandWithShell, RootItselfIsAcceptedAndTheAdvisoryJoinsTheShellResult) {
    const auto result = run({{"command", "cat > notes.txt <<EOF\nhello\nEOF\ncat notes.txt >/dev/null; echo done"},
                             {"cwd", workspace.path().native()}});
    EXPECT_EQ(result["stdout"], "done\n");
    EXPECT_TRUE(result.contains("shellGuardAdvisory"));
    EXPECT_TRUE(fs::exists(workspace.path() / "notes.txt"));
}

} // namespace
