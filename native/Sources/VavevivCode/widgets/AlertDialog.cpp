#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace vaveviv::app {

AlertDialog::AlertDialog(QWidget* parent, const QString& message, const QString& informative,
                         const QStringList& buttons, std::function<void(int)> done)
    : QMessageBox(parent) {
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
    // One role for every button keeps them in the order given. Escape answers only the safe
    // answer: with a reject role on every other button, Escape pressed whichever came second,
    // such as "Stop and Close".
    QList<QAbstractButton*> added;
    const auto safe = safeAnswer(buttons);
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = addButton(literalLabel(buttons[i]), QMessageBox::ActionRole);
        added.push_back(button);
        if (i == 0) setDefaultButton(button);
        if (safe == i) setEscapeButton(button);
    }
    connect(this, &QMessageBox::buttonClicked, this,
            [added, done](QAbstractButton* button) {
                if (done) done(static_cast<int>(added.indexOf(button)));
            });
}

std::optional<int> AlertDialog::safeAnswer(const QStringList& buttons) {
    static const QStringList safeTitles{QStringLiteral("Cancel"),       QStringLiteral("Keep Running"),
                                        QStringLiteral("Keep Working"), QStringLiteral("Keep Editing"),
                                        QStringLiteral("Close"),        QStringLiteral("OK")};
    for (int i = 0; i < buttons.size(); ++i)
        if (safeTitles.contains(buttons[i])) return i;
    return std::nullopt;
}

AlertDialog* AlertDialog::show(QWidget* parent, const QString& message, const QString& informative,
                               const QStringList& buttons, std::function<void(int)> done) {
    auto* alert = new AlertDialog(parent, message, informative, buttons, std::move(done));
    alert->open();
    return alert;
}

AlertDialog::AlertDialog(QWidget* parent, const Content& content, std::function<void(int)> done)
    : QMessageBox(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setTextFormat(Qt::PlainText);
    setText(content.message);
    if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    // One role for every button keeps them in the order given.
    QList<QAbstractButton*> added;
    for (int i = 0; i < content.buttons.size(); ++i) {
        auto* button = addButton(literalLabel(content.buttons[i]), QMessageBox::ActionRole);
        added.push_back(button);
        if (i == 0) setDefaultButton(qobject_cast<QPushButton*>(button));
    }
    if (!added.isEmpty()) setEscapeButton(added.last());
    connect(this, &QMessageBox::buttonClicked, this, [added, done](QAbstractButton* button) {
        if (done) done(static_cast<int>(added.indexOf(button)));
    });
    if (content.refusal) {
        // The message box hides itself on any button of its box: a button that may be refused
        // reaches it only through the check.
        auto* box = findChild<QDialogButtonBox*>();
        if (box != nullptr && QObject::disconnect(box, nullptr, this, nullptr)) {
            connect(box, &QDialogButtonBox::clicked, this,
                    [this, added, refusal = content.refusal](QAbstractButton* button) {
                        const auto reason = refusal(static_cast<int>(added.indexOf(button)));
                        if (!reason.isEmpty()) return refuse(reason);
                        QMetaObject::invokeMethod(this, "_q_buttonClicked", Qt::DirectConnection,
                                                  Q_ARG(QAbstractButton*, button));
                    });
        }
    }

    // The informative text and the accessory go between the message and the buttons; the
    // message box lays itself out again only when its icon, informative or detailed text or
    // checkbox change, none of which this alert sets afterwards.
    auto* body = new QWidget(this);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    if (!content.informative.isEmpty()) {
        if (content.informative.size() > kScrollingInformativeCharacters ||
            content.informative.count(QLatin1Char('\n')) > 12) {
            auto* view = new QPlainTextEdit(body);
            view->setReadOnly(true);
            view->setPlainText(content.informative);
            view->setMinimumSize(kInformativeWidth + 40, 220);
            view->setObjectName(QStringLiteral("alertInformativeText"));
            informativeView_ = view;
        } else {
            auto* label = new QLabel(body);
            label->setTextFormat(Qt::PlainText);
            label->setText(content.informative);
            label->setWordWrap(true);
            label->setMinimumWidth(kInformativeWidth);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setObjectName(QStringLiteral("alertInformativeText"));
            informativeView_ = label;
        }
        stack->addWidget(informativeView_);
    }
    if (content.accessory != nullptr) {
        content.accessory->setParent(body);
        accessory_ = content.accessory;
        stack->addWidget(content.accessory, 0, Qt::AlignLeft);
    }
    if (content.refusal) {
        refusalView_ = new QLabel(body);
        refusalView_->setTextFormat(Qt::PlainText);
        refusalView_->setWordWrap(true);
        refusalView_->setObjectName(QStringLiteral("alertRefusal"));
        refusalView_->hide();
        stack->addWidget(refusalView_);
    }
    // Setting the default button gave it the focus: typing goes to the field instead, and
    // Return, which the field passes on, still chooses the default button.
    focusFirstField();
    auto* grid = qobject_cast<QGridLayout*>(layout());
    auto* buttonBox = findChild<QDialogButtonBox*>();
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const int boxIndex = grid != nullptr && buttonBox != nullptr ? grid->indexOf(buttonBox) : -1;
    const int labelIndex = grid != nullptr && label != nullptr ? grid->indexOf(label) : -1;
    if (boxIndex < 0 || labelIndex < 0) {
        // Not the layout expected: keep the body under the whole box rather than lose it.
        if (grid != nullptr) grid->addWidget(body, grid->rowCount(), 0, 1, grid->columnCount());
        return;
    }
    int boxRow = 0, boxColumn = 0, boxRows = 0, boxColumns = 0;
    grid->getItemPosition(boxIndex, &boxRow, &boxColumn, &boxRows, &boxColumns);
    int labelRow = 0, labelColumn = 0, labelRows = 0, labelColumns = 0;
    grid->getItemPosition(labelIndex, &labelRow, &labelColumn, &labelRows, &labelColumns);
    grid->removeWidget(buttonBox);
    grid->addWidget(body, boxRow, labelColumn, 1, labelColumns);
    grid->addWidget(buttonBox, boxRow + 1, boxColumn, boxRows, boxColumns);
}

void AlertDialog::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    focusFirstField();
}

void AlertDialog::focusFirstField() {
    if (accessory_ == nullptr) return;
    for (auto* field : accessory_->findChildren<QLineEdit*>()) {
        if (!field->isEnabled() || field->isReadOnly()) continue;
        field->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void AlertDialog::refuse(const QString& reason) {
    if (refusalView_ == nullptr) return;
    refusalView_->setText(reason);
    refusalView_->show();
    focusFirstField();
}

AlertDialog* AlertDialog::present(QWidget* parent, const Content& content,
                                  std::function<void(int)> done) {
    auto* alert = new AlertDialog(parent, content, std::move(done));
    alert->setWindowModality(Qt::ApplicationModal);
    alert->QWidget::show();
    return alert;
}

} // namespace vaveviv::app
