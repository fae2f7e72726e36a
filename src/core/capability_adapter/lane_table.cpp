/*
 * Sorts RPC method names into lanes and flags those that change the workspace or a remote, by
 * searching fixed name lists. The four lane lists share no name, so the order in which they are
 * tested does not affect the result. The two mutation lists are independent of the lanes: a
 * method's lane does not tell whether it mutates.
 */
#include "core/capability_adapter/lane_table.hpp"

#include <algorithm>
#include <array>

namespace dz::core::capability_adapter {

namespace {

using domain::types::CapabilityLane;

// The sizes are written out by hand and must match the names. Too small a number fails to compile;
// too large a one leaves empty entries, which would match an empty method name.
constexpr std::array<std::string_view, 6> kTurnExecution = {"tick", "chat", "swarm", "slash", "flight",
                                                            "task.submit"};

constexpr std::array<std::string_view, 27> kWorkspaceIo = {
    "files.list",      "files.read",         "files.readBinary",   "files.search",
    "changes.list",    "changes.read",       "workspace.branch",   "git.log",
    "git.init",        "git.acceptSetup",    "git.show",           "git.stage",          "git.stash",
    "git.stashPop",    "git.commit",         "git.unstage",        "git.discard",
    "git.checkout",    "git.branchList",     "git.addRemote",      "git.generateCommitMessage",
    "turn.undo",       "checkpoint.preview", "checkpoint.restore", "ci_gate.run",
    "dazazod.check",   "project.discover"};

constexpr std::array<std::string_view, 14> kExternalNetwork = {
    "signIn",   "side.query", "models.list", "models.select",   "models.refresh",   "models.discover",
    "git.push", "git.pull",   "git.sync",    "git.fetch",       "git.connectRepo",  "git.githubStatus",
    "git.githubSignIn",       "git.publishGitHub"};

constexpr std::array<std::string_view, 19> kAutomation = {
    "skills.dag",       "skills.lint",       "skills.forge",     "soul.status",
    "spatial.query",    "spatial.ground",    "spatial.health",   "spatial.execute",
    "browser.action",   "browser.snapshot",  "browser.navigate", "computer.action",
    "computer.health",  "computer.capture",  "computer.observe", "computer.consult",
    "computer.patterns", "computer.interpret", "computer.orchestrate"};

// Crosses lanes: git.pull and git.sync run in ExternalNetwork, the others in WorkspaceIo.
constexpr std::array<std::string_view, 12> kWorkspaceMutating = {
    "git.init",    "git.pull",    "git.sync",     "git.stage",    "git.stash", "git.stashPop",
    "git.commit",  "git.unstage", "git.discard",  "git.checkout", "turn.undo", "checkpoint.restore"};

// Shares no name with kWorkspaceMutating. git.addRemote runs in WorkspaceIo, the others in
// ExternalNetwork.
constexpr std::array<std::string_view, 6> kRemoteMutatingGit = {
    "git.push", "git.fetch", "git.addRemote", "git.connectRepo", "git.githubSignIn", "git.publishGitHub"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view method) {
    return std::ranges::find(names, method) != names.end();
}

} // namespace

// "git.pull" misses the first two lists and is found in the third, giving ExternalNetwork.
// "Git.pull" matches none and falls through to Control.
CapabilityLane classify_rpc_lane(std::string_view method) {
    if (listed(kTurnExecution, method)) return CapabilityLane::TurnExecution;
    if (listed(kWorkspaceIo, method)) return CapabilityLane::WorkspaceIo;
    if (listed(kExternalNetwork, method)) return CapabilityLane::ExternalNetwork;
    if (listed(kAutomation, method)) return CapabilityLane::Automation;
    return CapabilityLane::Control;
}

bool is_workspace_mutating_rpc(std::string_view method) { return listed(kWorkspaceMutating, method); }

bool is_remote_mutating_git_rpc(std::string_view method) { return listed(kRemoteMutatingGit, method); }

} // namespace dz::core::capability_adapter
