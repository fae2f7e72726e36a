#pragma once
// The conversation sidebar at the workspace window's left: the folder's name, New conversation,
// a search over the loaded page, the list with per-row options and delete buttons, paging to
// earlier and back to the latest conversations, and the workspace menu, project library and
// account buttons. It sends nothing: the window feeds it with update() and setCanSwitch() and
// hears the user through the callbacks. Its rules live in ConversationSidebarModel.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/conversations/ConversationSidebarModel.hpp"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;

namespace vaveviv::app {

class KeyboardListView;

class ConversationSidebar : public QWidget {
    Q_OBJECT
public:
    ConversationSidebar(const std::string& folder, QWidget* parent = nullptr);

    std::function<void()> onNew;
    std::function<void(const std::string&)> onDelete;
    std::function<void(const std::string&)> onSelect;
    std::function<void()> onProjects;
    std::function<void()> onAccount;
    std::function<void()> onMore;
    std::function<void()> onRecent;
    std::function<void(const core::ConversationSummary&, QWidget* anchor)> onItemMenu;
    // The context menu of a row; the list shows and owns the menu it gets.
    std::function<QMenu*(const core::ConversationSummary&)> buildItemMenu;
    std::function<void(QWidget* anchor)> onWorkspaceMenu;

    void update(std::vector<core::ConversationSummary> conversations,
                std::optional<std::string> selected, bool hasEarlier, bool hasLatest,
                bool canSwitch, std::string message);
    void setCanSwitch(bool canSwitch);
    // See ConversationSidebarModel::setUnavailable; redraws only when the reason changes.
    void setUnavailable(std::optional<std::string> reason);
    // Set when the engine offers "conversation-delete-v1"; shown at the next render.
    void setSupportsDeletion(bool value) { model_.setSupportsDeletion(value); }
    // Clears every callback, so that nothing keeps the window alive.
    void dispose();

    const core::ConversationSidebarModel& model() const { return model_; }
    KeyboardListView* table() const { return table_; }
    QLineEdit* search() const { return search_; }
    QLabel* message() const { return message_; }
    QLabel* title() const { return title_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* moreButton() const { return more_; }
    QPushButton* recentButton() const { return recent_; }
    QPushButton* workspaceMenuButton() const { return workspaceMenu_; }
    const std::vector<QPushButton*>& deleteButtons() const { return deleteButtons_; }
    // The row's options button (tests press it).
    QPushButton* optionsButton(int row) const;

private:
    void render();
    QWidget* makeRow(std::size_t row);

    core::ConversationSidebarModel model_;
    KeyboardListView* table_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* workspaceMenu_ = nullptr;
    QPushButton* more_ = nullptr;
    QPushButton* recent_ = nullptr;
    std::vector<QPushButton*> deleteButtons_;
    bool suppress_ = false;
};

} // namespace vaveviv::app
