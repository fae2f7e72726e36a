/*
 * Shows one approval request in a fixed-size, window-modal dialog and keeps its buttons and
 * message in step with a model that holds the decision state. The entry point builds the dialog,
 * opens it without blocking and returns a shared handle; releasing the last copy schedules the
 * widget's deletion. Changes from outside go to the model first, and a render step then copies
 * what the model answers into the widgets. Closing by button, Escape or window frame is reported
 * to the model once, guarded by a shared flag. The tool line is a label that paints itself, so its
 * words and the tool name can be shortened separately.
 */
#include "VavevivCode/approvals/ApprovalReviewSheet.hpp"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"

namespace vaveviv::app {

namespace {

// Sizes are in pixels, like the sheet's fixed width, height and margins, so text and layout keep
// their proportions.
QFont pixelFont(int pixels, QFont::Weight weight, bool monospaced = false) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QPushButton* sheetButton(const QString& title, QWidget* parent, const char* name) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromUtf8(name));
    // Return decides nothing: no button is the default, and none becomes it on focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The engine's texts go in as plain runs; nothing in them can style the sheet.
void fillDetails(QTextEdit* details, const core::ApprovalRequest& request) {
    QTextCursor cursor(details->document());
    QTextCharFormat heading;
    heading.setFont(pixelFont(12, QFont::DemiBold));
    bool first = true;
    for (const auto& section : core::ApprovalReviewText::sections(request)) {
        // The gap goes before every section but the first, so the text neither starts nor ends
        // with blank lines.
        if (!first) cursor.insertText(QStringLiteral("\n\n"), heading);
        first = false;
        cursor.insertText(qt(section.heading) + QLatin1Char('\n'), heading);
        QTextCharFormat value;
        value.setFont(section.monospaced ? pixelFont(12, QFont::Normal, true)
                                         : pixelFont(13, QFont::Normal));
        cursor.insertText(qt(section.value), value);
    }
    // The edit's own cursor is carried along by text inserted at its position, so it is put back
    // where reading begins.
    details->moveCursor(QTextCursor::Start);
}

} // namespace

// The label's own text stays the complete line, while painting uses only words_ and name_. The
// separator belongs to words_, so the two runs can be measured and drawn end to end.
ApprovalToolLine::ApprovalToolLine(const std::string& tool, QWidget* parent)
    : QLabel(qt(core::ApprovalReviewText::toolLine(tool)), parent),
      words_(qt(core::ApprovalReviewText::toolWords(tool) +
                std::string(core::ApprovalReviewText::kSeparator))),
      name_(qt(tool)), nameFont_(pixelFont(11, QFont::Normal, true)) {
    setFont(pixelFont(13, QFont::Medium));
}

// The width at which neither run needs shortening; the height is that of the taller font.
QSize ApprovalToolLine::sizeHint() const {
    const QFontMetrics nameMetrics(nameFont_);
    return {fontMetrics().horizontalAdvance(words_) + nameMetrics.horizontalAdvance(name_),
            std::max(fontMetrics().height(), nameMetrics.height())};
}

// A zero minimum width lets a layout make the line narrower than its text; shown() then shortens
// what is drawn.
QSize ApprovalToolLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

// Returns the two runs as they fit in the given width. With words of 150 pixels, a name of 250 and
// a width of 300, the name gets min(250, 200) = 200 and the words 100, so both are elided. With
// words of 250 and a name of 120, the name stays whole and the words get 180.
std::pair<QString, QString> ApprovalToolLine::shown(int width) const {
    const QFontMetrics wordsMetrics = fontMetrics();
    const QFontMetrics nameMetrics(nameFont_);
    const int wordsWidth = wordsMetrics.horizontalAdvance(words_);
    const int nameWidth = nameMetrics.horizontalAdvance(name_);
    if (wordsWidth + nameWidth <= width) return {words_, name_};
    // The name is what the request runs: it keeps its room while it takes two thirds or less.
    const int nameRoom = std::min(nameWidth, width * 2 / 3);
    // A run that fits is kept whole: eliding it to its own width may still cut a character.
    return {wordsMetrics.elidedText(words_, Qt::ElideMiddle, width - nameRoom),
            nameRoom >= nameWidth ? name_ : nameMetrics.elidedText(name_, Qt::ElideMiddle, nameRoom)};
}

// QLabel's own painting is not called, as it would draw the unshortened text. The runs are fitted
// again on each paint, so a resize leaves no stale result behind.
void ApprovalToolLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const auto [words, name] = shown(area.width());
    // Centres the text by its baseline, which is what drawText takes for a point. For a height of
    // 20, an ascent of 12 and a descent of 4 it is 14 below the top, leaving 2 pixels above and
    // below. The name shares this baseline despite its different font.
    const int baseline =
        area.top() + (area.height() + fontMetrics().ascent() - fontMetrics().descent()) / 2;
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QPoint(area.left(), baseline), words);
    painter.setFont(nameFont_);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QPoint(area.left() + fontMetrics().horizontalAdvance(words), baseline), name);
}

std::shared_ptr<ApprovalReviewSheet> ApprovalReviewSheet::begin(
    QWidget* parent, const core::ApprovalRequest& request, Decide decide,
    std::function<void()> didClose) {
    auto* sheet = new ApprovalReviewSheet(parent, request, std::move(decide), std::move(didClose));
    // The parent window owns the widget; the window's model only keeps it while it shows.
    std::shared_ptr<ApprovalReviewSheet> handle(
        sheet, [guard = QPointer<ApprovalReviewSheet>(sheet)](ApprovalReviewSheet*) {
            // The parent may have deleted the sheet already, hence the guard. Deletion is deferred
            // because the last handle can be released from a callback while one of the sheet's own
            // methods is still running.
            if (guard) guard->deleteLater();
        });
    sheet->open();
    return handle;
}

