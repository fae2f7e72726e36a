/*
 * Shows a checkpoint browser whose state lives in a shared model: widget signals call the model,
 * and the model calls back through a table of host functions to redraw, time searches, open or
 * dismiss the restore alert, copy text and close. render() copies the model's whole state into the
 * widgets, and the rendering_ flag keeps the signals this causes from returning to the model as
 * user input. Since the model can outlive the panel, the callbacks that touch the panel hold it
 * through a QPointer. Closing by the user asks the model first; closing by the model does not.
 */
#include "VavevivCode/conversations/CheckpointPanel.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace vaveviv::app {
namespace {

using CheckpointModel = core::CheckpointBrowserModel;

// The object name is also the key by which button() finds the control, so renaming one changes
// what that lookup returns.
QPushButton* roundedButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

CheckpointPanel::CheckpointPanel(QWidget* parent, Services services,
                                 const std::optional<std::string>& selected,
                                 core::DateTimeFormatter rowTime,
                                 core::DateTimeFormatter detailTime)
    : QWidget(parent, Qt::Tool),
      model_(CheckpointModel::create(std::move(services), selected, std::move(rowTime),
                                     std::move(detailTime))) {
    setObjectName(QStringLiteral("checkpointPanel"));
    setWindowTitle(QStringLiteral("Checkpoints"));
    resize(680, 620);
    setMinimumSize(560, 560);
    // The widgets must exist before the host is set and render() runs, because render() writes to
    // them without null checks.
    build();

    QPointer<CheckpointPanel> self(this);
    CheckpointModel::Host host;
    host.render = [self] {
        if (self) self->render();
    };
    host.visible = [self] { return self && self->isVisible(); };
    host.beginReview = [self](const core::CheckpointReview& review) {
        if (self) self->beginReview(review);
    };
    // The pointer is cleared before the alert closes, so anything that runs during close() already
    // finds no alert recorded, and a nested dismissal stops at the first check.
    host.dismissReview = [self] {
        if (!self || self->alert_ == nullptr) return;
        auto* alert = self->alert_.data();
        self->alert_ = nullptr;
        alert->close();
    };
    // Starting a single-shot timer that is already running restarts its interval, so several calls
    // within the delay end in one load() after the last of them.
    host.scheduleSearch = [self] {
        if (self) self->searchTimer_->start();
    };
    host.cancelSearch = [self] {
        if (self) self->searchTimer_->stop();
    };
    host.copy = [](const std::string& text) {
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(qt(text));
        }
    };
    host.close = [self] {
        if (self) self->closePanel();
    };
    model_->setHost(std::move(host));
    render();
}

CheckpointPanel::~CheckpointPanel() {
    // The model may outlive the widgets by a reply in flight: it must not reach them.
    model_->setHost({});
    model_->dispose();
}

// Makes panels for a parent that may go away before the factory is used; in that case the result
// is null. The factory only constructs the panel: showing it and loading its entries are left to
// present().
core::CheckpointWindow::Factory CheckpointPanel::factory(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return
        [owner](Services services,
                const std::optional<std::string>& selected) -> std::shared_ptr<CheckpointWindow> {
            if (!owner) return nullptr;
            auto* panel = new CheckpointPanel(owner, std::move(services), selected);
            QPointer<CheckpointPanel> guard(panel);
            // Two owners can end the panel: its Qt parent and this shared pointer. If the parent
            // deletes it first, the guard is null and the deleter does nothing. Otherwise deletion
            // waits for the event loop, so the last reference may be dropped from inside one of
            // the panel's own handlers.
            return std::shared_ptr<CheckpointPanel>(panel, [guard](CheckpointPanel*) {
                if (guard) guard->deleteLater();
            });
        };
}

