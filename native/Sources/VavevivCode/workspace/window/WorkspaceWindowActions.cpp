// The screen side of the palette's commands and the omnibar's selections: what the action list
// reads of the inspector, the walkthrough and the pickers, and the commands only this window's
// widgets can carry out (its screen, to the command rows). The list itself and every rule are
// the model's.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

#include "VavevivCode/conversations/ConversationListScreen.hpp"
#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindowNavigation.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/workspace/QuickOpenProviders.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"

namespace vaveviv::app {

// Adapts the window to three interfaces at once, so the command rows, the palette and the
// conversation list can act on it without knowing its widgets. The object holds nothing but a
// reference to the window, which therefore has to outlive it. Queries read the widgets at the
// moment of the call and cache nothing; commands forward to the window, its panels, its model's
// navigation or a real button. bindActionHost creates the one instance and hands it over under
// each interface.
class WorkspaceWindow::ActionHost final : public core::WorkspaceActionHost,
                                            public core::WorkspaceScreen,
                                            public ConversationListScreen {
public:
    explicit ActionHost(WorkspaceWindow& window) : w_(window) {}

    // The findPanel test has to come first, because modelRowPane dereferences the same lookup
    // without a check.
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
    // isVisibleTo ignores whether the window itself is on screen, so a minimised window can still
    // answer true, while a hidden parent between the page and the window makes it false.
    bool walkthroughVisible() const override {
        auto* panel = w_.taskContextPanel();
        auto* page = panel != nullptr ? panel->walkthroughPage() : nullptr;
        return page != nullptr && page->isVisibleTo(&w_);
    }
    // Copies the page as UTF-16 code units, the unit QTextCursor positions count in as well. A
    // character outside the basic plane, such as an emoji, takes two.
    std::u16string inspectorText() const override {
        const auto text = w_.pane().inspection->toPlainText();
        return {reinterpret_cast<const char16_t*>(text.utf16()),
                static_cast<std::size_t>(text.size())};
    }
    std::vector<core::CodeDeclaration> declarations() const override {
        // Only a file page has declarations; a diff or a report has none.
        const auto& file = w_.model_->inspector().inspectedFile();
        // A diff wins over a file: with both set, the list is still empty.
        if (!file || w_.model_->inspector().inspectedDiff()) return {};
        return core::CodeOutline::declarations(core::utf8(inspectorText()), *file);
    }

    // The screen's commands; the model redraws the window after each.
    void showChats() override {
        w_.leftSidebar_->show();
        w_.switchNavigatorTab(0);
    }
    void showFiles() override {
        w_.leftSidebar_->show();
        // Selects the tab without loading, since the navigation call that follows fills the list;
        // switchNavigatorTab would also carry out the tab's own action.
        w_.showNavigatorTab(1);
        w_.model_->collaborators().navigation->navigateToFiles();
    }
    void showChanges() override {
        w_.leftSidebar_->show();
        w_.showNavigatorTab(2);
        w_.model_->collaborators().navigation->selectChanges();
    }
    void showRecordedRuns() override {
        w_.leftSidebar_->show();
        // Recorded runs share tab 1 with the files; the destination passed next decides what is
        // listed there.
        w_.showNavigatorTab(1);
        w_.navigator().navigate(core::WorkspaceDestination::sessions);
    }
    void toggleNavigation() override { w_.toggleNavigation(); }
    void showSourceControl() override { w_.showSourceControl(); }
    void openInTerminal() override { w_.openTerminal(); }
    void runCiGate() override { w_.pane().runDazCiGate(); }
    void switchAgentProfile(const std::string& identifier) override {
        w_.pane().switchAgentProfile(identifier);
    }
    void changeReasoning() override { clickEnabled(w_.modelRowPane().reasoningPicker); }
    void chooseModel() override { w_.showModels(); }
    void showMemory() override { w_.showMemory(); }
    void reloadInspection() override { clickEnabled(w_.pane().reloadButton); }
    void inspectBack() override { w_.pane().inspectBack(); }
    void inspectForward() override { w_.pane().inspectForward(); }
    void findInPage() override { clickEnabled(w_.pane().inspectionFind); }
    void filterWalkthrough() override {
        if (walkthroughVisible()) w_.focusWalkthroughFilter();
    }
    void showProjects() override {
        // The callback is optional, and calling an empty std::function would throw.
        if (w_.onProjects) w_.onProjects();
    }
    void showAccount() override {
        if (w_.onAccount) w_.onAccount();
    }

    // The conversation list's menus, sheet and title.
    void confirmDelete(const std::string& conversation) override {
        w_.confirmDeleteConversation(conversation);
    }
    void conversationMenuAt(const core::ConversationSummary& conversation,
                            QWidget* anchor) override {
        // The menu arrives owned by this caller; popUpBelow takes that over, as the menu deletes
        // itself once closed.
        popUpBelow(w_.buildConversationMenu(conversation), anchor);
    }
    // Nothing pops up here: the menu is returned unshown and its ownership passes to the caller.
    QMenu* conversationMenu(const core::ConversationSummary& conversation) override {
        return w_.buildConversationMenu(conversation);
    }
    void workspaceMenuAt(QWidget* anchor) override {
        popUpBelow(w_.buildWorkspaceOptionsMenu(), anchor);
    }
    void setChatTitle(const QString& title) override { w_.setChatTitle(title); }

    void openInspectorInCentre() override {
        w_.pane().inspector->show();
        w_.render();
    }
    void selectInspectorText(const core::TextRange& range) override {
        QTextCursor cursor(w_.pane().inspection->document());
        cursor.setPosition(static_cast<int>(range.location));
        // KeepAnchor leaves the anchor at the start, so a location of 10 with an end() of 15
        // selects units 10 to 14 and puts the cursor at 15.
        cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
        // The cursor built above is independent of the view; the selection appears only once it is
        // set here, and scrolling follows the view's own cursor.
        w_.pane().inspection->setTextCursor(cursor);
        w_.pane().inspection->ensureCursorVisible();
        w_.pane().inspection->setFocus(Qt::OtherFocusReason);
    }
    // The inspector's own line navigation, which knows the page's first line.
    void goToLine(std::int64_t line, std::int64_t column) override {
        w_.pane().goToLine(line, column);
    }

private:
    // Going through the button runs the same handlers as a user's press and lets its enabled state
    // veto the command.
    static void clickEnabled(QAbstractButton* button) {
        if (button != nullptr && button->isEnabled()) button->click();
    }

    WorkspaceWindow& w_;
};

// Needs model_ and navigation_ to exist already, since both are dereferenced here.
void WorkspaceWindow::bindActionHost() {
    auto host = std::make_shared<ActionHost>(*this);
    // Only a raw pointer is passed; actionHost_ is what keeps the object alive.
    model_->commands().setActionHost(host.get());
    auto& scope = model_->commands().scope();
    scope.provide(static_cast<core::WorkspaceScreen&>(*host));
    scope.provide(static_cast<ConversationListScreen&>(*host));
    // This is the window's own navigation_, not the result of navigation(), which may be another
    // one in a test.
    scope.provide(static_cast<core::WorkspaceNavigation&>(*navigation_));
    // Leaves the local host empty, so every use of it has to come before; the object keeps its
    // address, and the pointer and references given out above stay valid.
    actionHost_ = std::move(host);
    bindQuickOpen();
}

} // namespace vaveviv::app
