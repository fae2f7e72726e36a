#pragma once
// The GitHub bar of the source control window: draws the core's bar state (signed out,
// waiting for a sign-in, signed in, pasting a link) and passes the user's edits and clicks back
// to it. It sends nothing itself.

#include <QWidget>

#include "VavevivCodeCore/source_control/GitHubRemoteStatus.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace vaveviv::app {

class SourceControlRemoteBar : public QWidget {
    Q_OBJECT
public:
    SourceControlRemoteBar(core::SourceControlRemoteBarState& state, QWidget* parent = nullptr);

    // Draws the state again.
    void reload();

    QWidget* control(core::RemoteBarControl control) const;
    QLabel* statusLabel() const { return statusLabel_; }
    QLineEdit* repoNameField() const { return repoNameField_; }
    QLineEdit* customURLField() const { return customURLField_; }
    QComboBox* visibilityPopup() const { return visibilityPopup_; }
    QPushButton* createPublishButton() const { return createPublishBtn_; }
    QMenu* moreMenu() const { return moreMenu_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildMenu();

    core::SourceControlRemoteBarState& state_;
    QLabel* statusLabel_ = nullptr;
    QLineEdit* repoNameField_ = nullptr;
    QComboBox* visibilityPopup_ = nullptr;
    QPushButton* createPublishBtn_ = nullptr;
    QPushButton* signInBtn_ = nullptr;
    QPushButton* checkAgainBtn_ = nullptr;
    QLineEdit* customURLField_ = nullptr;
    QPushButton* connectLinkBtn_ = nullptr;
    QPushButton* cancelLinkBtn_ = nullptr;
    QToolButton* morePopup_ = nullptr;
    QMenu* moreMenu_ = nullptr;
};

} // namespace vaveviv::app
