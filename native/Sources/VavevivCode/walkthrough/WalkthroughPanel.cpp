/*
 * Builds the panel's column of widgets once and from then on copies the state of model_ into them.
 * Calls such as update() go to the model first and then to render(), while changes to the rows
 * arrive through the surface calls rowsChanged, rowToggled, revealRow and rowsNeedConfiguring. A
 * cell is matched to its activity by row index alone, so the table has to be in step with
 * model_.visibleActivities() before a cell is configured or a row is toggled. Scroll position,
 * selection and the "Latest activity" button all depend on the table's laid-out heights, so
 * relayout() comes before they are restored.
 */
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/walkthrough/ActivityCell.hpp"
#include "VavevivCode/walkthrough/ActivityTable.hpp"
#include "VavevivCode/walkthrough/WalkthroughStyle.hpp"
#include "VavevivCode/widgets/ElidedLines.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/ReduceMotion.hpp"

namespace vaveviv::app {

// The header's small spinning arc while the run works. It turns only while it is on screen:
// hidden with its panel or its window minimised, its timer stops, and it picks up again when
// shown.
class StageSpinner : public QWidget {
public:
    explicit StageSpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
        setFixedSize(16, 16);
        timer_->setInterval(80);
        // Twelve steps of 30 degrees at 80 ms make one turn in 960 ms, and the modulo keeps angle_
        // between 0 and 330.
        QObject::connect(timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            QWidget::update();
        });
        hide();
    }
    // spinning_ records that the arc is wanted even when an ancestor is hidden; isVisible() is
    // then false and showEvent starts the timer later. The check after show() covers a widget that
    // was already visible, for which Qt sends no new show event.
    void start() {
        spinning_ = true;
        show();
        if (isVisible() && !timer_->isActive()) timer_->start();
    }
    // Drops the request along with the timer, so a later showEvent does not set the arc turning
    // again.
    void stop() {
        spinning_ = false;
        timer_->stop();
        hide();
    }
    // Tells whether the arc is turning now, not whether it is wanted: it is false between start()
    // and the first showing on screen.
    bool running() const { return timer_->isActive(); }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (spinning_ && !timer_->isActive()) timer_->start();
    }
    // Leaves spinning_ as it is, because showEvent needs it to know whether to resume.
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        timer_->stop();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(WalkthroughStyle::secondary(palette()), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
        // turns the arc clockwise: angle_ 30 starts at -480. The span of 270 * 16 leaves a quarter
        // of the circle open, and the inset of 2 keeps the pen's width inside the 16 by 16 widget.
        painter.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
    }

private:
    QTimer* timer_;
    int angle_ = 0;
    bool spinning_ = false;
};

namespace {

constexpr int kFadeMs = 180;

// Plain text format shows markup characters in run data literally. A maxLines of 0 leaves the
// height free. The label has no parent until a layout takes it in.
QLabel* walkthroughWrappingLabel(const QString& text, int pixels, QFont::Weight weight,
                                 bool secondary, int maxLines) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(WalkthroughStyle::font(pixels, weight));
    if (secondary) {
        auto palette = label->palette();
        palette.setColor(QPalette::WindowText, WalkthroughStyle::secondary(palette));
        label->setPalette(palette);
    }
    // With a line spacing of 15 and three lines the cap is 47 pixels. Text beyond the cap is cut
    // off without an ellipsis, which is why the progress summary is also shortened by
    // fitProgressSummary().
    if (maxLines > 0)
        label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * maxLines + 2);
    return label;
}

