/*
 * Builds, places, draws and animates a single transcript row. The constructor turns the row into
 * texts, fills one document per text view and then adds the diff box, the role mark and the
 * buttons. Child geometry is set in layoutContents(), which takes its frames from layoutFor();
 * that measures the views' own documents, and heightForWidth() and sizeHint() go the same way, so
 * height and placement agree. While a diff reveals, diffField_ holds a growing part and
 * diffMeasure_ the whole, so the height doesn't follow the reveal. User actions leave through the
 * callbacks; a toggle changes nothing in the cell itself.
 */
#include "VavevivCode/transcript/TranscriptMessageCell.hpp"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/transcript/TranscriptTextDocuments.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"

namespace vaveviv::app {

namespace {

using core::ColorRole;
using core::LayoutRect;
using Content = core::TranscriptMessageContent;

QRect toRect(const LayoutRect& r) {
    return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                 static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

// Loses nothing, so layoutIssue() checks the whole-pixel frames the widgets really hold, not the
// fractional ones they were computed from.
LayoutRect fromRect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()),
            static_cast<double>(r.width()), static_cast<double>(r.height())};
}

// Qt guesses whether a tooltip is rich text. Escaping the text into HTML here shows a title such
// as "<b>" literally, and normal white space lets a long tip wrap.
QString plainTip(const std::string& text) {
    return Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpaceNormal);
}

// The symbol's image recoloured, as a template image takes its tint.
QPixmap recolouredSymbol(const QString& symbol, const QColor& color, int size) {
    QPixmap pixmap = symbolImage(symbol).pixmap(size, size);
    // A painter can't begin on a null pixmap, so an absent image is handed back as it is.
    if (pixmap.isNull()) return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha already in the pixmap and replaces its colour, so the flood fill
    // below tints the symbol's shape and leaves its surroundings transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

} // namespace

// ---- Text view -------------------------------------------------------------------------------

TranscriptTextView::TranscriptTextView(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    // The layout gives the view the full height of its text, so no scroll bar is needed; one that
    // appeared would narrow the viewport and wrap the lines differently from the measured ones.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Without this QTextBrowser would try to load a clicked link as its own document and replace
    // the transcript text. It still emits anchorClicked, which the handler below filters.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setFocusPolicy(Qt::NoFocus);
    // The viewport paints no background of its own, so the card or diff box behind the text stays
    // visible.
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setViewportMargins(0, 0, 0, 0);
    TranscriptTextDocuments::prepare(*document());
    // Must follow prepare(), since it reads the font the document holds by then. QTextEdit writes
    // its widget font into the document whenever that font changes, so the two have to agree.
    setFont(document()->defaultFont());
    // Only a plain web address with a host and no user information reaches the browser.
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        const auto text = url.toString().toStdString();
        if (core::isSafeWebLink(text)) openWithDesktop(url);
    });
}

// The base handler isn't called: a read-only QTextEdit zooms its font on Ctrl+wheel, and the text
// would then outgrow its measured frame.
void TranscriptTextView::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TranscriptTextView::mousePressEvent(QMouseEvent* event) {
    pressedAt_ = event->position().toPoint();
    QTextBrowser::mousePressEvent(event);
}

void TranscriptTextView::mouseReleaseEvent(QMouseEvent* event) {
    // The base goes first so that the selection is settled before hasSelection() is asked below.
    QTextBrowser::mouseReleaseEvent(event);
    // Tells a click from a drag by the sum of both distances: a press at (10,10) released at
    // (12,11) moved 3 and counts, released at (12,12) it moved 4 and doesn't.
    const bool still = (event->position().toPoint() - pressedAt_).manhattanLength() < 4;
    if (onClick && event->button() == Qt::LeftButton && still &&
        !textCursor().hasSelection())
        onClick();
}

// ---- Surfaces --------------------------------------------------------------------------------

TranscriptMessageSurface::TranscriptMessageSurface(bool user, bool activity, QWidget* parent)
    : QWidget(parent), user_(user), activity_(activity) {}

void TranscriptMessageSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the outline on whole
    // pixels and inside the widget: at width 100 it runs from 0.5 to 99.5 and covers pixels 0 to
    // 99.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double h = height();
    QColor fill, outline;
    std::optional<std::pair<QRectF, double>> bar;
    QColor barColor;
    // The user test comes first, so a row with both flags set is drawn as a user row. A row with
    // neither gets no bar.
    if (user_) {
        fill = StyledTextFormats::roleColor(this, ColorRole::controlAccent, 0.11);
        outline = StyledTextFormats::roleColor(this, ColorRole::controlAccent, 0.28);
        // The bar leaves 6 pixels at top and bottom but never shrinks below 8: height 60 gives 48,
        // while height 16 gives 8 instead of 4.
        bar = {{QRectF(0.5, 6, 3, std::max(h - 12, 8.0)), 1.5}};
        barColor = StyledTextFormats::roleColor(this, ColorRole::controlAccent, 0.85);
    } else if (activity_) {
        fill = StyledTextFormats::roleColor(this, ColorRole::systemTeal, 0.07);
        outline = StyledTextFormats::roleColor(this, ColorRole::systemTeal, 0.22);
        bar = {{QRectF(0.5, 6, 2.5, std::max(h - 12, 8.0)), 1.25}};
        barColor = StyledTextFormats::roleColor(this, ColorRole::systemTeal, 0.75);
    } else {
        fill = StyledTextFormats::roleColor(this, ColorRole::textBackground, 0.82);
        outline = StyledTextFormats::roleColor(this, ColorRole::separator, 0.52);
    }
    QPainterPath path;
    path.addRoundedRect(card, 11, 11);
    painter.fillPath(path, fill);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
    if (bar) fillRounded(painter, bar->first, bar->second, barColor);
}

TranscriptDiffSurface::TranscriptDiffSurface(bool live, QWidget* parent)
    : QWidget(parent), live_(live) {
    setCursor(Qt::PointingHandCursor);
}

void TranscriptDiffSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, StyledTextFormats::roleColor(this, ColorRole::textBackground, live_ ? 0.86 : 0.75));
    painter.setPen(live_ ? QPen(StyledTextFormats::roleColor(this, ColorRole::systemTeal, 0.6), 1.25)
                         : QPen(StyledTextFormats::roleColor(this, ColorRole::separator, 0.55), 1));
    painter.drawPath(path);
    // Drawn last, so the bar covers the outline along the left edge.
    fillRounded(painter, QRectF(0, 0, 3.5, height()), 2,
                live_ ? StyledTextFormats::roleColor(this, ColorRole::systemTeal, 1)
                      : StyledTextFormats::roleColor(this, ColorRole::systemBlue, 0.55));
}

// Serves the parts of the box its text views don't cover; those views run the same callback
// through their own onClick. Releasing outside the box cancels the click, as with a button.
void TranscriptDiffSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick)
        onClick();
}

// ---- Cell ------------------------------------------------------------------------------------

// Measures with the cell's own documents, so the measured text is the drawn text; a diff that
// is still revealing is measured whole, in a document of its own.
class TranscriptMessageCell::Measurer : public core::TranscriptTextMeasurer {
public:
    // Holds a reference to the cell, so it must not outlive it; layoutFor() makes one on the stack
    // for each measurement.
    explicit Measurer(const TranscriptMessageCell& cell) : cell_(cell) {}
    // The styled text is ignored because the slot alone picks a document that was filled
    // beforehand. Measuring before the texts are filled would give the height of an empty
    // document.
    double height(core::TranscriptTextSlot slot, const core::StyledText&,
                  double width) override {
        QTextDocument* document = nullptr;
        // Every slot has to set the pointer, as it is dereferenced below without a check; a new
        // slot needs its own case here.
        switch (slot) {
        case core::TranscriptTextSlot::title: document = cell_.title_->document(); break;
        case core::TranscriptTextSlot::evidence: document = cell_.evidence_->document(); break;
        case core::TranscriptTextSlot::body: document = cell_.body_->document(); break;
        case core::TranscriptTextSlot::diff:
            // diffMeasure_ exists only during a reveal. Reading the field then would yield the
            // height of the part revealed so far, and the row would need a new height as the text
            // grew.
            document = cell_.diffMeasure_ ? cell_.diffMeasure_.get()
                                          : cell_.diffField_->document();
            break;
        }
        return TranscriptTextDocuments::measure(*document, width);
    }

private:
    const TranscriptMessageCell& cell_;
};

