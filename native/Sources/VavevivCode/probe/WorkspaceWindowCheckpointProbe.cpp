// The workspace window's checkpoint probe steps: each is passed to the open checkpoint
// browser as the browser's own step name; and "queue-edit", which edits the first waiting
// instruction as its Edit button does.
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"

namespace vaveviv::app {

bool WorkspaceWindow::checkpointProbeStep(const std::string& name) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kForwarded = {
        {"checkpoint-review", {"review"}},
        {"checkpoint-review-compact", {"review"}},
        {"checkpoint-review-selected", {"review-selected"}},
        {"checkpoint-flag", {"flag"}},
        {"checkpoint-flagged", {"flagged"}},
        {"checkpoint-safety", {"safety"}},
        {"checkpoint-search", {"search:Make my app"}},
        {"checkpoint-search-empty", {"search:no-such-message"}},
        {"checkpoint-all", {"search:", "all"}},
        {"checkpoint-restore", {"restore"}},
    };
    const auto& browser = model_->checkpointRestore().checkpointWindow();
    if (name == "checkpoint-close") {
        if (browser && browser->visible()) browser->navigateProbe("close");
        focusComposer();
        return true;
    }
    if (name == "queue-edit") {
        const auto waiting = model_->instructionQueue().instructions();
        if (!waiting.empty()) model_->instructionQueue().edit(waiting.front());
        return true;
    }
    for (const auto& [step, forwarded] : kForwarded) {
        if (step != name) continue;
        if (browser)
            for (const auto& each : forwarded) browser->navigateProbe(each);
        return true;
    }
    return false;
}

core::Json WorkspaceWindow::checkpointProbeLayout() const {
    const auto& browser = model_->checkpointRestore().checkpointWindow();
    return browser ? browser->diagnostics() : core::Json::object();
}

} // namespace vaveviv::app
