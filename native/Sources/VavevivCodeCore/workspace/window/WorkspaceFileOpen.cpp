/*
 * Decides which saved reading position, branch and notice go with opening a file. planFileOpen()
 * works from the branch reply, loads the saved positions on demand and picks one through
 * savedViewport(); fileOpenReplyCurrent() tells whether a reply still applies. Nothing here keeps
 * state.
 */
#include "VavevivCodeCore/workspace/window/WorkspaceFileOpen.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/WorkspaceViewportStore.hpp"

namespace vaveviv::core {

bool fileOpenReplyCurrent(std::int64_t sentGeneration, std::int64_t generation,
                          const std::optional<std::string>& inspectedFile,
                          const std::string& path) {
    // With no inspected file this is false for every path, since an empty optional never equals a
    // filled one.
    return generation == sentGeneration && inspectedFile == std::optional<std::string>(path);
}

std::optional<WorkspaceViewport> savedViewport(const std::vector<WorkspaceViewport>& saved,
                                               const std::string& branch, const std::string& path) {
    const auto kind = WorkspaceViewport::kindForPath(path);
    for (const auto& viewport : saved) {
        // The first match in list order wins, and an entry saved under another kind is passed
        // over.
        if (viewport.branch == branch && viewport.path == path && viewport.kind == kind)
            return viewport;
    }
    return std::nullopt;
}

FileOpenPlan planFileOpen(const std::string& path, const RequestResult& branchReply,
                          const SavedViewportLoader& loadSaved) {
    FileOpenPlan plan;
    if (!branchReply) {
        plan.notice = std::string(kBranchUnknownNotice) + errorMessage(branchReply.error());
        return plan;
    }
    const auto* branch = jsonText(*branchReply, "branch");
    // A reply without a branch text gives an empty plan: no notice and no load.
    if (branch == nullptr) return plan;
    plan.viewportBranch = *branch;
    const auto saved = loadSaved();
    // The branch set above stays in the plan even when loading fails.
    if (!saved) {
        plan.notice = std::string(kViewportUnreadableNotice) + saved.error().message;
        return plan;
    }
    plan.viewport = savedViewport(*saved, *branch, path);
    return plan;
}

} // namespace vaveviv::core
