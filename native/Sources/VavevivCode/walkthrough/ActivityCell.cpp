/*
 * Draws one activity row and keeps its preview in step with a follower object that decides when
 * new text is applied. configure fills the widgets and asks the follower for a plan; scrolling and
 * selecting report back to the follower, whose reaction may reapply the text, stop following or
 * notify the list. Changes the code makes itself raise the same Qt signals as the reader's, so
 * applyingPreview_ marks them to be ignored. Control visibility has to be settled before
 * layoutRow, which computes the geometry, shortens the texts and carries out a pending scroll to
 * the end.
 */
#include "VavevivCode/walkthrough/ActivityCell.hpp"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/walkthrough/WalkthroughStyle.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::app {
namespace {

using Metrics = core::ActivityRowMetrics;

constexpr int kPreviewFontPixels = 11;
constexpr int kTextInset = 6;

QLabel* cellLabel(QWidget* parent, int pixels, QFont::Weight weight, bool secondary) {
    return WalkthroughStyle::plainLabel({}, pixels, weight, secondary, parent);
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(WalkthroughStyle::font(10));
    button->setFlat(true);
    return button;
}

// Shortens to the label's current width, so the geometry has to be set first. layoutRow therefore
// calls this again after it moves a label.
void setElided(QLabel* label, const std::string& text, Qt::TextElideMode mode) {
    const QFontMetrics metrics(label->font());
    label->setText(metrics.elidedText(QString::fromStdString(text), mode, label->width()));
}

} // namespace

