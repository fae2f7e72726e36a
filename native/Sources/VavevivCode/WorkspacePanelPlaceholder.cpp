/*
 * Builds a small tool window around one title label and counts its showings. dismiss() only hides
 * the panel, so present() can be called again on the same instance; each call adds one, even if
 * the panel is already visible.
 */
#include "WorkspacePanelPlaceholder.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace vaveviv::app {

WorkspacePanelPlaceholder::WorkspacePanelPlaceholder(
    QWidget* parent, const QString& title, core::WorkspaceWindowModel::PanelRequest request)
    : QWidget(parent, Qt::Tool), request_(std::move(request)) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(title, this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    resize(360, 240);
}

void WorkspacePanelPlaceholder::present() {
    ++presentations_;
    show();
    raise();
    activateWindow();
}

void WorkspacePanelPlaceholder::dismiss() { hide(); }

} // namespace vaveviv::app