// texts_ is made from row_, not from the moved-out parameter, so row_ has to stay declared before
// texts_ in the class. Nothing is placed here; geometry comes with the first resize event or with
// layoutIssue().
TranscriptMessageCell::TranscriptMessageCell(core::TranscriptRow row, bool expanded,
                                             Callbacks callbacks, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), expanded_(expanded),
      callbacks_(std::move(callbacks)), texts_(core::TranscriptMessageTexts::make(row_, expanded)) {
    setObjectName(QStringLiteral("transcriptCell"));
    appearance_ = StyledTextFormats::appearanceOf(palette());

    surface_ = new TranscriptMessageSurface(row_.user, row_.activity, this);
    title_ = new TranscriptTextView(surface_);
    body_ = new TranscriptTextView(surface_);
    evidence_ = new TranscriptTextView(surface_);
    title_->setObjectName(QStringLiteral("transcriptTitle"));
    body_->setObjectName(QStringLiteral("transcriptBody"));
    evidence_->setObjectName(QStringLiteral("transcriptEvidence"));
    // diffHeader_ is still null at this point, so only the title, body and evidence are filled;
    // buildDiffBox() and startReveal() fill the diff.
    fillTexts();
    body_->setVisible(texts_.body.has_value());
    evidence_->setVisible(texts_.evidence.has_value());

    // The box and its children are made even for a row without a diff, so their accessors don't
    // return null. The explicit hide() is what layoutContents() and layoutIssue() later test.
    diffBox_ = new TranscriptDiffSurface(row_.diffLive, surface_);
    diffHeader_ = new TranscriptTextView(diffBox_);
    diffLiveDot_ = new QWidget(diffBox_);
    diffField_ = new TranscriptTextView(diffBox_);
    if (texts_.diff) buildDiffBox();
    else diffBox_->hide();

    const auto mark = Content::mark(row_, expanded_);
    // Exactly one of disclosure_ and icon_ is set; the other stays null, and layoutContents()
    // checks both.
    if (mark.chevron) {
        disclosure_ = new JourneyButton(QString(), QString::fromStdString(mark.symbol),
                                        callbacks_.toggle, surface_);
        disclosure_->setFlat(true);
        disclosure_->setAccessibleName(QString::fromStdString(mark.accessibilityLabel));
        disclosure_->setIconSize(QSize(14, 14));
    } else {
        icon_ = new QLabel(surface_);
        icon_->setTextFormat(Qt::PlainText);
        const auto tint = row_.role() == core::TranscriptRole::user
                              ? StyledTextFormats::roleColor(this, ColorRole::controlAccent, 1)
                              : StyledTextFormats::roleColor(this, ColorRole::secondaryLabel, 1);
        icon_->setPixmap(recolouredSymbol(QString::fromStdString(mark.symbol), tint, 16));
    }
    buildButtons();
    setAccessibleName(QString::fromStdString(std::string(Content::accessibilityLabel(row_))));
    if (texts_.diff) startReveal();
}

TranscriptMessageCell::~TranscriptMessageCell() = default;

// Runs at construction and again when the appearance flips. The diff field is refilled only if its
// document counts more than one character: an empty QTextDocument already counts 1 for its final
// paragraph, so a field that was never filled is left alone.
void TranscriptMessageCell::fillTexts() {
    const auto appearance = StyledTextFormats::appearanceOf(palette());
    TranscriptTextDocuments::fill(*title_->document(), texts_.title, appearance);
    if (texts_.body) TranscriptTextDocuments::fill(*body_->document(), *texts_.body, appearance);
    if (texts_.evidence)
        TranscriptTextDocuments::fill(*evidence_->document(), *texts_.evidence, appearance);
    if (!texts_.diff || diffHeader_ == nullptr) return; // the box fills itself when built
    TranscriptTextDocuments::fill(*diffHeader_->document(),
                                  Content::diffHeader(row_, *texts_.diff), appearance);
    // A diff still revealing keeps its colours until it is complete.
    if (!reveal_ && diffField_->document()->characterCount() > 1)
        TranscriptTextDocuments::fill(*diffField_->document(), *texts_.diffText, appearance);
}

void TranscriptMessageCell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    // The light and dark colours are baked into the documents.
    const auto appearance = StyledTextFormats::appearanceOf(palette());
    // A palette change that stays within the same appearance needs no refill, which would also
    // cost a new layout.
    if (appearance == appearance_) return;
    appearance_ = appearance;
    fillTexts();
    layoutContents();
}

// Starts the pulse the first time the cell is shown and afterwards resumes it where hideEvent()
// paused it. The state is tested because Qt warns when an animation that isn't paused is resumed.
void TranscriptMessageCell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (pulse_ == nullptr) return;
    if (pulse_->state() == QAbstractAnimation::Paused) pulse_->resume();
    else if (pulse_->state() == QAbstractAnimation::Stopped) pulse_->start();
}