void CheckpointPanel::build() {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(10);
    auto* content = new QWidget(this);
    content->setLayout(stack);
    JourneyStyle::pin(content, this, 18);

    stack->addWidget(JourneyStyle::label(qt(CheckpointModel::kTitle), 20, true, false, content));
    stack->addWidget(
        JourneyStyle::label(qt(CheckpointModel::kExplanation), 12, false, true, content));

    search_ = new QLineEdit(content);
    search_->setObjectName(QStringLiteral("checkpointSearch"));
    search_->setPlaceholderText(QStringLiteral("Search all checkpoints by message or revision"));
    search_->setAccessibleName(QStringLiteral("Search all checkpoint history"));
    search_->setClearButtonEnabled(true);
    // textEdited reports the user's typing and not setText(), so writing the model's query back in
    // render() does not count as a new edit.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!rendering_) model_->searchEdited(text.toStdString());
    });
    stack->addWidget(search_);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    filters_ = new QButtonGroup(content);
    filters_->setExclusive(true);
    int index = 0;
    for (const auto* title : {"All", "Flagged", "Safety"}) {
        auto* segment = new QToolButton(content);
        segment->setText(QString::fromUtf8(title));
        segment->setCheckable(true);
        segment->setAccessibleName(QStringLiteral("Checkpoint history filter"));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The ids run 0, 1, 2 in the order of the titles and are the same numbers that
        // changeFilter() receives and filterIndex() returns. Reordering the titles without the
        // model would select the wrong filter.
        filters_->addButton(segment, index++);
        segments->addWidget(segment);
    }
    filters_->button(0)->setChecked(true);
    connect(filters_, &QButtonGroup::idClicked, this, [this](int id) {
        if (!rendering_) model_->changeFilter(id);
    });
    stack->addLayout(segments);

    table_ = new KeyboardListView(content);
    table_->setObjectName(QStringLiteral("checkpointTable"));
    table_->setAccessibleName(QStringLiteral("Workspace checkpoints linked to messages"));
    rows_ = new QStandardItemModel(0, 1, table_);
    table_->setModel(rows_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Each item holds a title and a subtitle split by a newline, so the fixed row height has to
    // leave room for two lines.
    table_->verticalHeader()->setDefaultSectionSize(58);
    table_->setShowGrid(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setIconSize(QSize(18, 18));
    table_->onActivate = [this] { model_->review(); };
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // render() clears and sets the selection on each pass. Without this check those changes
        // would reach the model as if the user had picked a row, first with no row and then with
        // the old one.
        if (rendering_) return;
        const auto selected = table_->selectionModel()->selectedRows();
        // An empty selection is passed on as no row, which differs from row 0.
        model_->selectRow(selected.isEmpty() ? std::nullopt
                                             : std::optional<std::size_t>(static_cast<std::size_t>(
                                                   selected.front().row())));
    });
    stack->addWidget(table_, 1);

    status_ = JourneyStyle::label(qt(CheckpointModel::kLoading), 12, false, true, content);
    status_->setObjectName(QStringLiteral("checkpointStatus"));
    stack->addWidget(status_);

    auto* navigation = new QHBoxLayout;
    navigation->setSpacing(8);
    latest_ = roundedButton(QStringLiteral("Newest"), "checkpointNewest", content);
    previous_ = roundedButton(QStringLiteral("Newer"), "checkpointNewer", content);
    next_ = roundedButton(QStringLiteral("Older"), "checkpointOlder", content);
    connect(latest_, &QPushButton::clicked, this, [this] { model_->newest(); });
    connect(previous_, &QPushButton::clicked, this, [this] { model_->newer(); });
    connect(next_, &QPushButton::clicked, this, [this] { model_->older(); });
    auto* refresh = new JourneyButton(
        QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), [this] { model_->load(); },
        content);
    refresh->setObjectName(QStringLiteral("checkpointRefresh"));
    refresh->setAutoDefault(false);
    for (auto* button : {latest_, previous_, next_}) navigation->addWidget(button);
    navigation->addStretch(1);
    navigation->addWidget(refresh);
    stack->addLayout(navigation);

    detail_ = new QPlainTextEdit(content);
    detail_->setObjectName(QStringLiteral("checkpointDetail"));
    detail_->setReadOnly(true);
    detail_->setFixedHeight(100);
    detail_->document()->setDocumentMargin(8);
    stack->addWidget(detail_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    copyRevision_ = roundedButton(QStringLiteral("Copy Revision"), "checkpointCopy", content);
    flag_ = roundedButton(QStringLiteral("Flag"), "checkpointFlag", content);
    preview_ = roundedButton(QStringLiteral("Review Restore…"), "checkpointReview", content);
    connect(copyRevision_, &QPushButton::clicked, this, [this] { model_->copySelectedRevision(); });
    connect(flag_, &QPushButton::clicked, this, [this] { model_->toggleFlag(); });
    connect(preview_, &QPushButton::clicked, this, [this] { model_->review(); });
    actions->addWidget(copyRevision_);
    actions->addStretch(1);
    actions->addWidget(flag_);
    actions->addWidget(preview_);
    stack->addLayout(actions);

    // The debounce holds the panel weakly: a timer that outlives it calls nothing.
    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(static_cast<int>(CheckpointModel::kSearchDelay.count()));
    QPointer<CheckpointPanel> self(this);
    connect(searchTimer_, &QTimer::timeout, this, [self] {
        if (self) self->model_->load();
    });
}

