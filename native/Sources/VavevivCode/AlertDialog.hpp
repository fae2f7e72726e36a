#pragma once
// The application's alert: a plain-text message, an informative text and buttons, shown
// without a nested event loop (open()); the choice arrives through a callback.

#include <functional>

#include <QMessageBox>
#include <QStringList>

namespace vaveviv::app {

class AlertDialog : public QMessageBox {
    Q_OBJECT
public:
    // `done` receives the index of the chosen button in `buttons` (the first is the default),
    // or -1 when the alert was dismissed otherwise.
    AlertDialog(QWidget* parent, const QString& message, const QString& informative,
                const QStringList& buttons, std::function<void(int)> done);

    static AlertDialog* show(QWidget* parent, const QString& message, const QString& informative,
                             const QStringList& buttons, std::function<void(int)> done = {});
};

} // namespace vaveviv::app
