#pragma once
// What the conversation list asks of the window's screen: its menus hold window commands, the
// delete confirmation is the window's sheet and the title sits in the window's chat header. The
// window hands its screen to its panels through its command scope once they are made
// (FeaturePanelSite::later).

#include <string>

class QMenu;
class QString;
class QWidget;

namespace vaveviv::core {
struct ConversationSummary;
}

namespace vaveviv::app {

class ConversationListScreen {
public:
    virtual ~ConversationListScreen() = default;
    virtual void confirmDelete(const std::string& conversation) = 0;
    // A conversation's menu, popped up below `anchor`, or handed over (the caller owns it).
    virtual void conversationMenuAt(const core::ConversationSummary& conversation,
                                    QWidget* anchor) = 0;
    virtual QMenu* conversationMenu(const core::ConversationSummary& conversation) = 0;
    virtual void workspaceMenuAt(QWidget* anchor) = 0;
    virtual void setChatTitle(const QString& title) = 0;
};

} // namespace vaveviv::app