AlertDialog* CheckpointPanel::reviewAlert() const { return alert_; }

// Searches all descendants by object name and gives null when no push button has it.
QPushButton* CheckpointPanel::button(const QString& objectName) const {
    return findChild<QPushButton*>(objectName);
}

void CheckpointPanel::render() {
    // Raised for the whole pass and lowered on the last line, so an early return added in between
    // would leave the panel deaf to search, filter and selection input.
    rendering_ = true;
    const auto& model = *model_;
    const auto& entries = model.entries();
    // The rows are rebuilt only when the page changed; the selection always follows the model.
    bool same = rows_->rowCount() == static_cast<int>(entries.size());
    // Each row keeps its entry's serialized text under UserRole, and the comparison stops at the
    // first difference. With three rows and three entries where only the second differs, the loop
    // ends after row 1 and all three rows are rebuilt. A different count skips the loop
    // altogether.
    for (int row = 0; same && row < rows_->rowCount(); ++row) {
        const auto* item = rows_->item(row);
        same = item->data(Qt::UserRole).toString() == qt(entries[std::size_t(row)].dump());
    }
    if (!same) {
        rows_->removeRows(0, rows_->rowCount());
        for (std::size_t row = 0; row < entries.size(); ++row) {
            const bool flagged = model.rowFlagged(row);
            auto* item = new QStandardItem(qt(model.rowTitle(row)) + QLatin1Char('\n') +
                                           qt(model.rowSubtitle(row)));
            item->setData(qt(entries[row].dump()), Qt::UserRole);
            item->setIcon(symbolImage(flagged ? QStringLiteral("flag.fill")
                                              : QStringLiteral("clock.arrow.circlepath")));
            item->setData(flagged ? QStringLiteral("Flagged checkpoint")
                                  : QStringLiteral("Checkpoint"),
                          Qt::AccessibleDescriptionRole);
            rows_->appendRow(item);
        }
    }
    table_->clearSelection();
    if (const auto row = model.selectedRow()) {
        const auto index = rows_->index(static_cast<int>(*row), 0);
        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        // Into view when the selection moved, not on every redraw of the same page.
        if (!same || shownRow_ != row) table_->scrollTo(index);
    }
    // Recorded only after the comparison above, which needs the row of the previous pass.
    shownRow_ = model.selectedRow();
    // setText() moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise a redraw would disturb someone typing in the middle.
    if (search_->text() != qt(model.query())) search_->setText(qt(model.query()));
    // An index without a button gives null and leaves the checked segment as it is.
    if (auto* segment = filters_->button(model.filterIndex())) segment->setChecked(true);
    status_->setText(qt(model.status()));
    // Setting the same text again would lose the reader's selection and scroll position.
    if (detail_->toPlainText() != qt(model.details())) detail_->setPlainText(qt(model.details()));

    const auto& controls = model.controls();
    table_->setEnabled(controls.table);
    preview_->setEnabled(controls.preview);
    flag_->setEnabled(controls.flag);
    copyRevision_->setEnabled(controls.copyRevision);
    latest_->setEnabled(controls.latest);
    previous_->setEnabled(controls.previous);
    next_->setEnabled(controls.next);
    flag_->setText(qt(model.flagTitle()));
    preview_->setToolTip(qt(model.previewToolTip()));
    rendering_ = false;
}

