#pragma once
// Opening an address or a folder with the desktop's own handler (the browser, the file manager).

#include <QUrl>

namespace vaveviv::app {

// Hands `url` to xdg-open, started detached by the application's own runner so that it, and the
// browser it may start, inherit none of the application's descriptors (Qt's own launcher passes
// on every descriptor a library opened without close-on-exec). Without xdg-open on the path it
// falls back to Qt's launcher. True when the handler was started.
bool openWithDesktop(const QUrl& url);

} // namespace vaveviv::app
