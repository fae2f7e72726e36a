// The conversation list of the window's left column: its pages, its New / select / delete
// callbacks (every switch goes through the model, which refuses while work runs and confirms
// the engine's answer), the delete sheet, the row and workspace menus, and the probe's
// conversation steps.
#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::renderConversationSwitching() {
    if (auto* list = conversationList()) list->showSwitching();
}

ConversationListPanel* WorkspaceWindow::conversationList() const {
    for (const auto& panel : panels_)
        if (auto* list = dynamic_cast<ConversationListPanel*>(panel.get())) return list;
    return nullptr;
}

void WorkspaceWindow::popUpBelow(QMenu* menu, QWidget* anchor) {
    if (menu == nullptr || anchor == nullptr) {
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 2)));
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