void TranscriptMessageCell::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (pulse_ != nullptr && pulse_->state() == QAbstractAnimation::Running) pulse_->pause();
}

// Needs texts_.diff to be set, since it is dereferenced for the header. The diff field's text is
// left to startReveal(), which decides how much of it shows first.
void TranscriptMessageCell::buildDiffBox() {
    diffBox_->setObjectName(QStringLiteral("diffBox"));
    diffLiveDot_->setObjectName(QStringLiteral("diffLiveDot"));
    diffLiveDot_->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 3px;")
            .arg(StyledTextFormats::roleColor(this, ColorRole::systemGreen, 1).name()));
    diffLiveDot_->setVisible(row_.diffLive);
    if (row_.diffLive) {
        dotOpacity_ = new QGraphicsOpacityEffect(diffLiveDot_);
        // The widget takes ownership of the effect, so dotOpacity_ is only a borrowed pointer.
        diffLiveDot_->setGraphicsEffect(dotOpacity_);
        // From 1 to 0.25 in 0.85 s and back, without end.
        pulse_ = new QVariantAnimation(this);
        pulse_->setObjectName(QStringLiteral("livePulse"));
        // One loop covers the way down and back: 2 × 850 = 1700 ms, with the lowest opacity at 850
        // ms and, by linear steps, 0.625 at 425 ms. First and last values are equal, so the repeat
        // doesn't jump.
        pulse_->setDuration(2 * kPulseMs);
        pulse_->setKeyValueAt(0, 1.0);
        pulse_->setKeyValueAt(0.5, 0.25);
        pulse_->setKeyValueAt(1, 1.0);
        pulse_->setLoopCount(-1);
        // With the effect as the context object, the connection ends when the effect is destroyed
        // and the captured pointer is not used after that.
        connect(pulse_, &QVariantAnimation::valueChanged, dotOpacity_,
                [effect = dotOpacity_](const QVariant& value) {
                    effect->setOpacity(value.toDouble());
                });
        // False when called from the constructor for a cell not yet shown; showEvent() then does
        // the starting.
        if (isVisible()) pulse_->start();
    }
    diffHeader_->setObjectName(QStringLiteral("diffHeader"));
    TranscriptTextDocuments::fill(*diffHeader_->document(),
                                  Content::diffHeader(row_, *texts_.diff),
                                  StyledTextFormats::appearanceOf(palette()));
    diffField_->setObjectName(QStringLiteral("diffField"));
    diffBox_->setToolTip(plainTip(std::string(Content::diffBoxToolTip(expanded_))));
    // The header and field lie over the box and get the mouse events there, so each needs the
    // toggle for a click on the text to work.
    diffBox_->onClick = callbacks_.toggle;
    diffHeader_->onClick = callbacks_.toggle;
    diffField_->onClick = callbacks_.toggle;
}

void TranscriptMessageCell::buildButtons() {
    for (const auto& spec : Content::buttons(row_, expanded_)) {
        std::function<void()> action;
        switch (spec.kind) {
        case Content::ButtonKind::viewDiff: action = callbacks_.openDiff; break;
        case Content::ButtonKind::copyDiff:
            // Capturing this is sound because the button is a descendant of the cell and goes with
            // it. A row without diff text copies an empty string.
            action = [this] {
                // The whole diff, also while only the brief preview is shown.
                const auto text = QString::fromStdString(row_.diffText.value_or(std::string()));
                // A set callback replaces the system clipboard entirely; it isn't written as well.
                if (callbacks_.copyText) callbacks_.copyText(text);
                else if (auto* clipboard = QGuiApplication::clipboard()) {
                    clipboard->clear();
                    clipboard->setText(text);
                }
            };
            break;
        case Content::ButtonKind::expandDiff: action = callbacks_.toggle; break;
        case Content::ButtonKind::walkthrough: action = callbacks_.openAction; break;
        case Content::ButtonKind::checkpoint: action = callbacks_.openCheckpoint; break;
        }
        // "View Diff" and the walkthrough button exist only with their callbacks.
        if (!action && (spec.kind == Content::ButtonKind::viewDiff ||
                        spec.kind == Content::ButtonKind::walkthrough))
            continue;
        auto* button = new JourneyButton(literalLabel(qt(spec.title)),
                                         QString::fromStdString(spec.symbol), action, surface_);
        button->setAccessibleName(QString::fromStdString(spec.title));
        button->setToolTip(plainTip(spec.toolTip));
        // The font and icon size have to be set before any layout, as layoutContents() takes the
        // button's width from its sizeHint().
        QFont small = button->font();
        small.setPixelSize(11);
        button->setFont(small);
        button->setIconSize(QSize(12, 12));
        // Kept in the order of Content::buttons(), which buttons() passes on; a skipped kind is
        // simply absent, and button() returns null for it.
        buttons_.emplace_back(spec.kind, button);
    }
}