// The layout is created without a parent and passes to the column when addLayout() is called on
// it.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// The order of the add calls is the order on screen from top to bottom. render() uses the widgets
// without null checks, so it can run only after they have all been created.
WalkthroughPanel::WalkthroughPanel(QWidget* parent) : QWidget(parent) {
    auto* content = new QWidget(this);
    auto* timeline = new QVBoxLayout(content);
    timeline->setContentsMargins(0, 0, 0, 0);
    timeline->setSpacing(9);
    JourneyStyle::pin(content, this, 0);
    // The button callbacks hold this guarded pointer, which turns null when the panel is
    // destroyed, so that a late call does nothing.
    QPointer<WalkthroughPanel> weak(this);

    auto* header = row(8);
    stageIcon_ = new QLabel;
    stageIcon_->setTextFormat(Qt::PlainText);
    stageIcon_->setFixedSize(20, 22);
    stageTitle_ = walkthroughWrappingLabel(qt(model_.stage()), 16, QFont::DemiBold, false, 0);
    spinner_ = new StageSpinner(content);
    header->addWidget(stageIcon_);
    header->addWidget(stageTitle_, 1);
    header->addWidget(spinner_);
    timeline->addLayout(header);

    stageDetail_ = walkthroughWrappingLabel(qt(model_.stageDetail()), 12, QFont::Normal, true, 3);
    timeline->addWidget(stageDetail_);
    progressSummary_ = walkthroughWrappingLabel({}, 11, QFont::Medium, true, kProgressSummaryLines);
    // The label's width is unknown until the layout has run, so eventFilter() fits the text again
    // on each resize of the label.
    progressSummary_->installEventFilter(this);
    timeline->addWidget(progressSummary_);
    resume_ =
        new JourneyButton(QStringLiteral("Continue work"), QStringLiteral("arrow.right"), [weak] {
            if (weak) weak->model_.clickContinue();
        });
    resume_->hide();
    timeline->addWidget(resume_, 0, Qt::AlignLeft);

    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    timeline->addWidget(separator);

    auto* filters = row(8);
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Filter activity"));
    search_->setAccessibleName(QStringLiteral("Filter recorded activity"));
    search_->setMinimumWidth(100);
    search_->setClearButtonEnabled(true);
    search_->installEventFilter(this);
    // textEdited is not emitted by setText(), so render() can write the model's search into the
    // field without the change coming back here.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setSearch(text.toStdString());
        render();
    });
    activityFilter_ = new QComboBox;
    for (const auto filter : core::kAllWalkthroughFilters)
        activityFilter_->addItem(qt(std::string(core::rawValue(filter))));
    activityFilter_->setAccessibleName(QStringLiteral("Activity kind"));
    activityFilter_->setToolTip(
        QStringLiteral("Filter actions, provider drafts, agent updates, or issues"));
    activityFilter_->setFont(WalkthroughStyle::font(11));
    // activated likewise reports only the reader's choice, not the setCurrentIndex() in render().
    // The items are the filters' raw values, so the current text converts straight back, and a
    // text that does not convert counts as all.
    connect(activityFilter_, &QComboBox::activated, this, [this](int) {
        const auto filter =
            core::walkthroughFilterFromRawValue(activityFilter_->currentText().toStdString());
        model_.setFilter(filter.value_or(core::WalkthroughFilter::all));
        render();
    });
    filters->addWidget(search_, 1);
    filters->addWidget(activityFilter_);
    timeline->addLayout(filters);

    empty_ = walkthroughWrappingLabel({}, 12, QFont::Normal, true, 0);
    timeline->addWidget(empty_);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Ignoring the vertical size hint lets the list take just the height the other widgets leave,
    // instead of asking for room for its rows.
    scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    table_ = new ActivityTable;
    // The row heights come from the model, which is handed the cell's own measuring function and
    // so needs no widget code itself.
    table_->rowHeight = [this](std::size_t r, double width) {
        return model_.rowHeight(r, width, &ActivityCell::measureDetail);
    };
    table_->toggle = [weak] {
        if (weak) weak->toggleSelected();
    };
    scroll_->setWidget(table_);
    scroll_->setAlignment(Qt::AlignTop);
    // The value changes on scrolling and the range changes when the rows or the viewport change
    // size. Either can bring the end of the list into view or out of it.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { updateLatest(); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { updateLatest(); });
    timeline->addWidget(scroll_, 1);

    latest_ = new QPushButton(QStringLiteral("Latest activity"));
    latest_->setFont(WalkthroughStyle::font(11));
    latest_->hide();
    connect(latest_, &QPushButton::clicked, this, [this] { jumpLatest(); });
    timeline->addWidget(latest_, 0, Qt::AlignLeft);

    auto* coverageRow = row(8);
    coverage_ = walkthroughWrappingLabel({}, 11, QFont::Normal, true, 2);
    // render() may hide this very button, so the keyboard focus is explicitly given to the search
    // field.
    clearFilters_ = new JourneyButton(QStringLiteral("Clear filters"), std::nullopt, [weak] {
        if (!weak) return;
        weak->model_.clearFilters();
        weak->render();
        weak->search_->setFocus();
    });
    clearFilters_->setFont(WalkthroughStyle::font(11));
    clearFilters_->setFlat(true);
    clearFilters_->setToolTip(
        QStringLiteral("Show all activity by clearing the search and kind filter."));
    clearFilters_->hide();
    coverageRow->addWidget(coverage_, 1);
    coverageRow->addWidget(clearFilters_);
    timeline->addLayout(coverageRow);

    retry_ = new JourneyButton(QStringLiteral("Retry activity load"), std::nullopt, [weak] {
        if (weak) weak->model_.clickRetry();
    });
    retry_->hide();
    timeline->addWidget(retry_, 0, Qt::AlignLeft);
    review_ =
        new JourneyButton(QStringLiteral("Review request…"), QStringLiteral("hand.raised"), [weak] {
            if (weak) weak->model_.clickReview();
        });
    review_->hide();
    timeline->addWidget(review_, 0, Qt::AlignLeft);
    evidence_ = walkthroughWrappingLabel({}, 11, QFont::Normal, true, 2);
    timeline->addWidget(evidence_);

    auto* actions = row(8);
    changes_ =
        new JourneyButton(QStringLiteral("Changes"), QStringLiteral("square.stack.3d.up"), [weak] {
            if (weak) weak->model_.clickChanges();
        });
    output_ = new JourneyButton(QStringLiteral("Run details"), QStringLiteral("doc.text"), [weak] {
        if (weak) weak->model_.clickOutput();
    });
    actions->addWidget(changes_);
    actions->addWidget(output_);
    actions->addStretch(1);
    timeline->addLayout(actions);

    render();
    renderList();
}

