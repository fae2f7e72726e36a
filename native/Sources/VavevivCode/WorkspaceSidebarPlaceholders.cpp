/*
 * Builds a sidebar whose only content is an unfilled list inside 8-pixel margins, with an object
 * name for style sheets and lookups and an accessible name for screen readers.
 */
#include "WorkspaceSidebarPlaceholders.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vaveviv::app {

NavigationSidebarPlaceholder::NavigationSidebarPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigationSidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    auto* list = new QListWidget(this);
    list->setAccessibleName(QStringLiteral("Files"));
    layout->addWidget(list);
}

} // namespace vaveviv::app
