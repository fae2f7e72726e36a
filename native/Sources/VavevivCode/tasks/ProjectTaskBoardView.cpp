/*
 * Shows one page of project tasks as a list or as columns, under a row of filters for each field.
 * The filter boxes are the source of the current filters: every change ends in applyFilters(),
 * which tells the owner through onFiltersChanged or, without one, redraws from the snapshot at
 * hand. rebuild() throws the old cards away and makes new ones from the snapshot, the filters and
 * the mode, then layoutDocument() fits the scrolled area to them. Paging and moves are only
 * reported through callbacks; the board does not change its snapshot itself.
 */
#include "VavevivCode/tasks/ProjectTaskBoardView.hpp"

#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/walkthrough/WalkthroughStyle.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {
namespace {

using Board = core::ProjectTaskBoardModel;

// One fixed width for all field names, so that the operator boxes line up below each other.
constexpr int kFieldLabelWidth = 42;

QLabel* boardLabel(const QString& text, int pixels, QFont::Weight weight, bool secondary) {
    return WalkthroughStyle::plainLabel(text, pixels, weight, secondary);
}

QLabel* elidedLabel(const std::string& text, int width, int pixels, QFont::Weight weight,
                    bool secondary) {
    auto* label = boardLabel({}, pixels, weight, secondary);
    // The text is measured in the label's own font, so the label must exist with its size and
    // weight before the text is cut. The cut is made once for this width, which is then fixed to
    // match.
    const QFontMetrics metrics(label->font());
    label->setText(metrics.elidedText(qt(text), Qt::ElideRight, width));
    label->setFixedWidth(width);
    return label;
}

} // namespace

ProjectTaskBoardView::ProjectTaskBoardView(QWidget* parent)
    : QWidget(parent), filterTimer_(new QTimer(this)) {
    // Each edit restarts this single-shot timer, so a run of keystrokes gives one filter change, a
    // full interval after the last of them.
    filterTimer_->setSingleShot(true);
    filterTimer_->setInterval(Board::kFilterDelayMs);
    connect(filterTimer_, &QTimer::timeout, this, [this] { applyFilters(); });

    auto* stack = new QWidget(this);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    JourneyStyle::pin(stack, this, 0);

    auto* filters = new QWidget;
    auto* filterRows = new QVBoxLayout(filters);
    filterRows->setContentsMargins(0, 0, 0, 0);
    filterRows->setSpacing(4);
    for (const auto field : core::ProjectTaskFilter::allFields) {
        const auto name = qt(std::string(core::ProjectTaskFilter::rawValue(field)));
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* label = boardLabel(name, 11, QFont::Normal, true);
        label->setFixedWidth(kFieldLabelWidth);
        auto* operation = new QComboBox;
        for (const auto op : core::ProjectTaskFilter::allOperators)
            operation->addItem(qt(std::string(core::ProjectTaskFilter::rawValue(op))));
        operation->setAccessibleName(name + QStringLiteral(" filter operator"));
        operation->setFont(WalkthroughStyle::font(11));
        // The activated signal comes from the user's choice only, so setting a box in code does
        // not start a filter change.
        connect(operation, &QComboBox::activated, this, [this](int) { filterChanged(); });
        auto* value = new QComboBox;
        value->setEditable(true);
        // Without this, Return would add the typed text to the list of choices.
        value->setInsertPolicy(QComboBox::NoInsert);
        value->lineEdit()->setPlaceholderText(QStringLiteral("All"));
        value->setAccessibleName(name + QStringLiteral(" filter value"));
        value->setFont(WalkthroughStyle::font(11));
        value->completer()->setCompletionMode(QCompleter::InlineCompletion);
        value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(value, &QComboBox::activated, this, [this](int) { filterChanged(); });
        connect(value->lineEdit(), &QLineEdit::returnPressed, this, [this] { filterChanged(); });
        // Only the user's typing waits for a pause; a refresh of the choices never does.
        connect(value->lineEdit(), &QLineEdit::textEdited, this,
                [this](const QString&) { filterTimer_->start(); });
        row->addWidget(label);
        row->addWidget(operation);
        row->addWidget(value, 1);
        filterRows->addLayout(row);
        // Both arrays are filled in here for every field; rebuildFilters(), selectedFilters() and
        // the destructor use the entries without a null check.
        operators_[index(field)] = operation;
        values_[index(field)] = value;
    }
    layout->addWidget(filters);

    notice_ = boardLabel(qt(unavailable), 11, QFont::Normal, true);
    notice_->setWordWrap(true);
    // Room for two lines and 2 pixels more: with a line spacing of 14 the notice can grow to 30
    // pixels, and longer text cannot push the board down.
    notice_->setMaximumHeight(QFontMetrics(notice_->font()).lineSpacing() * 2 + 2);
    layout->addWidget(notice_);

    pageRow_ = new QWidget;
    auto* paging = new QHBoxLayout(pageRow_);
    paging->setContentsMargins(0, 0, 0, 0);
    paging->setSpacing(8);
    QPointer<ProjectTaskBoardView> weak(this);
    previousPage_ = new JourneyButton(QStringLiteral("Previous"), std::nullopt, [weak] {
        if (weak && weak->onPreviousPage) weak->onPreviousPage();
    });
    nextPage_ = new JourneyButton(QStringLiteral("Next"), std::nullopt, [weak] {
        // The offset is read from the snapshot at the time of the click, so the button needs no
        // new connection when another page arrives.
        if (weak && weak->snapshot && weak->onNextPage)
            weak->onNextPage(weak->snapshot->nextOffset);
    });
    paging->addWidget(previousPage_);
    paging->addWidget(nextPage_);
    paging->addStretch(1);
    layout->addWidget(pageRow_);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // The scroll area must not size the document, because layoutDocument() does so from the mode
    // and the height of the cards.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setAccessibleName(QStringLiteral("Project tasks"));
    scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    document_ = new QWidget;
    scroll_->setWidget(document_);
    // The viewport can change size while this view does not, for instance when a scroll bar
    // appears, so resizeEvent() alone would miss it.
    scroll_->viewport()->installEventFilter(this);
    layout->addWidget(scroll_, 1);

    rebuildFilters();
    rebuild();
}