// The child widgets are deleted by the base class destructor, after model_ has already been
// destroyed. The connections and the search field's filter are therefore cut here, while both
// sides still exist.
WalkthroughPanel::~WalkthroughPanel() {
    // Taking the widgets down moves scroll bars and focus; none of that may reach the model.
    scroll_->verticalScrollBar()->disconnect(this);
    search_->disconnect(this);
    activityFilter_->disconnect(this);
    search_->removeEventFilter(this);
}

void WalkthroughPanel::setCallbacks(core::WalkthroughCallbacks callbacks) {
    model_.setCallbacks(std::move(callbacks));
}

// This name hides QWidget::update(), so a repaint requested from inside the class has to be
// written as QWidget::update().
void WalkthroughPanel::update(const std::vector<core::Json>& runs, bool connected) {
    model_.update(runs, connected);
    render();
}

void WalkthroughPanel::followCurrentInstruction() {
    model_.followCurrentInstruction();
    render();
}

void WalkthroughPanel::selectRecordedRun(const std::string& run) {
    model_.selectRecordedRun(run);
    render();
}

void WalkthroughPanel::selectActivity(const std::string& activity, bool expand) {
    model_.selectActivity(activity, expand);
    render();
}

void WalkthroughPanel::setRecoveryAvailability(bool supported, bool enabled,
                                               const std::string& hint) {
    model_.setRecoveryAvailability(supported, enabled, hint);
    render();
}

// Refreshes only the detail line and the two stage tooltips; rows, filters and buttons stay as
// render() last left them.
void WalkthroughPanel::tick(std::int64_t now) {
    model_.tick(now);
    stageDetail_->setText(qt(model_.stageDetail()));
    stageDetail_->setToolTip(WalkthroughStyle::plainTooltip(model_.stageDetail()));
    stageTitle_->setToolTip(
        WalkthroughStyle::plainTooltip(model_.stageTitleTooltip().value_or("")));
}

void WalkthroughPanel::dispose() { model_.dispose(); }

void WalkthroughPanel::reset() { model_.reset(); }

void WalkthroughPanel::setLoadMessage(const std::optional<std::string>& message) {
    model_.setLoadMessage(message);
    render();
}

void WalkthroughPanel::setSurfaceVisible(bool visible) {
    // The desktop sends no notice when its animation setting changes: read it when shown.
    if (visible) model_.setSystemReducesMotion(desktopReducesMotion());
    model_.setSurfaceVisible(visible);
}

bool WalkthroughPanel::spinnerRunning() const { return spinner_->running(); }

