#pragma once
// Opening a workspace file at its saved reading position: the position is saved per branch, so
// the engine's "workspace.branch" reply decides whether a position is looked up at all, which
// saved one matches, and what the user is told when either step fails. The file opens in every
// case; a failure only costs the saved position.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/workspace/WorkspaceViewportStore.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kBranchUnknownNotice =
    "Could not identify the current branch; file position will not be saved. ";
inline constexpr std::string_view kViewportUnreadableNotice =
    "Could not restore the saved file position. ";

using SavedViewportLoader = std::function<ViewportResult<std::vector<WorkspaceViewport>>()>;

struct FileOpenPlan {
    std::optional<std::string> viewportBranch; // the branch positions are saved under from now on
    std::optional<std::string> notice;          // shown before the file opens
    std::optional<WorkspaceViewport> viewport;  // the saved position to restore
};

// Whether a branch reply still belongs to the file it was asked for: no inspection began since
// `sentGeneration` and the inspector still shows `path`.
bool fileOpenReplyCurrent(std::int64_t sentGeneration, std::int64_t generation,
                          const std::optional<std::string>& inspectedFile, const std::string& path);

// The saved position of `path` on `branch` for the kind its extension asks for.
std::optional<WorkspaceViewport> savedViewport(const std::vector<WorkspaceViewport>& saved,
                                               const std::string& branch, const std::string& path);

// What opening `path` does with the branch reply; `loadSaved` reads the stored positions and is
// called only when the reply names a branch.
FileOpenPlan planFileOpen(const std::string& path, const RequestResult& branchReply,
                          const SavedViewportLoader& loadSaved);

} // namespace vaveviv::core