ProjectTaskBoardView::~ProjectTaskBoardView() {
    // Closing the window takes the focus from a box being edited, which makes it report a
    // choice; by then this board is half gone.
    filterTimer_->stop();
    // The box and its line edit are separate senders, each with its own connections to this board,
    // so both are cut.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        values_[i]->lineEdit()->disconnect(this);
        values_[i]->disconnect(this);
        operators_[i]->disconnect(this);
    }
}

// Refills the value choices from the current page and keeps what each box says. The operator boxes
// hold a fixed list and are only enabled.
void ProjectTaskBoardView::rebuildFilters() {
    const auto* page = snapshot ? &*snapshot : nullptr;
    for (const auto field : core::ProjectTaskFilter::allFields) {
        auto* value = values_[index(field)];
        // The box the window's focus is in (even while the window is inactive) is being
        // edited: its text and choices stay.
        const auto* focus = window()->focusWidget();
        if (focus != nullptr && (focus == value || value->isAncestorOf(focus))) continue;
        // The text is saved first because clear() empties the edit field too.
        const auto text = value->currentText();
        value->blockSignals(true);
        value->clear();
        for (const auto& choice : Board::choices(field, page)) value->addItem(qt(choice));
        // Adding to an empty box selects its first item, which would put that choice in the edit
        // field. Dropping the selection clears the field, so the saved text has to be restored
        // after it, not before.
        value->setCurrentIndex(-1);
        value->setEditText(text);
        value->blockSignals(false);
        value->setEnabled(true);
        operators_[index(field)]->setEnabled(true);
    }
}

// Hands over one row for each field, blank ones included, and leaves it to the model to decide
// which of them count as filters.
std::vector<core::ProjectTaskFilter> ProjectTaskBoardView::selectedFilters() const {
    std::vector<Board::FilterRow> rows;
    for (const auto field : core::ProjectTaskFilter::allFields)
        rows.push_back({field, operators_[index(field)]->currentText().toStdString(),
                        values_[index(field)]->currentText().toStdString()});
    return Board::selectedFilters(rows);
}

void ProjectTaskBoardView::filterChanged() {
    // A choice or Return applies at once; a timer still running from earlier typing would apply
    // the same filters a second time.
    filterTimer_->stop();
    applyFilters();
}

// With a callback set, the owner is expected to act on the filters and the board is not redrawn
// here. Without one, rebuild() applies them to the tasks it already has.
void ProjectTaskBoardView::applyFilters() {
    if (onFiltersChanged)
        onFiltersChanged(selectedFilters());
    else
        rebuild();
}

void ProjectTaskBoardView::rebuild() {
    if (content_ != nullptr) {
        // Deletion is deferred because a rebuild can be set off from a card's own move popup,
        // whose signal is still being delivered. Hiding at once keeps the old cards from showing
        // behind the new ones.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    if (!snapshot) {
        notice_->setText(qt(unavailable));
        pageRow_->hide();
        documentHeight_ = 0;
        layoutDocument();
        return;
    }
    const auto filters = selectedFilters();
    // The last argument tells the model whether an owner handles the filters, the same test that
    // applyFilters() makes.
    const auto tasks = Board::tasksOnShow(*snapshot, filters, bool(onFiltersChanged));
    notice_->setText(
        qt(Board::notice(&*snapshot, unavailable, tasks.size(), !filters.empty(), mode)));
    const auto paging = Board::paging(&*snapshot);
    pageRow_->setVisible(paging.visible);
    previousPage_->setEnabled(paging.previousEnabled);
    nextPage_->setEnabled(paging.nextEnabled);

    content_ = new QWidget(document_);
    if (mode == Mode::list) {
        auto* list = new QVBoxLayout(content_);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(static_cast<int>(Board::kSpacing));
        list->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (const auto& task : tasks)
            list->addWidget(taskCard(task, static_cast<int>(Board::kListCardWidth)));
    } else {
        auto* board = new QHBoxLayout(content_);
        board->setContentsMargins(0, 0, 0, 0);
        board->setSpacing(static_cast<int>(Board::kSpacing));
        board->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (const auto& column : Board::columns(tasks)) {
            auto* columnView = new QWidget;
            auto* stack = new QVBoxLayout(columnView);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(7);
            stack->setAlignment(Qt::AlignTop);
            columnView->setFixedWidth(static_cast<int>(Board::kColumnWidth));
            auto* header = boardLabel(qt(column.header), 12, QFont::DemiBold, false);
            header->setObjectName(QStringLiteral("columnHeader"));
            stack->addWidget(header);
            for (const auto& task : column.tasks)
                stack->addWidget(taskCard(task, static_cast<int>(Board::kColumnWidth)));
            board->addWidget(columnView, 0, Qt::AlignTop);
        }
    }
    content_->adjustSize();
    content_->move(0, 0);
    // A child made after its parent has been shown stays hidden until it is shown itself.
    content_->show();
    // The height is at least 1, so an empty result still counts as a document with content; 0 is
    // kept for having no snapshot.
    documentHeight_ = std::max<double>(content_->sizeHint().height(), 1);
    layoutDocument();
}