// Can be called repeatedly at any time, since it only copies model state into widgets. It leaves
// the table's rows alone; those change through the surface calls.
void WalkthroughPanel::render() {
    stageTitle_->setText(qt(model_.stage()));
    stageTitle_->setToolTip(
        WalkthroughStyle::plainTooltip(model_.stageTitleTooltip().value_or("")));
    stageDetail_->setText(qt(model_.stageDetail()));
    stageDetail_->setToolTip(WalkthroughStyle::plainTooltip(model_.stageDetail()));
    stageIcon_->setPixmap(WalkthroughStyle::symbol(
        qt(model_.stageSymbol()), WalkthroughStyle::stageTint(model_.stageTint(), palette()), 20,
        20));
    fitProgressSummary();
    progressSummary_->setVisible(!model_.progressSummary().empty());

    resume_->setVisible(model_.continuationVisible());
    resume_->setEnabled(model_.continuationEnabled());
    // The visible title has its ampersands doubled for Qt, while the accessible name takes the
    // plain title so that assistive tools do not read the doubling.
    const auto title = WalkthroughStyle::buttonTitle(model_.continuationTitle());
    resume_->setText(title);
    resume_->setAccessibleName(qt(model_.continuationTitle()));
    resume_->setToolTip(WalkthroughStyle::plainTooltip(model_.recoveryHint()));

    // setText() moves the cursor to the end and drops the undo history, so the field is written
    // only when it differs from the model. Otherwise typing in the middle of a word would throw
    // the cursor to the end.
    if (search_->text().toStdString() != model_.search()) search_->setText(qt(model_.search()));
    const auto filterTitle = qt(std::string(core::rawValue(model_.filter())));
    if (activityFilter_->currentText() != filterTitle)
        activityFilter_->setCurrentIndex(activityFilter_->findText(filterTitle));

    retry_->setVisible(model_.retryVisible());
    review_->setVisible(model_.reviewVisible());
    review_->setEnabled(model_.reviewEnabled());
    evidence_->setText(qt(model_.evidence()));
    changes_->setEnabled(model_.changesEnabled());
    output_->setEnabled(model_.outputEnabled());
    renderList();
}

// Kept apart from render() so that rowsChanged() can refresh the empty text and the coverage line
// without touching the header or the buttons.
void WalkthroughPanel::renderList() {
    const bool rows = !model_.visibleActivities().empty();
    empty_->setText(qt(model_.emptyText()));
    empty_->setVisible(!rows);
    const auto coverage = model_.coverage();
    coverage_->setText(qt(coverage.text));
    coverage_->setToolTip(WalkthroughStyle::plainTooltip(coverage.tooltip));
    clearFilters_->setVisible(coverage.clearFiltersVisible);
}

// The row must be below visibleActivities().size(), as the index is not checked. The callbacks
// capture a copy of the activity's id rather than the row, so a cell built for row 3 still acts on
// its own activity after two rows are inserted above it and it sits at row 5.
void WalkthroughPanel::configureCell(ActivityCell* cell, std::size_t row) {
    const auto& activity = model_.visibleActivities()[row];
    QPointer<WalkthroughPanel> weak(this);
    const std::string id = activity.id;
    cell->onInspect = [weak, id] {
        if (weak) weak->model_.inspected(id);
    };
    cell->onToggle = [weak, id] {
        if (!weak) return;
        weak->model_.toggle(id);
    };
    cell->configure(
        activity, model_.isExpanded(id), model_.runIsLive(), model_.paused(), model_.connected(),
        [weak](const std::string& path) {
            if (weak) weak->model_.openFile(path);
        },
        [weak] {
            if (weak) weak->model_.clickOutput();
        });
}

ActivityCell* WalkthroughPanel::makeCell(std::size_t row) {
    auto* cell = new ActivityCell;
    // The cell gets the table's width before it is configured, with at least 1 for a table not yet
    // laid out. The 58 is only a starting height, since relayout() places rows at the height
    // rowHeight reports.
    cell->resize(std::max(table_->width(), 1), 58);
    configureCell(cell, row);
    return cell;
}

// True only if the focused widget is a text edit inside the table with a non-empty selection.
// Without any focused widget the cast yields null and the answer is false.
bool WalkthroughPanel::readerSelectsPreview() const {
    const auto* focus = qobject_cast<const QTextEdit*>(QApplication::focusWidget());
    return focus != nullptr && table_->isAncestorOf(focus) && focus->textCursor().hasSelection();
}

