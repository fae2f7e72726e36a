#pragma once
// The window's conversation list as a panel: the conversation sidebar fed from the
// conversations model (its pages, selection, switching and deletion), with New, select and
// paging going straight to the model. What the list needs of its window (the delete sheet,
// the menus, the chat title, the projects and account buttons) comes in as a few services.

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QString>

#include "VavevivCode/conversations/ConversationSidebar.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"

namespace vaveviv::core {
class ConversationsModel;
} // namespace vaveviv::core

namespace vaveviv::app {

class FeaturePanelSite;

class ConversationListPanel final : public WindowPanel {
public:
    // What the list asks of its window; an unset service does nothing.
    struct Services {
        std::string folder;
        // Asks before deleting a conversation of the loaded page.
        std::function<void(const std::string& conversation)> confirmDelete;
        // Pops a conversation's row menu, or the workspace options, up under `anchor`.
        std::function<void(const core::ConversationSummary&, QWidget* anchor)> conversationMenuAt;
        std::function<QMenu*(const core::ConversationSummary&)> conversationMenu;
        std::function<void(QWidget* anchor)> workspaceMenuAt;
        std::function<void()> showProjects;
        std::function<void()> showAccount;
        std::function<void(const QString& title)> setChatTitle;
    };

    // The model is held weakly: the list does nothing once it has gone.
    ConversationListPanel(std::weak_ptr<core::ConversationsModel> conversations, Services services,
                          QWidget* parent);
    ~ConversationListPanel() override;

    // Registers the list for the window's conversation list place.
    static void registerIn(PanelRegistry& registry,
                           std::weak_ptr<core::ConversationsModel> conversations,
                           Services services);

    QWidget* widget() const override { return sidebar_.data(); }
    void dispose() override;
    ConversationSidebar* sidebar() const { return sidebar_.data(); }

    // Shows the model's list, its selection and paging, and the chat title.
    void showConversations();
    // The list did not load: the rows stay, paging waits for a list that loads.
    void showListFailure(const std::string& message);
    // Keeps New, the rows and the paging buttons in step with whether a switch may start.
    void showSwitching();

private:
    std::weak_ptr<core::ConversationsModel> model_;
    Services services_;
    QPointer<ConversationSidebar> sidebar_;
    bool disposed_ = false;
};

// Registers the list with the window's conversations and the window's screen for its menus.
void installConversationList(FeaturePanelSite& site);

} // namespace vaveviv::app
