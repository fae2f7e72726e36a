#pragma once
// A secondary panel in its first form (the model picker, the conversation memory window): a
// small tool window with a plain-text title that records how often it was presented and keeps
// the request function the workspace handed it, until the real panel replaces it.

#include <functional>
#include <string>

#include <QWidget>

#include "VavevivCodeCore/WorkspaceWindowModel.hpp"

class QLabel;

namespace vaveviv::app {

class WorkspacePanelPlaceholder : public QWidget {
    Q_OBJECT
public:
    WorkspacePanelPlaceholder(QWidget* parent, const QString& title,
                              core::WorkspaceWindowModel::PanelRequest request);

    // Shows the panel, raised, beside its workspace window.
    void present();
    void dismiss();
    int presentations() const { return presentations_; }
    const core::WorkspaceWindowModel::PanelRequest& request() const { return request_; }

    // The memory window's facts that decide whether it may be replaced.
    std::string conversation;
    bool dirty = false;
    bool uncertain = false;
    bool saving = false;

private:
    core::WorkspaceWindowModel::PanelRequest request_;
    int presentations_ = 0;
};

} // namespace vaveviv::app