bool WalkthroughPanel::atBottom() const {
    const auto* bar = scroll_->verticalScrollBar();
    // The bar's value is the top of the visible part, so a value of 300 with a viewport of 400
    // puts the visible bottom at 700, which is then compared with the content height.
    const double visibleBottom = bar->value() + scroll_->viewport()->height();
    return core::WalkthroughTimeline::atBottom(visibleBottom, table_->contentHeight());
}

// Works in three steps: it notes follow, the selected id and the scroll position from the old
// rows, changes the table, and then restores selection and position against the new rows. The
// model's list is already the new one on entry, while the table still shows the old.
void WalkthroughPanel::rowsChanged(const core::WalkthroughRowsChange& change) {
    using Kind = core::WalkthroughRowsChange::Kind;
    // Must be read before rows are added, because the added height would make a reader at the old
    // end look scrolled up.
    const bool follow = core::WalkthroughTimeline::follows(readerSelectsPreview(), atBottom());
    std::optional<std::string> selected;
    // The table's row number still refers to the old list, so it is translated through previousIds
    // into an id that survives the shift.
    if (const auto row = table_->selectedRow(); row && *row < change.previousIds.size())
        selected = change.previousIds[*row];
    const int position = scroll_->verticalScrollBar()->value();

    const auto& rows = model_.visibleActivities();
    if (change.kind == Kind::incremental) {
        // Rows go from the back so that the remaining offsets stay valid. With 1 and 3 removed,
        // taking 1 first would shift the old row 4 into place 3 and remove the wrong one. This
        // relies on the offsets being in ascending order.
        for (auto it = change.difference.removed.rbegin(); it != change.difference.removed.rend();
             ++it)
            table_->removeRow(*it);
        std::vector<bool> fresh(rows.size(), false);
        // These offsets count in the new list, so going upwards puts each cell at its final place.
        // fresh marks the rows that makeCell() has already configured, and the next loop skips
        // them.
        for (const auto offset : change.difference.inserted) {
            table_->insertRow(offset, makeCell(offset));
            fresh[offset] = true;
        }
        for (const auto offset : change.changed)
            if (offset < rows.size() && !fresh[offset]) configureCell(table_->cell(offset), offset);
    } else {
        table_->clear();
        for (std::size_t r = 0; r < rows.size(); ++r) table_->insertRow(r, makeCell(r));
    }
    // Has to come before the selection and the scrolling below, which need the new tops and the
    // new content height.
    table_->relayout();

    if (selected) {
        // The selection follows the activity and not the number: selected at row 2, it moves to
        // row 3 when one row is inserted above.
        if (const auto row = model_.rowOf(*selected)) table_->selectRow(*row);
    } else {
        table_->selectRow(std::nullopt);
    }
    renderList();
    // A reset goes to the end whatever follow says, an incremental change only when follow is set.
    // Otherwise the earlier pixel position is put back, and the bar limits it to its new range.
    if (change.kind == Kind::reset || (change.kind == Kind::incremental && follow))
        jumpLatest();
    else
        scroll_->verticalScrollBar()->setValue(position);
    updateLatest();
}

// Reapplies the model's state to the existing cells without adding or removing any. The table may
// not hold more rows than the model's list.
void WalkthroughPanel::rowsNeedConfiguring() {
    for (std::size_t r = 0; r < table_->rowCount(); ++r) configureCell(table_->cell(r), r);
    table_->relayout();
}

// A row that opens or closes moves every row below it, so the whole table is laid out again. The
// scroll position is not set here.
void WalkthroughPanel::rowToggled(std::size_t row) {
    if (auto* cell = table_->cell(row)) configureCell(cell, row);
    table_->relayout();
    updateLatest();
}

// The cell is configured and laid out before scrolling, as expanding it changes the height that
// scrollToRow() reads.
void WalkthroughPanel::revealRow(std::size_t row) {
    if (auto* cell = table_->cell(row)) configureCell(cell, row);
    table_->relayout();
    table_->selectRow(row);
    scrollToRow(row);
    updateLatest();
}

void WalkthroughPanel::scrollToRow(std::size_t row) {
    const auto [top, height] = table_->rowRect(row);
    // ensureVisible() takes a point and a margin, so the row's middle and half its height cover
    // the whole row. A top of 100 and a height of 58 give the point 129 and the margin 30, which
    // brings 99 to 159 into view.
    scroll_->ensureVisible(0, static_cast<int>(top + height / 2), 0,
                           static_cast<int>(height / 2 + 1));
}

