#pragma once
// The worker's file, change and git methods over the engine's workspace, one function each:
// "files.list", "files.read", "changes.list", "changes.read" and "workspace.branch" here, the
// git and GitHub methods as the user's own git actions over the functions of ui/git_rpc.

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/capability_adapter/capability_adapter.hpp"
#include "core/engine.hpp"
#include "ui/git_rpc/git_command.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kFilesListPage = 100;
inline constexpr std::uint64_t kStagedOldSideMaxBytes = 2ull * 1024 * 1024;

// One file, change or git method over the engine's workspace. It never fails: refusals and
// missing files are result values. Parameters that are not an object read as an empty one.
using FilesMethod = nlohmann::json (*)(const nlohmann::json& params, core::AgentEngine& engine);

nlohmann::json files_list_method(const nlohmann::json& params, core::AgentEngine& engine);
// A workspace file read plainly (checked_reads/file_reads.hpp: a file that is not UTF-8 reads
// as an empty text, a held revision is paged anyway, a missing path is checked each time).
// With the worker's lanes, the facts of a file that is read page by page (revision, size,
// UTF-8 validity) are kept in their payload cache while the file keeps its identity.
nlohmann::json files_read_method(const nlohmann::json& params, core::AgentEngine& engine,
                                 core::capability_adapter::CapabilityIsolationAdapter* lanes = nullptr);
nlohmann::json changes_list_method(const nlohmann::json& params, core::AgentEngine& engine);
nlohmann::json changes_read_method(const nlohmann::json& params, core::AgentEngine& engine);
nlohmann::json workspace_branch_method(const nlohmann::json& params, core::AgentEngine& engine);

// A git or GitHub method, run as the user's own action: what it writes to the repository's
// git setup is the user's (see infrastructure/git_guard/git_setup_guard.hpp).
nlohmann::json run_user_git_method(git_rpc::GitMethod method, const nlohmann::json& params,
                                   core::AgentEngine& engine);
template <git_rpc::GitMethod method>
nlohmann::json user_git_method(const nlohmann::json& params, core::AgentEngine& engine) {
    return run_user_git_method(method, params, engine);
}

// The workspace file reader behind "artifact.read" for a path that names no run.
class IFilesRpc {
public:
    virtual ~IFilesRpc() = default;
    // The page of the request's parameters, as `files_read_method` answers; refusals are
    // inside it.
    virtual nlohmann::json files_read(const nlohmann::json& params, core::AgentEngine& engine) const = 0;
};

// The shipped reader over the engine's workspace, with the worker's lanes' payload cache.
class WorkspaceFilesRpc final : public IFilesRpc {
public:
    explicit WorkspaceFilesRpc(std::shared_ptr<core::capability_adapter::CapabilityIsolationAdapter> lanes = nullptr)
        : lanes_(std::move(lanes)) {}
    nlohmann::json files_read(const nlohmann::json& params, core::AgentEngine& engine) const override;

private:
    std::shared_ptr<core::capability_adapter::CapabilityIsolationAdapter> lanes_;
};

using FilesRpcHandle = std::shared_ptr<const IFilesRpc>;

// {"branch": "branch:<name>" | "detached:<id>" | "branch:main" | "unversioned"} from .git/HEAD.
nlohmann::json workspace_branch_answer(const std::filesystem::path& root);

} // namespace dz::ui::worker
