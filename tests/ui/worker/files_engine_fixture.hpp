#pragma once
// A workspace folder with git isolated (GitRepoTest) and an engine over it, for the worker's
// files, changes and git methods.

#include <memory>
#include <string>

#include "core/engine_support.hpp"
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
        return ui::worker::handle_files_rpc(method, params, *engine);
    }
};

} // namespace dz::testing
