#pragma once
// A real window whose features the command rules ask, put into the states the command tests
// name; the screen's facts (what its panels show) are the window's own and set by hand.

#include <set>
#include <string>
#include <utility>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/workspace/CommandScope.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "drafts/SubmissionControllerTestAccess.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace vaveviv::testing {

struct CommandWindow : WindowHarness {
    // Connected with `capabilities`, showing conversation "c1".
    void connectWith(std::set<std::string> capabilities) {
        connect(std::move(capabilities));
        snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    }
    // The window as its palette and the menu bar read it now.
    core::CommandContext context() const { return model->commands().commandContext(); }
    core::MenuContext menu() const { return menuOf(context()); }
    static core::MenuContext menuOf(core::CommandContext context) {
        core::MenuContext menu;
        menu.workspace = std::move(context);
        return menu;
    }

    // A request that waits for the user's decision.
    void awaitDecision() {
        model->approvals().setCurrent(
            core::ApprovalRequest{"r1", "op-1", "write_file", {}, {}, {}});
    }
    // The engine does not know whether the last instruction arrived; with `asking`, the window
    // is asking it already.
    void loseSubmission(bool asking = false) {
        core::SubmissionControllerTestAccess::setUncertainSubmission(
            model->submission(), core::WorkspaceDraftSubmission{"s1", "t", {}});
        if (asking) model->submission().reconcileSubmission();
    }
    // The newest run failed and may go on.
    void failLatestRun() { recordRuns(*this, {runRecord("run-1", "failed", {{"revision", 4}})}); }
};

} // namespace vaveviv::testing
