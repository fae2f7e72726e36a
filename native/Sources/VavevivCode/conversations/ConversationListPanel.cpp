/*
 * Connects the conversation sidebar to the conversations model in both directions. User actions
 * travel from the sidebar's callbacks either to the model or to a service of the window. State
 * travels back when one of the show methods takes a snapshot from the model and hands it to the
 * sidebar. The model is locked anew for each use, so actions and refreshes lapse quietly once it
 * has gone. The window's part is bound through the site, which looks its screen up when a service
 * is called.
 */
#include "VavevivCode/conversations/ConversationListPanel.hpp"

#include "VavevivCode/conversations/ConversationListScreen.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"

namespace vaveviv::app {

ConversationListPanel::ConversationListPanel(std::weak_ptr<core::ConversationsModel> conversations,
                                             Services services, QWidget* parent)
    : model_(std::move(conversations)), services_(std::move(services)),
      sidebar_(new ConversationSidebar(services_.folder, parent)) {
    // Every switch goes through the model, which refuses while work runs and confirms the
    // engine's answer. The callbacks reach `services_`, which lives as long as this panel;
    // dispose() takes them back.
    auto* list = sidebar_.data();
    // The callbacks hold this weak copy and not `this` or a shared pointer, so the sidebar neither
    // keeps the model alive nor calls one that has gone.
    const auto weak = model_;
    auto& s = services_;
    list->onNew = [weak] {
        if (const auto model = weak.lock()) model->newConversation();
    };
    list->onSelect = [weak](const std::string& conversation) {
        if (const auto model = weak.lock()) model->switchConversation(conversation, false);
    };
    list->onDelete = [&s](const std::string& conversation) {
        if (s.confirmDelete) s.confirmDelete(conversation);
    };
    list->onMore = [weak] {
        if (const auto model = weak.lock()) model->loadConversations(true);
    };
    list->onRecent = [weak] {
        if (const auto model = weak.lock()) model->loadConversations(false);
    };
    list->onItemMenu = [&s](const core::ConversationSummary& conversation, QWidget* anchor) {
        if (s.conversationMenuAt) s.conversationMenuAt(conversation, anchor);
    };
    // This callback has to return something, so an unset service answers with a null menu.
    list->buildItemMenu = [&s](const core::ConversationSummary& conversation) -> QMenu* {
        return s.conversationMenu ? s.conversationMenu(conversation) : nullptr;
    };
    list->onWorkspaceMenu = [&s](QWidget* anchor) {
        if (s.workspaceMenuAt) s.workspaceMenuAt(anchor);
    };
    list->onProjects = [&s] {
        if (s.showProjects) s.showProjects();
    };
    list->onAccount = [&s] {
        if (s.showAccount) s.showAccount();
    };
}

ConversationListPanel::~ConversationListPanel() { dispose(); }

void ConversationListPanel::registerIn(PanelRegistry& registry,
                                       std::weak_ptr<core::ConversationsModel> conversations,
                                       Services services) {
    registry.add("conversations", PanelPlace::conversationList,
                 [conversations = std::move(conversations),
                  services = std::move(services)](QWidget* parent) {
                     // Copies rather than moves from its captures, so a further call of the
                     // factory still has the model and services to give to its panel.
                     return std::make_unique<ConversationListPanel>(conversations, services,
                                                                    parent);
                 });
}

void installConversationList(FeaturePanelSite& site) {
    using Screen = ConversationListScreen;
    ConversationListPanel::Services services;
    services.folder = site.window().folder;
    services.confirmDelete = site.later(&Screen::confirmDelete);
    services.conversationMenuAt = site.later(&Screen::conversationMenuAt);
    // Written out because it returns a menu: the screen is looked up at each call, and null comes
    // back while none is found.
    services.conversationMenu = [screen = site.finder<Screen>()](
                                const core::ConversationSummary& conversation) -> QMenu* {
        auto* found = screen();
        return found != nullptr ? found->conversationMenu(conversation) : nullptr;
    };
    services.workspaceMenuAt = site.later(&Screen::workspaceMenuAt);
    services.showProjects = site.later(&core::WorkspaceScreen::showProjects);
    services.showAccount = site.later(&core::WorkspaceScreen::showAccount);
    services.setChatTitle = site.later(&Screen::setChatTitle);
    ConversationListPanel::registerIn(site.panels(), site.feature<core::ConversationsModel>(),
                                      std::move(services));
}

void ConversationListPanel::dispose() {
    // Runs once, although both the owner and the destructor may call it.
    if (disposed_) return;
    disposed_ = true;
    // The sidebar's own dispose takes every callback back.
    if (sidebar_ != nullptr) sidebar_->dispose();
}

void ConversationListPanel::showConversations() {
    const auto model = model_.lock();
    // The QPointer turns null when Qt deletes the sidebar together with its parent, so this panel
    // can outlive its widget.
    if (!model || sidebar_ == nullptr) return;
    auto state = model->conversationListState();
    sidebar_->setSupportsDeletion(state.supportsDeletion);
    // The empty last argument is the place where showListFailure() passes its message, so a list
    // that loads is shown without one.
    sidebar_->update(std::move(state.conversations), std::move(state.selected), state.hasEarlier,
                     state.hasLatest, state.canSwitch, {});
    if (services_.setChatTitle) services_.setChatTitle(qt(state.chatTitle));
}

void ConversationListPanel::showListFailure(const std::string& message) {
    const auto model = model_.lock();
    if (!model || sidebar_ == nullptr) return;
    auto state = model->conversationListState();
    // Both paging flags are forced to false whatever the model says, while the conversations and
    // the selection still come from it.
    sidebar_->update(std::move(state.conversations), std::move(state.selected), false, false,
                     state.canSwitch, message);
}

void ConversationListPanel::showSwitching() {
    const auto model = model_.lock();
    if (model && sidebar_ != nullptr) sidebar_->setCanSwitch(model->canSwitchConversation());
}

} // namespace vaveviv::app
