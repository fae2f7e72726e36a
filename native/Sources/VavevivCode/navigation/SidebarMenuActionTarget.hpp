#pragma once
// The target of one item of the workspace window's own menus: it belongs to its action, so it
// lives exactly as long as the item and the menu that owns it, and runs its closure when the item
// is chosen. Closures hold the window through a QPointer and do nothing once it is gone.

#include <functional>
#include <utility>

#include <QAction>
#include <QObject>

namespace vaveviv::app {

class SidebarMenuActionTarget : public QObject {
    Q_OBJECT
public:
    // Made only with its closure, as a child of `action`.
    SidebarMenuActionTarget(QAction* action, std::function<void()> block)
        : QObject(action), block_(std::move(block)) {
        connect(action, &QAction::triggered, this, &SidebarMenuActionTarget::invoke);
    }

    void invoke() {
        if (block_) block_();
    }

private:
    std::function<void()> block_;
};

} // namespace vaveviv::app