// Does nothing without a selection or with one past the end of the list. The id is copied first,
// so the model does not receive a reference into the list it is about to work on.
void WalkthroughPanel::toggleSelected() {
    const auto row = table_->selectedRow();
    if (!row || *row >= model_.visibleActivities().size()) return;
    const std::string id = model_.visibleActivities()[*row].id;
    model_.toggle(id);
}

// Lays the table out first so that the offset is computed from current heights. The closing
// updateLatest() is needed because the bar sends no signal when its value stays the same.
void WalkthroughPanel::jumpLatest() {
    if (model_.visibleActivities().empty()) {
        latest_->hide();
        return;
    }
    table_->relayout();
    auto* bar = scroll_->verticalScrollBar();
    bar->setValue(static_cast<int>(core::WalkthroughTimeline::latestOffset(
        table_->contentHeight(), scroll_->viewport()->height())));
    updateLatest();
}

// Offers the button only while there are rows and the end of the list is out of view.
void WalkthroughPanel::updateLatest() {
    latest_->setVisible(!model_.visibleActivities().empty() && !atBottom());
}

void WalkthroughPanel::stageChanged(bool fade) {
    if (fade) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(stageIcon_->graphicsEffect());
        // The effect is created once and then reused; the icon label owns it.
        if (effect == nullptr) {
            effect = new QGraphicsOpacityEffect(stageIcon_);
            stageIcon_->setGraphicsEffect(effect);
        }
        // Stopping the running fade also deletes it, through DeleteWhenStopped, and keeps two
        // animations from driving the same opacity.
        if (fade_ != nullptr) fade_->stop();
        fade_ = new QPropertyAnimation(effect, "opacity", this);
        fade_->setDuration(kFadeMs);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        fade_->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The change is announced only from the active window. The title is set before the event,
    // because a screen reader asks the label for its name in response.
    if (window() != nullptr && window()->isActiveWindow()) {
        stageTitle_->setText(qt(model_.stage()));
        QAccessibleEvent event(stageTitle_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void WalkthroughPanel::motionChanged(bool animating) {
    if (animating) {
        spinner_->start();
        return;
    }
    spinner_->stop();
    // A fade stopped halfway leaves the icon half transparent: 90 ms into the 180 the opacity is
    // 0.5. It is therefore set to full below.
    if (fade_ != nullptr) fade_->stop();
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(stageIcon_->graphicsEffect()))
        effect->setOpacity(1.0);
}

// Returning true consumes the event, while false lets the watched widget handle it as usual, as
// the label must with its resize.
bool WalkthroughPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == progressSummary_ && event->type() == QEvent::Resize) {
        fitProgressSummary();
        return false;
    }
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // If the model has no use for Escape, the key goes on to the field.
            if (!model_.escapeInSearch()) return false;
            render();
            search_->setFocus();
            return true;
        }
        // Down leaves the search for the first row and gives the table the focus, so that further
        // arrow keys move the selection there. With no rows the key stays with the field.
        if (key->key() == Qt::Key_Down) {
            if (model_.visibleActivities().empty()) return false;
            table_->selectRow(0);
            scrollToRow(0);
            table_->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Row heights depend on the width, so a new panel size calls for a new layout.
void WalkthroughPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    table_->relayout();
}

void WalkthroughPanel::fitProgressSummary() {
    // The summary has room for two lines: a longer one ends in "…" at a word rather than
    // being cut through by the label's edge, and the whole of it is in the tooltip.
    const auto full = qt(model_.progressSummary());
    const int width = progressSummary_->contentsRect().width();
    // Before the first layout the width can be 0. The full text is then set as it is and shortened
    // by the resize that follows.
    const auto shown = width > 0 ? elidedToLines(full, progressSummary_->font(), width,
                                                 kProgressSummaryLines)
                                 : full;
    // Setting the text can trigger another layout and resize, which leads back here, so an
    // unchanged text is not set again.
    if (progressSummary_->text() != shown) progressSummary_->setText(shown);
    const QString about = QStringLiteral(
        "Observed actions in the current batch or loaded activity. Finished includes "
        "unsuccessful actions; drafts are counted separately.");
    progressSummary_->setToolTip(
        WalkthroughStyle::plainTooltip(shown == full ? about.toStdString()
                                                     : (full + "\n\n" + about).toStdString()));
}

} // namespace vaveviv::app