ActivityCell::ActivityCell(QWidget* parent)
    : QWidget(parent), disclosure_(new QPushButton(this)), icon_(new QLabel(this)),
      title_(cellLabel(this, 12, QFont::Medium, false)),
      caption_(cellLabel(this, 11, QFont::Normal, true)),
      detail_(cellLabel(this, 12, QFont::Normal, true)),
      previewLabel_(cellLabel(this, 10, QFont::Medium, true)),
      copyPreview_(smallButton(QStringLiteral("Copy"), this)),
      followOutput_(smallButton(QStringLiteral("Follow output"), this)),
      previewText_(new QTextEdit(this)) {
    icon_->setTextFormat(Qt::PlainText);
    disclosure_->setFlat(true);
    // Without focus of its own, the button leaves keyboard focus where it was when it is clicked.
    disclosure_->setFocusPolicy(Qt::NoFocus);
    disclosure_->setToolTip(
        QStringLiteral("Show activity details (Return or Space on the selected row)"));
    connect(disclosure_, &QPushButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    copyPreview_->setToolTip(
        QStringLiteral("Copy the displayed preview. Run details opens the recorded evidence."));
    connect(copyPreview_, &QPushButton::clicked, this, [this] { copyExcerpt(); });
    followOutput_->setToolTip(QStringLiteral(
        "Show the latest captured output and resume following. Execution continues while you "
        "read."));
    followOutput_->setAccessibleName(QStringLiteral("Follow latest command output"));
    followOutput_->hide();
    connect(followOutput_, &QPushButton::clicked, this, [this] { resumeOutput(); });

    previewText_->setReadOnly(true);
    previewText_->setAcceptRichText(false);
    previewText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    previewText_->setFont(WalkthroughStyle::monospaced(kPreviewFontPixels));
    previewText_->document()->setDocumentMargin(kTextInset);
    previewText_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    previewText_->setLineWrapMode(QTextEdit::WidgetWidth);
    connect(previewText_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { previewScrolled(); });
    connect(previewText_, &QTextEdit::selectionChanged, this, [this] { selectionChanged(); });
    previewLabel_->hide();
    copyPreview_->hide();
    previewText_->hide();
    detail_->hide();
}

// Child widgets are deleted by the base class destructor, after follower_ and the callbacks are
// gone. A scroll or selection signal at that point would run a handler on destroyed members.
ActivityCell::~ActivityCell() {
    // The preview's own teardown must not reach a half-destroyed row.
    previewText_->verticalScrollBar()->disconnect(this);
    previewText_->disconnect(this);
}

double ActivityCell::measureDetail(std::string_view text, double width) {
    // This has to be the font detail_ is created with, or the measured height won't fit the
    // wrapped text.
    const QFontMetrics metrics(WalkthroughStyle::font(12));
    const auto rect = metrics.boundingRect(
        QRect(0, 0, static_cast<int>(width), static_cast<int>(Metrics::kDetailMeasureLimit)),
        Qt::TextWordWrap, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return rect.height();
}

bool ActivityCell::previewHasSelection() const { return previewText_->textCursor().hasSelection(); }

// Refills the row in place, so it can be called repeatedly on one cell. The preview is touched
// only if the follower's plan says so; the links are rebuilt on every call. The closing layoutRow
// is needed because the detail text, the visible controls and the number of links may all have
// changed.
void ActivityCell::configure(const core::WalkthroughActivity& activity, bool expanded, bool live,
                             bool paused, bool connected,
                             std::function<void(const std::string&)> open,
                             std::function<void()> output) {
    expanded_ = expanded;
    const auto row =
        core::ActivityRowContent::make(activity, expanded, live, paused, connected, [](double ms) {
            return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms))
                .toLocalTime()
                .toString(QLocale().dateTimeFormat(QLocale::ShortFormat))
                .toStdString();
        });
    tint_ = row.background;
    update();

    titleText_ = row.title;
    title_->setToolTip(WalkthroughStyle::plainTooltip(row.title));
    captionText_ = row.caption;
    caption_->setToolTip(WalkthroughStyle::plainTooltip(row.captionTooltip));
    detail_->setText(QString::fromStdString(row.detail));
    detail_->setToolTip(WalkthroughStyle::plainTooltip(row.detail));
    detail_->setVisible(row.detailVisible);
    icon_->setPixmap(WalkthroughStyle::symbol(QString::fromStdString(row.symbol),
                                              WalkthroughStyle::tint(row.symbolTint, palette()), 15,
                                              15));
    disclosure_->setIcon(symbolImage(QString::fromStdString(row.disclosureSymbol)));
    disclosure_->setAccessibleName(QString::fromStdString(row.disclosureAccessibility));

    previewVisible_ = row.previewVisible;
    previewLabel_->setToolTip(WalkthroughStyle::plainTooltip(row.previewTitle));
    previewLabel_->setVisible(previewVisible_);
    previewText_->setVisible(previewVisible_);
    copyPreview_->setVisible(previewVisible_);
    copyPreview_->setEnabled(row.copyEnabled);

    // The follower sees the text and selection as they are now, before anything is replaced.
    // Unless it answers with apply, the shown text, selection and scroll position stay as the
    // reader left them.
    const auto plan = follower_.configure(activity, previewText_->toPlainText().toStdString(),
                                          previewHasSelection());
    if (plan.step == core::ActivityPreviewFollower::Step::apply) {
        // Another activity starts at the top, unless its output is followed to the end,
        // which applying does once laid out.
        applyingPreview_ = true;
        // The selection is dropped under the flag so that selectionChanged doesn't take it for the
        // reader's doing. It must be gone before the new text is applied, because layoutRow won't
        // scroll to the end while something is selected.
        auto cursor = previewText_->textCursor();
        cursor.clearSelection();
        previewText_->setTextCursor(cursor);
        if (plan.scrollToTop) previewText_->verticalScrollBar()->setValue(0);
        applyingPreview_ = false;
        applyLatestPreview(plan.follow);
    }
    updatePreviewControls();
    previewText_->setAccessibleName(QString::fromStdString(row.previewTitle));

    // Deletion is deferred so that a link whose click led to this call survives until its handler
    // returns. The old links would stay on screen until then, hence the hiding.
    for (auto* link : links_) link->deleteLater();
    for (auto* link : links_) link->hide();
    links_.clear();
    for (const auto& link : row.links) {
        // The click handler outlives row, so it captures its own copy of the path.
        const std::string path = link.path;
        auto* button = new JourneyButton(WalkthroughStyle::buttonTitle(link.title),
                                         QString::fromStdString(link.symbol),
                                         link.inspect ? std::function<void()>([output] {
                                             if (output) output();
                                         })
                                                      : std::function<void()>([open, path] {
                                                            if (open) open(path);
                                                        }),
                                         this);
        button->setFont(WalkthroughStyle::font(11));
        button->setEnabled(link.enabled);
        button->setToolTip(WalkthroughStyle::plainTooltip(link.tooltip));
        button->setAccessibleName(QString::fromStdString(link.tooltip));
        // layoutRow overwrites the button text with a shortened one, so the full title is kept
        // here to shorten afresh at each width.
        button->setProperty("fullTitle", WalkthroughStyle::buttonTitle(link.title));
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        button->show();
        links_.push_back(button);
    }
    layoutRow();
}

