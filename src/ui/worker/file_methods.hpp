#pragma once
// The handler of the worker's file, change and git methods: "files.list", "files.read",
// "changes.list", "changes.read" and "workspace.branch" itself, every other name through the
// GitHub methods and then the git methods, and {"entries": []} for a name nobody serves.
// It never fails: refusals and missing files are result values.

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/capability_adapter/capability_adapter.hpp"
#include "core/engine.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kFilesListPage = 100;
inline constexpr std::uint64_t kReadPageDefault = 65536;
inline constexpr std::uint64_t kReadPageMax = 524288;
inline constexpr std::uint64_t kReadFileMaxBytes = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kStagedOldSideMaxBytes = 2ull * 1024 * 1024;

class IFilesRpc {
public:
    virtual ~IFilesRpc() = default;
    // The result object of one file, change or git method; refusals are inside it.
    virtual nlohmann::json handle_files_rpc(std::string_view method, const nlohmann::json& params,
                                            core::AgentEngine& engine) const = 0;
};

// The shipped handler over the engine's workspace, session edits and receipts. With the
// worker's lanes, the facts of a file that is read page by page (revision, size, UTF-8
// validity) are kept in their payload cache while the file keeps its identity.
class WorkspaceFilesRpc final : public IFilesRpc {
public:
    explicit WorkspaceFilesRpc(std::shared_ptr<core::capability_adapter::CapabilityIsolationAdapter> lanes = nullptr)
        : lanes_(std::move(lanes)) {}
    nlohmann::json handle_files_rpc(std::string_view method, const nlohmann::json& params,
                                    core::AgentEngine& engine) const override;

private:
    std::shared_ptr<core::capability_adapter::CapabilityIsolationAdapter> lanes_;
};

using FilesRpcHandle = std::shared_ptr<const IFilesRpc>;

nlohmann::json handle_files_rpc(std::string_view method, const nlohmann::json& params, core::AgentEngine& engine);

// A page length parameter: 65536 when absent or not a non-negative integer, 0 as 1, at most
// 524288.
std::uint64_t read_page_limit(const nlohmann::json& params);

// The path of a text read: "path", else "id" when "path" is absent; "README.md" when the key
// used holds no string.
std::string text_read_path(const nlohmann::json& params);

// {"branch": "branch:<name>" | "detached:<id>" | "branch:main" | "unversioned"} from .git/HEAD.
nlohmann::json workspace_branch_answer(const std::filesystem::path& root);

} // namespace dz::ui::worker
