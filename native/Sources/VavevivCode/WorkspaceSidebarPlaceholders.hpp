#pragma once
// The sidebars and the context panel in their first form: empty lists and the context tabs,
// so the window has its shape before the conversation list, the file navigator and the
// walkthrough, changes and run panels arrive.

#include <functional>

#include <QWidget>

class QButtonGroup;
class QListWidget;

namespace vaveviv::app {

// The conversation list: empty for now.
class ConversationSidebarPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit ConversationSidebarPlaceholder(QWidget* parent = nullptr);
};

// The file and change navigator: empty for now.
class NavigationSidebarPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit NavigationSidebarPlaceholder(QWidget* parent = nullptr);
};

} // namespace vaveviv::app
