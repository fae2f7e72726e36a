#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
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
    // One role for every button keeps them in the order given. Escape answers only a button
    // titled "Cancel": with a reject role on every other button, Escape pressed whichever came
    // second, such as "Stop and Close".
    QList<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = addButton(literalLabel(buttons[i]), QMessageBox::ActionRole);
        added.push_back(button);
        if (i == 0) setDefaultButton(button);
        if (buttons[i] == QStringLiteral("Cancel")) setEscapeButton(button);
    }
    connect(this, &QMessageBox::buttonClicked, this,
            [added, done](QAbstractButton* button) {
                if (done) done(static_cast<int>(added.indexOf(button)));
            });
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

AlertDialog* AlertDialog::present(QWidget* parent, const Content& content,
                                  std::function<void(int)> done) {
    auto* alert = new AlertDialog(parent, content, std::move(done));
    alert->setWindowModality(Qt::ApplicationModal);
    alert->QWidget::show();
    return alert;
}

} // namespace vaveviv::app