// Replaces the preview with the follower's latest text: highlighted for diff and code, plain for
// everything else, empty when there is no preview. Any selection should be cleared beforehand if
// the end is to be followed.
void ActivityCell::applyLatestPreview(bool followOutput) {
    applyingPreview_ = true;
    auto* bar = previewText_->verticalScrollBar();
    // Replacing the text can move the scroll bar, so the position is saved and put back
    // afterwards. If the new text is shorter, the bar limits the value to its new maximum.
    const int position = bar->value();
    const auto& preview = follower_.latestPreview();
    if (preview && (preview->kind == "diff" || preview->kind == "code")) {
        const auto styled = core::CodeOutline::highlight(
            std::string_view(preview->text), preview->kind == "diff", kPreviewFontPixels);
        StyledTextFormats::fill(*previewText_->document(), styled,
                                StyledTextFormats::appearanceOf(palette()));
    } else {
        previewText_->setPlainText(preview ? QString::fromStdString(preview->text) : QString());
        previewText_->setFont(WalkthroughStyle::monospaced(kPreviewFontPixels));
    }
    bar->setValue(position);
    // Following applies to output alone; a diff or code keeps the restored position. This is just
    // a request, which layoutRow carries out once the preview has its final size.
    followOutputOnLayout_ = followOutput && preview && preview->kind == "output";
    updatePreviewControls();
    layoutRow();
    // The flag is cleared, not restored to its earlier value, so a caller can't count on still
    // being guarded after this call.
    applyingPreview_ = false;
}

// Has to run before layoutRow, which reads the follow button's visibility, the copy button's size
// hint and the fullText property set here.
void ActivityCell::updatePreviewControls() {
    const auto controls = follower_.controls(previewVisible_, previewHasSelection());
    previewLabel_->setProperty("fullText", QString::fromStdString(controls.label));
    setElided(previewLabel_, controls.label, Qt::ElideRight);
    const auto title = QString::fromStdString(controls.copyTitle);
    copyPreview_->setAccessibleName(title + QStringLiteral(" for ") +
                                    QString::fromStdString(titleText_));
    copyPreview_->setToolTip(QString::fromStdString(controls.copyTooltip));
    copyPreview_->setProperty("title", title);
    followOutput_->setVisible(controls.followVisible);
    if (controls.copyIconOnly) {
        // Text and icon replace each other: the one not in use is emptied, so the size hint covers
        // just what is shown.
        copyPreview_->setText({});
        copyPreview_->setIcon(symbolImage(QStringLiteral("doc.on.doc")));
    } else {
        copyPreview_->setIcon({});
        copyPreview_->setText(title);
    }
}

void ActivityCell::previewScrolled() {
    // Skips scrolling caused by the code itself, and any that happens while a jump to the end is
    // still pending. Otherwise the follower could take a passing position for the reader leaving
    // the end.
    if (applyingPreview_ || followOutputOnLayout_) return;
    const auto* bar = previewText_->verticalScrollBar();
    // Near the end counts as the end: with a maximum of 400, any value from 400 minus the slack
    // upwards qualifies.
    const bool atEnd = bar->value() >= bar->maximum() - Metrics::kFollowSlack;
    using Reaction = core::ActivityPreviewFollower::Reaction;
    switch (follower_.scrolled(previewVisible_, atEnd, previewHasSelection())) {
    case Reaction::applyFollowing: {
        applyingPreview_ = true;
        auto cursor = previewText_->textCursor();
        // A remaining selection would make layoutRow hold back the scroll to the end that the next
        // call requests.
        cursor.clearSelection();
        previewText_->setTextCursor(cursor);
        applyingPreview_ = false;
        applyLatestPreview(true);
        break;
    }
    case Reaction::stoppedFollowing:
        // Leaving the end counts as reading, so the list is told before the controls and layout
        // change.
        if (onInspect) onInspect();
        updatePreviewControls();
        layoutRow();
        break;
    case Reaction::inspect:
    case Reaction::none: break;
    }
}

void ActivityCell::selectionChanged() {
    if (applyingPreview_) return;
    using Reaction = core::ActivityPreviewFollower::Reaction;
    switch (follower_.selectionChanged(previewHasSelection())) {
    case Reaction::inspect:
        if (onInspect) onInspect();
        break;
    case Reaction::applyFollowing: applyLatestPreview(true); break;
    case Reaction::stoppedFollowing:
    case Reaction::none: break;
    }
    // Runs for every reaction, since the label, copy title and follow button depend on whether
    // something is selected.
    updatePreviewControls();
    layoutRow();
}

void ActivityCell::resumeOutput() {
    applyingPreview_ = true;
    auto cursor = previewText_->textCursor();
    cursor.clearSelection();
    previewText_->setTextCursor(cursor);
    applyingPreview_ = false;
    // The selection is cleared and the follower resumed before the text is applied, so the
    // controls are computed from the resumed state and the jump to the end isn't blocked.
    follower_.resume();
    applyLatestPreview(true);
}

// Copies the whole displayed text, whatever is selected. An empty preview leaves the clipboard
// untouched and isn't reported as reading.
void ActivityCell::copyExcerpt() {
    const auto text = previewText_->toPlainText();
    if (text.isEmpty()) return;
    if (onInspect) onInspect();
    QGuiApplication::clipboard()->setText(text);
}