// Opens the restore question without blocking; the answer arrives later through the callback,
// which does nothing if the panel has gone by then.
void CheckpointPanel::beginReview(const core::CheckpointReview& review) {
    QPointer<CheckpointPanel> self(this);
    const QStringList buttons{QStringLiteral("Cancel"), QStringLiteral("Restore & Continue")};
    auto* alert = new AlertDialog(
        this, qt(review.message), qt(review.informative), buttons, [self](int choice) {
            if (!self) return;
            // Cleared before the model hears the answer, so whatever the model does in response
            // finds no alert recorded.
            self->alert_ = nullptr;
            // The choice is an index into the button list: 1 is the restore button. Any other
            // value, including 0, counts as cancel, so an unexpected result cannot start a
            // restore.
            self->model_->reviewAnswered(choice == 1 ? CheckpointModel::kRestoreResponse
                                                     : CheckpointModel::kCancelResponse);
        });
    alert->setObjectName(QStringLiteral("checkpointReviewAlert"));
    alert->setWindowModality(Qt::WindowModal);
    // Escape (and closing the alert) cancels; only the button restores.
    for (auto* candidate : alert->buttons())
        if (candidate->text() == buttons[0]) alert->setEscapeButton(candidate);

    auto* affected = new QPlainTextEdit(alert);
    affected->setObjectName(QStringLiteral("affectedFiles"));
    affected->setReadOnly(true);
    affected->setPlainText(qt(review.affected));
    affected->setAccessibleName(QStringLiteral("Files affected by restore"));
    affected->setFixedSize(440, 110);
    affected->document()->setDocumentMargin(8);
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    affected->setFont(font);
    // Under the informative text, above the buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
        if (auto* box = alert->findChild<QDialogButtonBox*>()) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            // The position has to be read before the box is removed, since afterwards it has no
            // index in the grid. If the box sat in row 2, the file list takes row 2 across all
            // columns and the box moves to row 3.
            grid->getItemPosition(grid->indexOf(box), &row, &column, &rowSpan, &columnSpan);
            grid->removeWidget(box);
            grid->addWidget(affected, row, 0, 1, grid->columnCount());
            grid->addWidget(box, row + 1, column, rowSpan, columnSpan);
        }
    }
    alert_ = alert;
    alert->open();
}

void CheckpointPanel::present() {
    if (auto* owner = parentWidget()) {
        setWindowTitle(QStringLiteral("Checkpoints — ") + owner->windowTitle());
        setPalette(owner->palette());
        const auto centre = owner->geometry().center();
        // Centres the panel on its owner: with the owner's centre at x 700 and a panel 680 wide,
        // the left edge lands at 700 - 340 = 360.
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    JourneyStyle::fitWindow(this, std::nullopt, 0, false);
    show();
    raise();
    activateWindow();
    // Loading comes after show(), so the host's visible() already answers true when the model
    // asks. bringToFront() raises the same window without a reload.
    model_->load();
}

void CheckpointPanel::bringToFront() {
    show();
    raise();
    activateWindow();
}

// Both branches end in the model's willClose(): a visible panel gets there through closeEvent(), a
// hidden one directly. close() delivers its event before returning, so the flag covers just this
// call and later closes by the user are asked about again.
void CheckpointPanel::closePanel() {
    closingFromModel_ = true;
    if (isVisible())
        close();
    else
        model_->willClose();
    closingFromModel_ = false;
}

// Hides instead of closing, so closeEvent() does not run and the model is neither asked nor told
// about a close. The destructor disposes of the model again, so its dispose() has to bear a second
// call.
void CheckpointPanel::dispose() {
    model_->dispose();
    hide();
}

void CheckpointPanel::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape is handled here; with a modifier such as Shift it goes on to QWidget like
    // any other key.
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (!search_->text().isEmpty())
        search_->clear();
    else
        close();
    event->accept();
}

void CheckpointPanel::closeEvent(QCloseEvent* event) {
    // The close button waits for the request in flight; the window and the probe do not.
    if (!closingFromModel_ && !model_->shouldClose()) {
        event->ignore();
        return;
    }
    model_->willClose();
    event->accept();
}

} // namespace vaveviv::app
