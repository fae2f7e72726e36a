#pragma once
// How a turn has the git setup of its workspace watched around every tool batch: the file
// tools, an unrestricted command and anything else a batch runs can write a repository's
// configuration or hooks, which the user's own git would run later. The implementation is
// the git setup guard in infrastructure.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::core {

// One watch, started before the batch; finishing it compares with what was noted.
class IGitSetupWatch {
public:
    virtual ~IGitSetupWatch() = default;
    virtual void finish() = 0;
};

class IGitSetupWatcher {
public:
    virtual ~IGitSetupWatcher() = default;
    // Notes the setup that writers in `folders` of `workspace_root` can reach: the root's
    // repository, every repository between the root and each folder, and every repository
    // below the root (found in the work tree, whatever the folders: so a place the bound
    // below left out is still watched through its repository).
    virtual std::unique_ptr<IGitSetupWatch> watch(
        const std::filesystem::path& workspace_root,
        const std::vector<std::filesystem::path>& folders) const = 0;
};

// The watch around a writer that is not a tool batch (an undo, a restore of a checkpoint): it
// writes files anywhere in the work tree (a hooks folder `core.hooksPath` names there
// included) and, from the journal, in git folders, so the whole workspace is watched like a
// batch's. None without a watcher.
std::unique_ptr<IGitSetupWatch> watch_whole_workspace(
    const std::shared_ptr<const IGitSetupWatcher>& watcher,
    const std::filesystem::path& workspace_root);

// Places named by one batch beyond which only a place in a git folder is still added.
inline constexpr std::size_t kMaxWatchedToolFolders = 64;

// The places a tool call's arguments name inside the workspace, at any depth of the arguments
// (a nested call of execute_tools included), read as the tools read them: `arguments` as the
// tool runs with them (the parser's aliases and near-miss keys applied for its parameters);
// the aliases of a nested call are applied here. The paths, working folders and move ends,
// and the files a patch names as the patch engine reads it. A path that leaves the workspace
// is left out; past `kMaxWatchedToolFolders` places in `out` only a path with a `.git`
// segment is added.
void add_tool_call_folders(const std::filesystem::path& workspace_root,
                           const nlohmann::json& arguments,
                           std::vector<std::filesystem::path>& out);

} // namespace dz::core
