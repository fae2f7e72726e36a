// The inspector's probe steps and the keys of the layout report it fills in.
#include <algorithm>

#include <QLabel>
#include <QPushButton>

#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/conversations/ConversationContextReport.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"
#include "VavevivCodeCore/workspace/WorkspaceMenus.hpp"

namespace vaveviv::app {
namespace {

using Kind = core::InspectionDestination::Kind;
using Link = core::ConversationContextLink;
using Related = core::RunDetails::Related;

// Turns inspector step names into operations on the current pane, and reports the inspector's
// state under fixed layout keys. The steps and the report share one spelling of the evidence
// kinds, so a kind read from the report can be used in a "related:" step. Steps act on whichever
// page the pane shows, so a pass has to open the right page before it follows a link from it.
std::string_view kindText(Related::Kind kind) {
    switch (kind) {
    case Related::Kind::activity: return "activity";
    case Related::Kind::run: return "run";
    case Related::Kind::checkpoint: return "checkpoint";
    }
    // Reached only by a value that matches no case; such a link is spelled as a run.
    return "run";
}

// The context page's link a step opens.
std::optional<Link> contextLinkStep(std::string_view name) {
    if (name == "context-history") return Link::history;
    if (name == "context-memory") return Link::memory;
    if (name == "context-saved-state") return Link::savedState;
    return std::nullopt;
}

// The first record of `runs` in `state` whose "id" is a text.
std::optional<std::string> firstRunIn(const std::vector<core::Json>& runs, std::string_view state) {
    // A run whose state is missing or is not text is passed over rather than compared.
    const auto found = std::ranges::find_if(runs, [&](const core::Json& run) {
        const auto* value = core::jsonText(run, "state");
        return value != nullptr && *value == state;
    });
    if (found == runs.end()) return std::nullopt;
    const auto* id = core::jsonText(*found, "id");
    return id != nullptr ? std::optional<std::string>(*id) : std::nullopt;
}

} // namespace

// The result says whether the name belongs to the inspector, not whether anything happened: a step
// with no link, run or conversation to act on still returns true. The caller tries its other
// handlers only after false.
bool WorkspaceWindow::inspectorProbeStep(const std::string& name) {
    const auto isOneOf = [&](std::initializer_list<std::string_view> names) {
        return std::ranges::find(names, std::string_view(name)) != names.end();
    };
    const auto& conversation = model_->conversations().currentConversation();
    if (name.starts_with("related:")) {
        // The run page's evidence menu lists the pane's evidence links in order; the first of the
        // kind.
        std::vector<std::string> kinds;
        // The kinds keep the order of evidenceLinks, so a position in one is a position in the
        // other. With links activity, run, run, the step "related:run" leaves "run" after its
        // eight-character prefix and picks item 2, which is entry 1.
        for (const auto& link : pane().evidenceLinks) kinds.emplace_back(kindText(link.kind));
        // The pop-up's item n (after its title item) is the menu's entry n - 1.
        if (const auto item = core::relatedEvidenceItem(kinds, std::string_view(name).substr(8)))
            pane().chooseRelatedEvidence(static_cast<std::size_t>(*item - 1));
    } else if (isOneOf({"back", "context-history-back"})) {
        pane().inspectBack();
    } else if (name == "forward") {
        pane().inspectForward();
    } else if (name == "context-history-next") {
        pane().nextPage();
    } else if (name == "context-history-previous") {
        pane().previousPage();
    } else if (isOneOf({"find", "context-history-find"})) {
        pane().findInInspection();
    } else if (isOneOf({"reload", "context-reload", "context-history-reload", "saved-state-reload",
                        "dazazod-reload"})) {
        pane().reloadPage();
    } else if (const auto link = contextLinkStep(name)) {
        // The context page's menu holds its links in their fixed order; another page's menu
        // holds other things, so the step waits for the context page.
        const auto* current = pane().inspectionHistory.current();
        // A link's position in this list is used as its menu entry, so the list and the menu must
        // keep the same order. On another page nothing is chosen, yet the step counts as handled.
        const auto& links = core::kConversationContextLinks;
        if (const auto at = std::ranges::find(links, *link);
            current != nullptr && current->kind == Kind::context && at != links.end())
            pane().chooseRelatedEvidence(static_cast<std::size_t>(at - links.begin()));
    } else if (isOneOf({"saved-state-open", "dazazod-open"})) {
        // Entry 0 belongs to the menu of whichever page is current; the kind of page is not
        // checked here.
        pane().chooseRelatedEvidence(0);
    } else if (name == "context-history-empty") {
        if (conversation) pane().inspect({Kind::contextHistory, *conversation, false}, true);
    } else if (name == "output") {
        pane().openRecordedOutput();
    } else if (name == "sessions") {
        core::WorkspaceMenuItem item;
        item.command = core::WorkspaceMenuCommand::showRecordedRuns;
        // The call returns the action for the item, and the second pair of parentheses runs it.
        // The recorded runs are asked for before a cancelled run is opened.
        optionsMenuAction(item)();
        if (const auto run = firstRunIn(model_->transcript().runs(), "cancelled"))
            pane().inspect({Kind::run, *run, false}, true);
    } else if (name == "run-output") {
        if (const auto run = firstRunIn(model_->transcript().runs(), "complete"))
            pane().inspect({Kind::run, *run, false}, true);
    } else {
        return false;
    }
    return true;
}

// Writes into the caller's object and replaces values already under these keys, so it has to run
// after the caller has set its defaults.
void WorkspaceWindow::inspectorProbeLayout(core::Json& layout) const {
    layout["inspectionTitle"] = pane().inspectorTitle->text().toStdString();
    layout["inspectionPage"] = pane().pageLabel->text().toStdString();
    layout["canInspectBack"] = pane().inspectionHistory.canGoBack();
    layout["canInspectForward"] = pane().inspectionHistory.canGoForward();
    layout["findBarVisible"] = pane().findBarVisible();
    // isHidden reads the button's own flag, so a hidden parent does not change the answer.
    layout["recordedOutputAvailable"] = !pane().recordedOutput->isHidden();
    core::Json related = core::Json::array();
    for (const auto& link : pane().evidenceLinks)
        related.push_back(core::Json{
            {"kind", std::string(kindText(link.kind))}, {"id", link.id}, {"label", link.label}});
    layout["relatedEvidence"] = std::move(related);
}

} // namespace vaveviv::app
