#pragma once
// The application's alert: a plain-text message, an informative text and buttons, shown
// without a nested event loop (open()); the choice arrives through a callback.

#include <functional>
#include <optional>

#include <QMessageBox>
#include <QStringList>

class QLabel;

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

    // The button Escape answers: the first titled as a safe answer ("Cancel", "Keep Running",
    // "Keep Editing", "Close", "OK", …), else none, so that Escape never chooses a destructive
    // button such as "Stop and Close".
    static std::optional<int> safeAnswer(const QStringList& buttons);

    // An alert with content of its own: a bold message, the informative text always as plain
    // text (in a scrolling view when long), an accessory of stacked controls beneath it (owned
    // by the alert from then on), and the buttons left to right in the order given. Escape
    // answers the last button. The accessory's first text field has the focus, so typing goes
    // there and Return chooses the first button; a button `refusal` gives a reason for
    // (such as an empty required field) leaves the alert open with that reason beneath the
    // accessory.
    struct Content {
        QString message;
        QString informative;
        QStringList buttons;
        QWidget* accessory = nullptr;
        std::function<QString(int button)> refusal;
    };
    static constexpr int kScrollingInformativeCharacters = 600;
    static constexpr int kInformativeWidth = 420;
    AlertDialog(QWidget* parent, const Content& content, std::function<void(int)> done);
    // Shown application-modal with show(), not exec(): no nested event loop runs, so replies,
    // timers and frames go on while it is open.
    static AlertDialog* present(QWidget* parent, const Content& content,
                                std::function<void(int)> done);
    QWidget* accessory() const { return accessory_; }
    // The informative text's view: a QLabel, or a QPlainTextEdit when the text is long.
    QWidget* informativeView() const { return informativeView_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void focusFirstField();
    void refuse(const QString& reason);

    QWidget* accessory_ = nullptr;
    QWidget* informativeView_ = nullptr;
    QLabel* refusalView_ = nullptr;
};

} // namespace vaveviv::app