// Builds one card whose two lines are cut to the width; the uncut text is kept in the fullText
// property. The move popup is made only if onMove is set by then, so a callback set later shows
// after the next rebuild.
QWidget* ProjectTaskBoardView::taskCard(const core::ProjectTask& task, int width) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("taskCard"));
    card->setFixedWidth(width);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    const auto title = Board::cardTitle(task);
    const auto detail = Board::detailLine(task);
    auto* titleLabel = elidedLabel(title, width, 12, QFont::Medium, false);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    titleLabel->setProperty("fullText", qt(title));
    titleLabel->setToolTip(WalkthroughStyle::plainTooltip(task.title));
    auto* detailLabel = elidedLabel(detail, width, 11, QFont::Normal, true);
    detailLabel->setObjectName(QStringLiteral("cardDetail"));
    detailLabel->setProperty("fullText", qt(detail));
    detailLabel->setToolTip(WalkthroughStyle::plainTooltip(detail));
    stack->addWidget(titleLabel);
    stack->addWidget(detailLabel);
    if (onMove) {
        auto* popup = new QComboBox;
        popup->setObjectName(QStringLiteral("movePopup"));
        popup->setFont(WalkthroughStyle::font(11));
        // A combo box does not take over the model it is given, so the popup is made its parent
        // and deletes it.
        auto* items = new QStandardItemModel(popup);
        for (const auto& item : Board::moveItems(task)) {
            auto* entry = new QStandardItem(qt(item.title));
            // An item without a status carries no data, which the handler below reads as no
            // choice.
            if (item.status) entry->setData(qt(*item.status), Qt::UserRole);
            entry->setEnabled(item.enabled);
            items->appendRow(entry);
        }
        popup->setModel(items);
        popup->setCurrentIndex(0);
        popup->setEnabled(canMove);
        popup->setAccessibleName(QStringLiteral("Move ") + qt(task.title));
        popup->setToolTip(QStringLiteral("Change the task status"));
        // The task is copied because the reference points into a list that lives only as long as
        // the rebuild, while the handler runs much later.
        const auto held = task;
        QPointer<ProjectTaskBoardView> weak(this);
        connect(popup, &QComboBox::activated, this, [weak, popup, held](int item) {
            if (!weak) return;
            const auto status = popup->itemData(item, Qt::UserRole);
            // The popup works as a menu: it returns to its first entry whatever was picked.
            // Setting the index in code does not send activated, so this does not call the handler
            // again.
            popup->setCurrentIndex(0);
            const std::optional<std::string> chosen =
                status.isValid() ? std::optional(status.toString().toStdString()) : std::nullopt;
            // canMove is read again here, as it may have changed since the card was built. The
            // model must refuse an empty choice, since the next line reads its value.
            if (Board::moves(weak->canMove, true, chosen, bool(weak->onMove)))
                weak->onMove(held, *chosen);
        });
        stack->addWidget(popup);
    }
    card->setAccessibleName(qt(Board::accessibilityLabel(task)));
    return card;
}

void ProjectTaskBoardView::layoutDocument() {
    const auto viewport = scroll_->viewport()->size();
    const auto size = Board::documentSize(mode, viewport.width(), scroll_->width(),
                                          viewport.height(), documentHeight_);
    const QSize wanted(static_cast<int>(size[0]), static_cast<int>(size[1]));
    // Resizing the document can show or hide a scroll bar, which resizes the viewport and leads
    // back here through eventFilter(). Skipping an unchanged size lets that end.
    if (document_->size() != wanted) document_->resize(wanted);
}

void ProjectTaskBoardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutDocument();
}

bool ProjectTaskBoardView::eventFilter(QObject* watched, QEvent* event) {
    // The resize is only observed: the event still goes on to the viewport, which needs it for its
    // own layout.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutDocument();
    return QWidget::eventFilter(watched, event);
}

} // namespace vaveviv::app