void ActivityCell::scrollPreviewToEnd() {
    auto cursor = previewText_->textCursor();
    // Moving the cursor without keeping its anchor leaves nothing selected. layoutRow calls this
    // with applyingPreview_ set, so the resulting scroll signals are ignored.
    cursor.movePosition(QTextCursor::End);
    previewText_->setTextCursor(cursor);
    previewText_->ensureCursorVisible();
    auto* bar = previewText_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ActivityCell::layoutRow() {
    // Calls can nest, for example from applyLatestPreview, so the flag is put back to its earlier
    // value at the end. Setting it to false would unguard the caller too early.
    const bool wasApplying = applyingPreview_;
    applyingPreview_ = true;
    const double w = width();
    // The lower bound keeps the width usable in a very narrow row: at 80 pixels, 80 - 48 = 32 is
    // raised to 50.
    const double wide = std::max(w - 48, 50.0);
    disclosure_->setGeometry(0, 10, 18, 20);
    icon_->setGeometry(22, 13, 15, 15);
    title_->setGeometry(44, 10, static_cast<int>(wide), 19);
    caption_->setGeometry(44, 32, static_cast<int>(wide), 16);
    setElided(title_, titleText_, Qt::ElideRight);
    setElided(caption_, captionText_, Qt::ElideRight);

    const double detailWidth = Metrics::detailWidth(w);
    // An empty detail is measured as the placeholder text, so the parts below have a defined
    // offset even when no detail is shown.
    const auto detailText =
        detail_->text().isEmpty() ? std::string(Metrics::kNoDetail) : detail_->text().toStdString();
    // Everything below the detail hangs off this height. With d = 20, the preview's label and
    // buttons start at 82, its text at 103, and the first link at 84 when there is no preview.
    const double d = Metrics::detailHeight(measureDetail(detailText, detailWidth)) + 4;
    detail_->setGeometry(32, 58, static_cast<int>(detailWidth), static_cast<int>(d));

    // Asks whether the button would show if the row did; isVisible would be false for a row not
    // yet on screen and give the wrong widths.
    const bool follow = followOutput_->isVisibleTo(this);
    const double c = follow ? 24 : copyPreview_->sizeHint().width() + 4;
    const double f = follow ? followOutput_->sizeHint().width() + 8 : 0;
    const int top = static_cast<int>(d + 62);
    // The label takes what the buttons leave. At w = 500 with a follow hint of 90, c = 24 and f =
    // 98: the label is 336 wide and ends at 368, the follow button starts at 374 and the copy
    // button at 472.
    previewLabel_->setGeometry(32, top, static_cast<int>(std::max(w - 42 - c - f, 30.0)), 18);
    setElided(previewLabel_, previewLabel_->property("fullText").toString().toStdString(),
              Qt::ElideRight);
    copyPreview_->setGeometry(static_cast<int>(w - 4 - c), top, static_cast<int>(c), 18);
    followOutput_->setGeometry(static_cast<int>(w - 4 - c - f), top, static_cast<int>(f), 18);
    previewText_->setGeometry(32, static_cast<int>(d + 83), static_cast<int>(detailWidth),
                              static_cast<int>(Metrics::kPreviewHeight));
    const double p = previewVisible_ ? Metrics::kPreviewBlock : 0;
    for (std::size_t i = 0; i < links_.size(); ++i) {
        auto* link = links_[i];
        link->setGeometry(32, static_cast<int>(d + 64 + p + Metrics::kLinkPitch * double(i)),
                          static_cast<int>(std::max(w - 40, 90.0)), 24);
        const QFontMetrics metrics(link->font());
        // The middle is cut so that the start and end of a title stay readable. In a 100 pixel row
        // the button is 90 wide and its text gets 58.
        link->setText(metrics.elidedText(link->property("fullTitle").toString(), Qt::ElideMiddle,
                                         std::max(link->width() - 32, 20)));
    }
    // Done last because the scroll range depends on the geometry set above. The request waits
    // while the preview is hidden or has a selection, and it is cleared first so that it is
    // carried out once.
    if (followOutputOnLayout_ && previewVisible_ && !previewHasSelection()) {
        followOutputOnLayout_ = false;
        scrollPreviewToEnd();
    }
    applyingPreview_ = wasApplying;
}

void ActivityCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutRow();
}

void ActivityCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = WalkthroughStyle::tint(tint_, palette());
    color.setAlphaF(0.07f);
    QPainterPath path;
    // Two pixels are left free at the top and bottom, so the tinted backgrounds of neighbouring
    // rows don't touch.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 8, 8);
    painter.fillPath(path, color);
}

} // namespace vaveviv::app
