// The conversation list of the window's left column: its pages, its New / select / delete
// callbacks (every switch goes through the model, which refuses while work runs and confirms
// the engine's answer), the delete sheet, the row and workspace menus, and the probe's
// conversation steps.
#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

#include "VavevivCode/conversations/ConversationSidebar.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::loadConversations(bool next) {
    model_->conversations().loadConversations(next);
}

void WorkspaceWindow::renderConversations() {
    if (conversationSidebar_ == nullptr) return;
    auto state = model_->conversations().conversationListState();
    conversationSidebar_->setSupportsDeletion(state.supportsDeletion);
    conversationSidebar_->update(std::move(state.conversations), std::move(state.selected),
                                 state.hasEarlier, state.hasLatest, state.canSwitch, {});
    setChatTitle(qt(state.chatTitle));
}

void WorkspaceWindow::conversationListFailed(const std::string& message) {
    if (conversationSidebar_ == nullptr) return;
    // The rows stay; paging waits for a list that loads.
    auto state = model_->conversations().conversationListState();
    conversationSidebar_->update(std::move(state.conversations), std::move(state.selected), false,
                                 false, state.canSwitch, message);
}

void WorkspaceWindow::renderConversationSwitching() {
    if (conversationSidebar_ != nullptr)
        conversationSidebar_->setCanSwitch(model_->conversations().canSwitchConversation());
}

void WorkspaceWindow::popUpBelow(QMenu* menu, QWidget* anchor) {
    if (menu == nullptr || anchor == nullptr) {
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 2)));
}

void WorkspaceWindow::wireConversationList() {
    auto* list = conversationSidebar_;
    if (list == nullptr) return;
    QPointer<WorkspaceWindow> self(this);
    list->onNew = [self] {
        if (self) self->model_->conversations().newConversation();
    };
    list->onSelect = [self](const std::string& conversation) {
        if (self) self->model_->conversations().switchConversation(conversation, false);
    };
    list->onDelete = [self](const std::string& conversation) {
        if (self) self->confirmDeleteConversation(conversation);
    };
    list->onMore = [self] {
        if (self) self->loadConversations(true);
    };
    list->onRecent = [self] {
        if (self) self->loadConversations(false);
    };
    list->onItemMenu = [self](const core::ConversationSummary& conversation, QWidget* anchor) {
        if (self) popUpBelow(self->buildConversationMenu(conversation), anchor);
    };
    list->buildItemMenu = [self](const core::ConversationSummary& conversation) -> QMenu* {
        return self ? self->buildConversationMenu(conversation) : nullptr;
    };
    list->onWorkspaceMenu = [self](QWidget* anchor) {
        if (self) popUpBelow(self->buildWorkspaceOptionsMenu(), anchor);
    };
}

void WorkspaceWindow::confirmDeleteConversation(const std::string& conversation) {
    const auto sheet = model_->conversations().deleteConversationSheet(conversation);
    if (!sheet) return;
    QPointer<WorkspaceWindow> self(this);
    auto* alert = AlertDialog::show(
        this, qt(sheet->message), qt(sheet->informative),
        {QStringLiteral("Cancel"), QStringLiteral("Delete Conversation")},
        [self, conversation](int choice) {
            if (self && choice == 1)
                self->model_->conversations().switchConversation(conversation, true);
        });
    alert->setObjectName(QStringLiteral("deleteConversationSheet"));
    const auto buttons = alert->buttons();
    if (buttons.size() > 1) {
        // The destructive choice is drawn in red.
        auto* destructive = buttons[1];
        auto palette = destructive->palette();
        palette.setColor(QPalette::ButtonText, QColor(215, 0, 21));
        destructive->setPalette(palette);
        destructive->setObjectName(QStringLiteral("deleteConversationButton"));
    }
}

bool WorkspaceWindow::conversationProbeStep(const std::string& name) {
    if (name == "conversation-new" || name == "new-conversation") {
        model_->conversations().newConversation();
        return true;
    }
    if (name == "previous-conversation") {
        // The list is newest first: its last entry is the oldest conversation.
        const auto& list = model_->conversations().conversationList();
        if (!list.empty()) model_->conversations().switchConversation(list.back().id, false);
        return true;
    }
    if (name == "conversation-delete-sheet" || name == "conversation-delete-sheet-compact") {
        if (const auto current = model_->conversations().currentConversation())
            confirmDeleteConversation(*current);
        return true;
    }
    return false;
}

} // namespace vaveviv::app
