#pragma once
// A panel as a reply, a timer or a callback of its widgets holds it: the panel and a token the
// panel lets go of when it is disposed or destroyed. Checked before each use, so nothing that
// outlives a panel calls into it once it has gone.

#include <QObject>
#include <QPointer>

namespace vaveviv::app {

template <class Panel> class PanelHandle {
public:
    PanelHandle(Panel* panel, QObject* alive) : panel_(panel), alive_(alive) {}
    explicit operator bool() const { return !alive_.isNull(); }
    Panel* operator->() const { return panel_; }
    Panel& operator*() const { return *panel_; }

private:
    Panel* panel_;
    QPointer<QObject> alive_;
};

} // namespace vaveviv::app