ApprovalReviewSheet::ApprovalReviewSheet(QWidget* parent, const core::ApprovalRequest& request,
                                         Decide decide, std::function<void()> didClose)
    : QDialog(parent), model_(request, std::move(decide), std::move(didClose)) {
    setObjectName(QStringLiteral("approvalReviewSheet"));
    setWindowTitle(qt(core::ApprovalReviewText::kWindowTitle));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 18);
    root->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    auto* title = new QLabel(qt(core::ApprovalReviewText::kTitle), this);
    title->setObjectName(QStringLiteral("approvalReviewTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(pixelFont(20, QFont::DemiBold));
    header->addWidget(title);
    toolLine_ = new ApprovalToolLine(request.tool, this);
    toolLine_->setObjectName(QStringLiteral("approvalReviewTool"));
    toolLine_->setTextFormat(Qt::PlainText);
    toolLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A tooltip guesses whether its text is rich, so the name is escaped to show any markup in it
    // literally.
    toolLine_->setToolTip(Qt::convertFromPlainText(qt(request.tool)));
    // With its width hint ignored, a long tool name cannot widen the layout; the line takes
    // whatever width it is given.
    toolLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(toolLine_);
    root->addLayout(header);

    details_ = new QTextEdit(this);
    details_->setObjectName(QStringLiteral("approvalReviewDetails"));
    details_->setReadOnly(true);
    details_->setAcceptRichText(false);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->setTabChangesFocus(true);
    details_->document()->setDocumentMargin(10);
    details_->setMinimumHeight(120);
    details_->setAccessibleName(qt(core::ApprovalReviewText::detailsAccessibility(request)));
    fillDetails(details_, request);
    root->addWidget(details_, 1);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("approvalReviewMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(pixelFont(12, QFont::Normal));
    message_->setForegroundRole(QPalette::PlaceholderText);
    // Room for three lines at most, so a long message cannot squeeze the details: a line spacing
    // of 15 pixels gives a limit of 47.
    message_->setMaximumHeight(3 * message_->fontMetrics().lineSpacing() + 2);
    root->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    closeButton_ = sheetButton(QStringLiteral("Close"), this, "approvalReviewClose");
    denyButton_ = sheetButton(QStringLiteral("Deny"), this, "approvalReviewDeny");
    allowSessionButton_ =
        sheetButton(QStringLiteral("Allow for Session"), this, "approvalReviewAllowSession");
    allowButton_ = sheetButton(QStringLiteral("Allow Once"), this, "approvalReviewAllow");
    buttons->addWidget(closeButton_);
    buttons->addStretch(1);
    buttons->addWidget(denyButton_);
    buttons->addWidget(allowSessionButton_);
    buttons->addWidget(allowButton_);
    root->addLayout(buttons);

    connect(closeButton_, &QPushButton::clicked, this, [this] { dismiss(); });
    connect(denyButton_, &QPushButton::clicked, this, [this] { deny(); });
    connect(allowSessionButton_, &QPushButton::clicked, this, [this] { allowSession(); });
    connect(allowButton_, &QPushButton::clicked, this, [this] { allow(); });

    setTabOrder(details_, closeButton_);
    setTabOrder(closeButton_, denyButton_);
    setTabOrder(denyButton_, allowSessionButton_);
    setTabOrder(allowSessionButton_, allowButton_);
    // Focus starts on the read-only details, so a Space typed as the sheet appears presses no
    // button.
    details_->setFocus(Qt::OtherFocusReason);
    // Needs the buttons and the message label to exist, so it comes last.
    render();
}

ApprovalReviewSheet::~ApprovalReviewSheet() = default;

void ApprovalReviewSheet::setSubmitting(bool submitting) {
    model_.setSubmitting(submitting);
    render();
}

void ApprovalReviewSheet::setCanDecide(bool canDecide) {
    model_.setCanDecide(canDecide);
    render();
}

void ApprovalReviewSheet::setMessage(const std::string& message) {
    model_.setMessage(message);
    render();
}

void ApprovalReviewSheet::resolve(const std::string& decision) {
    // Rendered first so a second click, even one already queued, finds the buttons disabled.
    if (model_.resolve(decision)) render();
}

void ApprovalReviewSheet::render() {
    const bool enabled = model_.canDecide();
    for (auto* button : {allowButton_, allowSessionButton_, denyButton_})
        button->setEnabled(enabled);
    // Close stays available even when no decision can be made, so the sheet can always be left.
    closeButton_->setEnabled(true);
    const auto text = QString::fromStdString(model_.message());
    if (message_->text() != text) message_->setText(text);
}

// The flag is set first, so a close arriving during the steps below does not report twice. The
// base reject() is named explicitly: the override leads back here and would return at the flag
// with the dialog still open. The model hears last, once the dialog is hidden.
void ApprovalReviewSheet::dismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    QDialog::reject();
    model_.closed();
}

// QDialog calls this for Escape, which therefore takes the same path as the Close button.
void ApprovalReviewSheet::reject() { dismiss(); }

// Handles a close of the window itself. The base handler, which would go through reject(), is not
// called; accepting the event hides the sheet, and only the report to the model remains.
void ApprovalReviewSheet::closeEvent(QCloseEvent* event) {
    event->accept();
    if (dismissed_) return;
    dismissed_ = true;
    model_.closed();
}

void ApprovalReviewSheet::keyPressEvent(QKeyEvent* event) {
    // Return and Enter decide nothing, whatever has focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys keep their usual meaning, Escape among them.
    QDialog::keyPressEvent(event);
}

} // namespace vaveviv::app
