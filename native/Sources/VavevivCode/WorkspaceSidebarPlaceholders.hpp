#pragma once
// The file navigator and the context panel in their first form: an empty list and the context
// tabs, so the window has its shape before the file navigator and the walkthrough, changes and
// run panels arrive.

#include <functional>

#include <QWidget>

class QButtonGroup;
class QListWidget;

namespace vaveviv::app {

// The file and change navigator: empty for now.
class NavigationSidebarPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit NavigationSidebarPlaceholder(QWidget* parent = nullptr);
};

} // namespace vaveviv::app
