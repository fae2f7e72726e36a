/*
 * Builds a message box that deletes itself on close and reports the pressed button by its position
 * in the caller's list. show() creates it on the heap and opens it without blocking, so the answer
 * comes later through the callback.
 */
#include "AlertDialog.hpp"

#include <QAbstractButton>
#include <QPushButton>
#include <QTextDocument>

namespace vaveviv::app {

AlertDialog::AlertDialog(QWidget* parent, const QString& message, const QString& informative,
                         const QStringList& buttons, std::function<void(int)> done)
    : QMessageBox(parent) {
    // The pointer returned by show() dangles once the alert has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setTextFormat(Qt::PlainText);
    setText(message);
    // The informative text may carry a folder path or engine text: never read it as markup.
    setInformativeText(Qt::mightBeRichText(informative)
                           ? QStringLiteral("<p>") +
                                 informative.toHtmlEscaped().replace(QLatin1Char('\n'),
                                                                     QStringLiteral("<br>")) +
                                 QStringLiteral("</p>")
                           : informative);
    QList<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole
                                                    : QMessageBox::RejectRole);
        added.push_back(button);
        if (i == 0) setDefaultButton(button);
    }
    connect(this, &QMessageBox::buttonClicked, this,
            [added, done](QAbstractButton* button) {
                // A button outside the list, such as the OK that Qt adds when the list is empty,
                // gives -1.
                if (done) done(static_cast<int>(added.indexOf(button)));
            });
}

AlertDialog* AlertDialog::show(QWidget* parent, const QString& message, const QString& informative,
                               const QStringList& buttons, std::function<void(int)> done) {
    auto* alert = new AlertDialog(parent, message, informative, buttons, std::move(done));
    alert->open();
    return alert;
}

} // namespace vaveviv::app
