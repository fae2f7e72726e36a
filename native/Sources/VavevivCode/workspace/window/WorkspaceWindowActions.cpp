// The screen side of the palette's commands and the omnibar's selections: what the action list
// reads of the inspector, the walkthrough and the pickers, and the commands only this window's
// widgets can carry out. The list itself and every rule are the model's.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::app {

class WorkspaceWindow::ActionHost final : public core::WorkspaceActionHost {
public:
    explicit ActionHost(WorkspaceWindow& window) : w_(window) {}

    bool reasoningPickerEnabled() const override {
        return w_.findPanel<ModelRow>() != nullptr &&
               w_.modelRowPane().reasoningPicker != nullptr &&
               w_.modelRowPane().reasoningPicker->isEnabled();
    }
    bool inspectorVisible() const override {
        return w_.inspectorPanel_ != nullptr && !w_.pane().inspector->isHidden();
    }
    bool documentViewHidden() const override {
        return w_.inspectorPanel_ == nullptr || w_.pane().documents->isHidden();
    }
    bool walkthroughVisible() const override {
        auto* panel = w_.taskContextPanel();
        auto* page = panel != nullptr ? panel->walkthroughPage() : nullptr;
        return page != nullptr && page->isVisibleTo(&w_);
    }
    std::u16string inspectorText() const override {
        const auto text = w_.pane().inspection->toPlainText();
        return {reinterpret_cast<const char16_t*>(text.utf16()),
                static_cast<std::size_t>(text.size())};
    }
    std::vector<core::CodeDeclaration> declarations() const override {
        // Only a file page has declarations; a diff or a report has none.
        const auto& file = w_.model_->inspector().inspectedFile();
        if (!file || w_.model_->inspector().inspectedDiff()) return {};
        return core::CodeOutline::declarations(core::utf8(inspectorText()), *file);
    }

    void perform(core::WorkspaceCommand command,
                 const core::WorkspaceCommandArgument& argument) override {
        using C = core::WorkspaceCommand;
        const auto click = [](QAbstractButton* button) {
            if (button != nullptr && button->isEnabled()) button->click();
        };
        // The sidebar entries reveal the sidebar on their tab.
        if (command == C::showChats || command == C::showFiles || command == C::showChanges ||
            command == C::showRecordedRuns)
            w_.leftSidebar_->show();
        switch (command) {
        case C::showChats: w_.switchNavigatorTab(0); break;
        case C::showFiles:
            w_.showNavigatorTab(1);
            w_.model_->collaborators().navigation->navigateToFiles();
            break;
        case C::showChanges:
            w_.showNavigatorTab(2);
            w_.model_->collaborators().navigation->selectChanges();
            break;
        case C::showRecordedRuns:
            w_.showNavigatorTab(1);
            w_.navigate(core::WorkspaceDestination::sessions);
            break;
        case C::runCiGate: w_.runDazCiGate(); break;
        case C::setProfile: w_.switchAgentProfile(argument.text); break;
        case C::toggleNavigation: w_.toggleNavigation(); break;
        case C::showSourceControl: w_.showSourceControl(); break;
        case C::openInTerminal: w_.openTerminal(); break;
        case C::projectLibrary:
            if (w_.onProjects) w_.onProjects();
            return;
        case C::chatGPTConnection:
            if (w_.onAccount) w_.onAccount();
            return;
        case C::changeReasoning: click(w_.modelRowPane().reasoningPicker); break;
        case C::chooseModel: w_.showModels(); break;
        case C::memory: w_.showMemory(); break;
        case C::reloadInspection: click(w_.pane().reloadButton); break;
        case C::inspectBack: click(w_.pane().inspectionBack); break;
        case C::inspectForward: click(w_.pane().inspectionForward); break;
        case C::findInPage: click(w_.pane().inspectionFind); break;
        case C::filterWalkthrough:
            if (walkthroughVisible()) w_.focusWalkthroughFilter();
            break;
        default:
            // The model runs the other commands itself.
            return;
        }
        w_.render();
    }

    void openInspectorInCentre() override {
        w_.pane().inspector->show();
        w_.render();
    }
    void selectInspectorText(const core::TextRange& range) override {
        QTextCursor cursor(w_.pane().inspection->document());
        cursor.setPosition(static_cast<int>(range.location));
        cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
        w_.pane().inspection->setTextCursor(cursor);
        w_.pane().inspection->ensureCursorVisible();
        w_.pane().inspection->setFocus(Qt::OtherFocusReason);
    }
    // The inspector's own line navigation, which knows the page's first line.
    void goToLine(std::int64_t line, std::int64_t column) override { w_.goToLine(line, column); }

private:
    WorkspaceWindow& w_;
};

void WorkspaceWindow::bindActionHost() {
    actionHost_ = std::make_shared<ActionHost>(*this);
    model_->commands().setActionHost(actionHost_.get());
    bindQuickOpen();
}

} // namespace vaveviv::app