void TranscriptMessageCell::startReveal() {
    const auto appearance = StyledTextFormats::appearanceOf(palette());
    // Works on the shown text, which may be a preview of the diff, whereas "Copy Diff" takes the
    // row's full text.
    reveal_ = std::make_unique<core::StreamingDiffReveal>(
        row_.id, core::utf16(texts_.diff->shownText), row_.diffLive);
    TranscriptTextDocuments::apply(*diffField_->document(), reveal_->start(), appearance);
    // With nothing to animate, dropping reveal_ lets fillTexts() recolour the field later, and
    // without diffMeasure_ the field's own document is measured.
    if (!reveal_->animating()) {
        reveal_.reset();
        return;
    }
    diffMeasure_ = std::make_unique<QTextDocument>();
    // Prepared and filled like the visible document, so its measured height is the one the
    // finished field will need.
    TranscriptTextDocuments::prepare(*diffMeasure_);
    TranscriptTextDocuments::fill(*diffMeasure_, *texts_.diffText, appearance);
    revealTimer_ = new QTimer(this);
    revealTimer_->setTimerType(Qt::PreciseTimer);
    revealTimer_->setInterval(kRevealIntervalMs);
    // The timer is its own context object, so the connection doesn't end with the cell; the
    // guarded pointer turns a late tick into a stop.
    QPointer<TranscriptMessageCell> cell(this);
    connect(revealTimer_, &QTimer::timeout, revealTimer_, [cell, timer = revealTimer_] {
        if (!cell) {
            timer->stop();
            return;
        }
        cell->revealTick();
    });
    revealTimer_->start();
}

// Safe to call at any time: once the reveal has completed, reveal_ is null and further calls do
// nothing.
void TranscriptMessageCell::revealTick() {
    if (!reveal_) return;
    TranscriptTextDocuments::apply(*diffField_->document(), reveal_->tick(),
                                   StyledTextFormats::appearanceOf(palette()));
    if (!reveal_->complete()) return;
    // Both are released before the layout below, so it measures the field's own document, which is
    // complete by now.
    reveal_.reset();
    diffMeasure_.reset();
    if (revealTimer_) {
        revealTimer_->stop();
        // This normally runs inside the timer's own timeout signal, where a direct delete would
        // destroy the sender and the running lambda. Clearing the pointer makes revealTimer()
        // report that no reveal is left.
        revealTimer_->deleteLater();
        revealTimer_ = nullptr;
    }
    layoutContents();
}

std::vector<JourneyButton*> TranscriptMessageCell::buttons() const {
    std::vector<JourneyButton*> out;
    for (const auto& [kind, button] : buttons_) out.push_back(button);
    return out;
}

JourneyButton* TranscriptMessageCell::button(Content::ButtonKind kind) const {
    for (const auto& [k, button] : buttons_)
        if (k == kind) return button;
    return nullptr;
}

// Nothing is cached: each call measures the documents again, so the result reflects what they hold
// now.
core::TranscriptMessageLayout TranscriptMessageCell::layoutFor(double width) const {
    Measurer measurer(*this);
    return core::TranscriptMessageLayout::measure(row_, texts_, width, measurer);
}

int TranscriptMessageCell::heightForWidth(int width) const {
    return static_cast<int>(layoutFor(width).height);
}

QSize TranscriptMessageCell::sizeHint() const {
    // A width of 0 is raised to 1, so the texts aren't measured at no width.
    const int w = std::max(width(), 1);
    return {w, heightForWidth(w)};
}

void TranscriptMessageCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
}

