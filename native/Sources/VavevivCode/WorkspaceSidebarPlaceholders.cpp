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

ContextPanelPlaceholder::ContextPanelPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("contextPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 14, 12, 12);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    int id = 0;
    for (const auto* title : {"Walkthrough", "Changes", "Run"}) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(title));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tabs_->addButton(button, id++);
        row->addWidget(button);
    }
    tabs_->button(0)->setChecked(true);
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int tab) {
        if (onTab) onTab(tab);
    });
    layout->addLayout(row);
    layout->addStretch(1);
}

void ContextPanelPlaceholder::selectTab(int tab) {
    if (auto* button = tabs_->button(tab)) button->setChecked(true);
}

int ContextPanelPlaceholder::selectedTab() const { return tabs_->checkedId(); }

} // namespace vaveviv::app
