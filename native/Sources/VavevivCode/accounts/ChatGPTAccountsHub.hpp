#pragma once
// "ChatGPTAccountsDidChange": one process-wide notice that the saved ChatGPT accounts changed.
// Whoever changed them posts it with itself as the sender, so that it can ignore its own post.

#include <QObject>

namespace vaveviv::app {

class ChatGPTAccountsHub : public QObject {
    Q_OBJECT
public:
    static ChatGPTAccountsHub& instance();
    void post(QObject* sender) { Q_EMIT didChange(sender); }

Q_SIGNALS:
    void didChange(QObject* sender);
};

} // namespace vaveviv::app