// Frames are relative to each view's parent: title, body, evidence, mark and buttons to the
// surface, header, dot and field to the diff box.
void TranscriptMessageCell::layoutContents() const {
    // Remembered so that layoutIssue() can tell whether the frames still belong to the current
    // size.
    laidOut_ = size();
    const auto layout = layoutFor(width());
    surface_->setGeometry(toRect(layout.surfaceFrame(row_, width())));
    title_->setGeometry(toRect(layout.titleFrame));
    body_->setGeometry(layout.bodyFrame ? toRect(*layout.bodyFrame) : QRect());
    evidence_->setGeometry(layout.evidenceFrame ? toRect(*layout.evidenceFrame) : QRect());
    // isHidden() reports only an explicit hide. isVisible() would be false for every child of a
    // cell not yet shown, and the box would never be placed ahead of time.
    if (layout.diffBoxFrame && layout.diffFieldFrame && !diffBox_->isHidden()) {
        diffBox_->setGeometry(toRect(*layout.diffBoxFrame));
        const auto placement =
            core::TranscriptDiffBoxPlacement::place(layout.diffBoxFrame->width, row_.diffLive);
        if (placement.dot) diffLiveDot_->setGeometry(toRect(*placement.dot));
        diffHeader_->setGeometry(toRect(placement.header));
        diffField_->setGeometry(toRect(*layout.diffFieldFrame));
    }
    // Both marks share the centre (20,22): 12 + 8 and 14 + 8 here, 10 + 10 and 12 + 10 for the
    // larger chevron.
    if (icon_) icon_->setGeometry(12, 14, 16, 16);
    if (disclosure_) disclosure_->setGeometry(10, 12, 20, 20);

    // The limit for buttons that follow another one, 12 pixels in from the surface's edge: a
    // surface 600 wide gives 588.
    const double right = layout.surfaceWidth - 12;
    // Gives a button its natural width, cut to the slot: a hint of 90 stays 90 in a slot of 200
    // and becomes 70 in one of 70. The unrounded frame is returned for the next button to follow.
    const auto inSlot = [](JourneyButton* b, const LayoutRect& slot) {
        const LayoutRect frame{slot.x, slot.y,
                               std::min(static_cast<double>(b->sizeHint().width()), slot.width),
                               slot.height};
        b->setGeometry(toRect(frame));
        return frame;
    };
    const auto after = [&](JourneyButton* b, const LayoutRect& previous, const LayoutRect& slot) {
        const auto frame = core::placeButtonAfter(previous, slot, b->sizeHint().width(), right);
        b->setGeometry(toRect(frame));
        return frame;
    };
    auto* view = button(Content::ButtonKind::viewDiff);
    auto* copy = button(Content::ButtonKind::copyDiff);
    auto* expand = button(Content::ButtonKind::expandDiff);
    std::optional<LayoutRect> last;
    if (layout.openDiffFrame && view) last = inSlot(view, *layout.openDiffFrame);
    if (layout.diffButtonsFrame && copy) {
        // Copy follows "View Diff" if that was placed and otherwise opens its own slot. Either way
        // last is set afterwards, which the expand button relies on; it is placed only together
        // with Copy.
        last = last ? after(copy, *last, *layout.diffButtonsFrame)
                    : inSlot(copy, *layout.diffButtonsFrame);
        if (expand) after(expand, *last, *layout.diffButtonsFrame);
    }
    if (auto* action = button(Content::ButtonKind::walkthrough); action && layout.actionFrame)
        inSlot(action, *layout.actionFrame);
    if (auto* checkpoint = button(Content::ButtonKind::checkpoint);
        checkpoint && layout.checkpointFrame)
        inSlot(checkpoint, *layout.checkpointFrame);
}

bool TranscriptMessageCell::contentFits() const { return !layoutIssue().has_value(); }

std::optional<core::Json> TranscriptMessageCell::layoutIssue() const {
    // A hidden cell gets its resize event only when shown; check the frames it will have.
    if (laidOut_ != size()) layoutContents();
    // Collects the frames from the widgets rather than from the layout result, so the check covers
    // what was really set, including the rounding.
    core::TranscriptCellGeometry g;
    g.cellBounds = fromRect(rect());
    g.surfaceFrame = fromRect(surface_->geometry());
    if (!diffBox_->isHidden()) {
        g.diffBoxFrame = fromRect(diffBox_->geometry());
        g.diffFieldFrame = fromRect(diffField_->geometry());
    }
    const std::pair<TranscriptTextView*, const char*> labels[] = {
        {title_, "title"}, {body_, "body"}, {evidence_, "evidence"}};
    for (const auto& [view, name] : labels) {
        // Absent texts were given an empty rectangle by layoutContents(); checking them would
        // report a problem for a text that doesn't show.
        if (view->isHidden()) continue;
        g.labels.push_back({fromRect(view->geometry()), view->toPlainText().toStdString()});
    }
    return g.layoutIssue(row_.id);
}

} // namespace vaveviv::app
