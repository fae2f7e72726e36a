#pragma once
// The conversation's header as a panel: the chat title, the Checkpoints button and the line
// under the title, with the rule that parts the header from the transcript. The window lays
// the rule out right below the header and shows or hides both together.

#include <functional>
#include <memory>

#include <QString>

#include "VavevivCode/widgets/WindowPanel.hpp"

class QFrame;
class QObject;
class QPushButton;

namespace vaveviv::core {
struct ConversationHeaderState;
} // namespace vaveviv::core

namespace vaveviv::app {

class ElidedLabel;

class ChatHeader final : public WindowPanel {
public:
    // What the header asks of the window; an unset service does nothing.
    struct Services {
        std::function<void()> showCheckpoints;
    };

    ChatHeader(Services services, QWidget* parent);
    ~ChatHeader() override;

    // Registers the header for the window's conversation header place.
    static void registerIn(PanelRegistry& registry, Services services);

    QWidget* widget() const override { return header_; }
    void dispose() override;

    // The rule under the header, made with the same parent.
    QFrame* separator() const { return separator_; }
    QString title() const;
    void setTitle(const QString& title);
    void setShown(bool shown);
    // Draws the status pass's decision as given: the line under the title and Checkpoints.
    void present(const core::ConversationHeaderState& state);

private:
    Services services_;
    // The context of every connection the header makes: they go with the header.
    std::unique_ptr<QObject> connections_;
    QWidget* header_ = nullptr;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* state_ = nullptr;
    QPushButton* checkpoints_ = nullptr;
    QFrame* separator_ = nullptr;
};

class FeaturePanelSite;

// Installs the conversation header into a window: its checkpoints button opens the window's
// checkpoint browser.
void installChatHeader(FeaturePanelSite& site);

} // namespace vaveviv::app
