/*
 * Builds a single row of widgets once, then shows, hides or refills them as receipts come in.
 * update() is the way in: it derives a TurnReceiptBarState from the new presentation and the state
 * before it, and copies the result into the label, two of the buttons and the bar's own
 * visibility. The buttons decide nothing themselves: three pass the click to a callback the owner
 * may set, and the fourth hides the bar.
 */
#include "VavevivCode/transcript/TurnReceiptBar.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "VavevivCode/widgets/BrandAssets.hpp"

namespace vaveviv::app {

namespace {

constexpr int kTextPixels = 11;

// The fixed size policy keeps the buttons at their natural size, so a narrow bar takes its space
// from the summary label.
QPushButton* barButton(const QString& title, const QString& toolTip, QWidget* parent,
                       const char* name) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolTip(toolTip);
    button->setFlat(true);
    button->setAutoDefault(false);
    QFont font = button->font();
    font.setPixelSize(kTextPixels);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Calling an empty std::function throws, so a callback the owner never set makes its button do
// nothing.
void call(const std::function<void()>& callback) {
    if (callback) callback();
}

} // namespace

TurnReceiptBar::TurnReceiptBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("receiptBar"));
    // The accent colour at 8 % behind the text.
    setStyleSheet(QStringLiteral("#receiptBar { background: rgba(10, 132, 255, 20); border: 1px "
                                 "solid palette(mid); border-radius: 6px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 8, 5);
    layout->setSpacing(8);

    iconView_ = new QLabel(this);
    iconView_->setObjectName(QStringLiteral("receiptIcon"));
    iconView_->setTextFormat(Qt::PlainText);
    iconView_->setPixmap(symbolImage(QStringLiteral("checkmark.seal")).pixmap(14, 14));
    iconView_->setAccessibleName(QStringLiteral("Turn receipt"));
    iconView_->setFixedWidth(14);

    summaryLabel_ = new QLabel(this);
    summaryLabel_->setObjectName(QStringLiteral("receiptSummary"));
    summaryLabel_->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(kTextPixels);
    summaryLabel_->setFont(mono);
    summaryLabel_->setForegroundRole(QPalette::PlaceholderText);
    // Takes the free width and gives way first.
    summaryLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    summaryLabel_->setMinimumWidth(0);

    diffButton_ = barButton(QStringLiteral("Changes"),
                            QStringLiteral("Inspect modified files in Changes (Ctrl+2)"), this,
                            "receiptChanges");
    receiptButton_ = barButton(QStringLiteral("Receipt"),
                               QStringLiteral("Inspect Turn Receipts & Honest Cost Ledger"), this,
                               "receiptLedger");
    undoButton_ = barButton(QStringLiteral("Undo Turn"),
                            QStringLiteral("Safely revert files modified in the last turn "
                                           "(Ctrl+Alt+Z)"),
                            this, "receiptUndo");
    closeButton_ =
        barButton(QString(), QStringLiteral("Dismiss receipt summary"), this, "receiptDismiss");
    closeButton_->setIcon(symbolImage(QStringLiteral("xmark")));
    // The button was made with an empty title, so without the symbol's image it would show nothing
    // at all.
    if (closeButton_->icon().isNull()) closeButton_->setText(QStringLiteral("×"));
    closeButton_->setAccessibleName(QStringLiteral("Dismiss receipt summary"));
    closeButton_->setFixedWidth(16);

    // The lambdas read the callback at the click, so the owner can set or replace it after
    // construction.
    connect(diffButton_, &QPushButton::clicked, this, [this] { call(onOpenChanges); });
    connect(receiptButton_, &QPushButton::clicked, this, [this] { call(onOpenReceipts); });
    connect(undoButton_, &QPushButton::clicked, this, [this] { call(onUndoTurn); });
    // Dismissing keeps the receipt: the next finished turn shows the bar again.
    connect(closeButton_, &QPushButton::clicked, this, [this] { QFrame::hide(); });

    layout->addWidget(iconView_);
    layout->addWidget(summaryLabel_, 1);
    for (auto* button : {diffButton_, receiptButton_, undoButton_, closeButton_})
        layout->addWidget(button);
    QFrame::hide();
}

// This name hides QWidget::update() within the class; a plain repaint has to be asked for as
// QWidget::update().
void TurnReceiptBar::update(const std::optional<core::TurnReceiptPresentation>& presentation) {
    currentReceipt_ = presentation;
    // The old state goes in as an argument and is then overwritten, so the new one can depend on
    // what the bar showed before.
    state_ = core::TurnReceiptBarState::make(presentation, state_);
    // Without a presentation the label and buttons keep their last content, and just the
    // visibility below follows the state.
    if (presentation) {
        const auto summary = QString::fromStdString(state_.summary);
        summaryLabel_->setText(summary);
        // A tool tip guesses whether its text is rich text; converting it first makes characters
        // such as < appear as written.
        summaryLabel_->setToolTip(Qt::convertFromPlainText(summary));
        diffButton_->setHidden(state_.changesHidden);
        undoButton_->setHidden(state_.undoHidden);
    }
    setVisible(state_.visible);
}

} // namespace vaveviv::app
