#pragma once
// A workspace folder with git isolated (GitRepoTest) and an engine over it, for the worker's
// files, changes and git methods, called by the names the worker's table gives them.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/engine_support.hpp"
#include "ui/git_rpc/git_methods_by_name.hpp"
#include "ui/git_rpc/git_repo_fixture.hpp"
#include "ui/worker/file_methods.hpp"

namespace dz::testing {

class FilesEngineTest : public GitRepoTest {
protected:
    EngineHarness harness;
    std::shared_ptr<core::AgentEngine> engine = core::AgentEngine::create(
        root.path().string(), EngineHarness::config(), std::make_shared<FakeLlmProvider>("openai"),
        harness.services());

    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
        namespace w = ui::worker;
        static constexpr std::pair<std::string_view, w::FilesMethod> kMethods[] = {
            {"files.list", w::files_list_method},
            {"files.read", [](const nlohmann::json& p, core::AgentEngine& e) { return w::files_read_method(p, e); }},
            {"changes.list", w::changes_list_method},
            {"changes.read", w::changes_read_method},
            {"workspace.branch", w::workspace_branch_method},
        };
        for (const auto& [name, work] : kMethods) {
            if (name == method) return work(params, *engine);
        }
        const auto git = git_method_named(method);
        EXPECT_TRUE(git) << method;
        return git ? w::run_user_git_method(git, params, *engine) : nlohmann::json();
    }
};

} // namespace dz::testing
