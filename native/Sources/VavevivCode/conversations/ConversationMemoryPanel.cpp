/*
 * Shows and edits one conversation's memories as a view over a shared state object. User input is
 * forwarded to that state, which reports changes through onChange; render() then writes the whole
 * state back into the widgets. A flag set during render() keeps those writes from being taken for
 * user input, so data goes round without looping. Questions to the user are asynchronous sheets,
 * with the work continued in a callback. Closing passes through requestClose(), which asks first
 * when a draft could be lost, and ends in dismiss(), after which the panel is not presented again.
 */
#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace vaveviv::app {
namespace {

using Panel = core::ConversationMemoryPanelState;

std::string utf8(const QString& text) { return text.toStdString(); }

// Names and titles come from the engine or the user: a tool tip never reads them as markup.
QString plainToolTip(const QString& text) { return app::plainToolTip(utf8(text)); }

QLabel* memoryLabel(const QString& text, int pixels, QFont::Weight weight, bool secondary,
                    QWidget* parent) {
    auto* view = JourneyStyle::label(text, pixels, false, false, parent);
    auto font = view->font();
    font.setWeight(weight);
    view->setFont(font);
    // A role, not a colour, so the muted text follows the panel's appearance.
    if (secondary) view->setForegroundRole(QPalette::PlaceholderText);
    return view;
}

QPlainTextEdit* textView(QWidget* parent, const QString& accessibleName) {
    auto* view = new QPlainTextEdit(parent);
    auto font = view->font();
    font.setPixelSize(13);
    view->setFont(font);
    view->document()->setDocumentMargin(10);
    view->setAccessibleName(accessibleName);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setFrameShape(QFrame::StyledPanel);
    return view;
}

// Item role that carries the preview line: render() stores it on each row and the delegate below
// reads it when painting.
constexpr int kPreviewRole = Qt::UserRole + 1;

// One memory per row: its name above its preview, each on one line cut at the tail, with a
// 5-point inset. Rows do not show the category.
class MemoryRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // With the text emptied the style draws just the row's background, selection and focus.
        // Otherwise it would print the name a second time beneath the two lines painted below.
        base.text.clear();
        const auto* widget = option.widget;
        auto* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const auto palette = option.palette;
        // A row of 200 by 48 pixels leaves an area of 190 by 38 for both lines.
        const auto area = option.rect.adjusted(5, 5, -5, -5);
        auto nameFont = option.font;
        nameFont.setPixelSize(13);
        nameFont.setWeight(QFont::Medium);
        auto previewFont = option.font;
        previewFont.setPixelSize(11);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics previewMetrics(previewFont);

        // The view uses the same painter for other rows, so font and pen must be put back
        // afterwards.
        painter->save();
        painter->setFont(nameFont);
        painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QRect nameRect(area.left(), area.top(), area.width(), nameMetrics.height());
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                 Qt::ElideRight, area.width()));
        painter->setFont(previewFont);
        painter->setPen(
            palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        // QRect::bottom() is the last row of pixels inside the rectangle, so adding 3 leaves a gap
        // of 2. A name line with top 5 and height 16 has its bottom at 20, and the preview starts
        // at 23.
        const QRect previewRect(area.left(), nameRect.bottom() + 3, area.width(),
                                previewMetrics.height());
        painter->drawText(previewRect, Qt::AlignLeft | Qt::AlignVCenter,
                          previewMetrics.elidedText(index.data(kPreviewRole).toString(),
                                                    Qt::ElideRight, area.width()));
        painter->restore();
    }
};

// Writes a widget's text only when it differs, so the insertion point stays.
void setLabel(QLabel* view, const std::string& text) {
    const auto value = qt(text);
    if (view->text() != value) view->setText(value);
}

} // namespace

ConversationMemoryPanel::ConversationMemoryPanel(QWidget* workspace, const QString& folder,
                                                 std::string conversation, const QString& title,
                                                 Request request, Predicate available,
                                                 Predicate writable)
    : QWidget(workspace, Qt::Tool), request_(request),
      state_(core::ConversationMemoryState::create(std::move(conversation), std::move(request),
                                                   std::move(available), std::move(writable))),
      dateFormat_(core::makeDateTimeFormatter(core::DateTimeStyle::medium,
                                              core::DateTimeStyle::shortStyle)) {
    // fileName() is empty for a root or a path ending in a slash, such as "/work/demo/"; the title
    // then shows the path as given.
    const auto name =
        QFileInfo(folder).fileName().isEmpty() ? folder : QFileInfo(folder).fileName();
    // Qt replaces "[*]" with the platform's modified mark when render() calls setWindowModified(),
    // and hides it otherwise.
    setWindowTitle(qt(Panel::kTitlePrefix) + name + QStringLiteral("[*]"));
    build(title);
    QPointer<ConversationMemoryPanel> self(this);
    // Set only after build(), because render() writes to controls that build() creates. The
    // guarded pointer covers a notice that arrives after the panel has been deleted.
    state_->onChange = [self] {
        if (self) self->render();
    };
    render();
}

ConversationMemoryPanel::~ConversationMemoryPanel() {
    // Outstanding replies find the state closed or gone; nothing reaches the widgets.
    state_->onChange = nullptr;
    // Comes after onChange is cleared: a QPointer to the panel is still valid inside this
    // destructor, so a change reported from close() would otherwise run render() on a panel being
    // torn down.
    state_->close();
}

void ConversationMemoryPanel::build(const QString& title) {
    resize(kInitialWidth, kInitialHeight);
    auto* content = new QWidget(this);
    auto* main = new QVBoxLayout(content);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(10);
    JourneyStyle::pin(content, this, 18);

    main->addWidget(
        memoryLabel(QStringLiteral("Conversation memory"), 20, QFont::DemiBold, false, content));
    auto* titleLabel = memoryLabel(title, 13, QFont::Medium, false, content);
    titleLabel->setWordWrap(false);
    titleLabel->setToolTip(plainToolTip(title));
    titleLabel->setMinimumWidth(1);
    // With the horizontal size hint ignored, a long title is clipped instead of forcing the panel
    // wider; the tool tip still has the full text.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    main->addWidget(titleLabel);
    main->addWidget(memoryLabel(QStringLiteral("Saved facts and preferences ZIVI uses in future "
                                               "instructions in this conversation."),
                                12, QFont::Normal, true, content));
    c_.availability = memoryLabel({}, 12, QFont::Normal, true, content);
    c_.availability->hide();
    main->addWidget(c_.availability);

    auto* split = new QWidget(content);
    auto* row = new QHBoxLayout(split);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    // The list keeps a fixed width, so all extra width goes to the editor, the only item in this
    // row with a stretch factor.
    auto* list = buildListColumn();
    list->setFixedWidth(220);
    row->addWidget(list);
    row->addWidget(buildEditorColumn(), 1);
    main->addWidget(split, 1);

    c_.status = memoryLabel({}, 12, QFont::Normal, true, content);
    main->addWidget(c_.status);

    // The row gets a widget of its own, since render() shows and hides it as a whole and a bare
    // layout cannot be hidden.
    c_.compareActions = new QWidget(content);
    auto* compareRow = new QHBoxLayout(c_.compareActions);
    compareRow->setContentsMargins(0, 0, 0, 0);
    compareRow->setSpacing(8);
    c_.compare = new QPushButton(QStringLiteral("Compare Saved Version"), c_.compareActions);
    compareRow->addWidget(c_.compare);
    compareRow->addStretch(1);
    main->addWidget(c_.compareActions);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    c_.refresh = new QPushButton(QStringLiteral("Refresh"), content);
    c_.copy = new QPushButton(QStringLiteral("Copy Draft"), content);
    c_.remove = new QPushButton(QStringLiteral("Remove…"), content);
    // Two ampersands show as one; a single one would turn into a keyboard mnemonic.
    c_.discard = new QPushButton(QStringLiteral("Discard && Refresh"), content);
    c_.save = new QPushButton(QStringLiteral("Save Memory"), content);
    actions->addWidget(c_.refresh);
    actions->addWidget(c_.copy);
    actions->addWidget(c_.remove);
    actions->addStretch(1);
    actions->addWidget(c_.discard);
    actions->addWidget(c_.save);
    main->addLayout(actions);

    // These connections must follow both column builders: Add, the paging buttons and the two
    // buttons that settle a comparison are created there, not in this method.
    connect(c_.add, &QPushButton::clicked, this, &ConversationMemoryPanel::addMemory);
    connect(c_.refresh, &QPushButton::clicked, this, &ConversationMemoryPanel::reload);
    connect(c_.previous, &QPushButton::clicked, this, &ConversationMemoryPanel::previousPage);
    connect(c_.next, &QPushButton::clicked, this, &ConversationMemoryPanel::nextPage);
    connect(c_.save, &QPushButton::clicked, this, &ConversationMemoryPanel::saveMemory);
    connect(c_.remove, &QPushButton::clicked, this, &ConversationMemoryPanel::removeMemory);
    connect(c_.discard, &QPushButton::clicked, this, &ConversationMemoryPanel::discardDraft);
    connect(c_.copy, &QPushButton::clicked, this, &ConversationMemoryPanel::copyDraft);
    connect(c_.compare, &QPushButton::clicked, this, &ConversationMemoryPanel::compareSaved);
    connect(c_.useSaved, &QPushButton::clicked, this, &ConversationMemoryPanel::useSavedVersion);
    connect(c_.keepDraft, &QPushButton::clicked, this, &ConversationMemoryPanel::keepMyDraft);

    // The shortcut works wherever the focus is in this window and does not depend on the Save
    // button being enabled.
    auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(saveKey, &QShortcut::activated, this, &ConversationMemoryPanel::saveMemory);
    auto* findKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(findKey, &QShortcut::activated, this, &ConversationMemoryPanel::findMemory);
}

QWidget* ConversationMemoryPanel::buildListColumn() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    c_.search = new QLineEdit(column);
    c_.search->setPlaceholderText(QStringLiteral("Search name or content"));
    c_.search->setAccessibleName(QStringLiteral("Search this conversation’s memories"));
    c_.search->setClearButtonEnabled(true);
    // eventFilter() sees the search field's keys before the field does, which lets Down and Return
    // move to the list.
    c_.search->installEventFilter(this);
    layout->addWidget(c_.search);

    c_.table = new KeyboardListView(column);
    rows_ = new QStandardItemModel(0, 1, c_.table);
    c_.table->setModel(rows_);
    c_.table->horizontalHeader()->hide();
    c_.table->horizontalHeader()->setStretchLastSection(true);
    c_.table->verticalHeader()->hide();
    // Fixed height that has to hold the delegate's two text lines plus its inset of 5 above and
    // below, so changing those fonts means checking this number too.
    c_.table->verticalHeader()->setDefaultSectionSize(48);
    c_.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    c_.table->setSelectionMode(QAbstractItemView::SingleSelection);
    c_.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c_.table->setShowGrid(false);
    c_.table->setWordWrap(false);
    c_.table->setTextElideMode(Qt::ElideRight);
    c_.table->setAccessibleName(QStringLiteral("Saved conversation memories"));
    c_.table->setItemDelegate(new MemoryRowDelegate(c_.table));
    c_.table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPointer<ConversationMemoryPanel> self(this);
    // Activating a row moves on to the content editor. It does not select the entry, which
    // selectionChanged() has already done when the row was chosen.
    c_.table->onActivate = [self] {
        if (self) self->c_.content->setFocus(Qt::OtherFocusReason);
    };
    // Escape in the list does what it does in the search: clears a query, else closes. Going
    // back to an empty search first would take a second Escape to close.
    c_.table->onCancel = [self] {
        if (!self) return;
        // Read before searchKey(), because loading an empty query can change the answer. After a
        // cleared query the focus goes to the search field; after a request to close it is left
        // alone.
        const bool searched = !self->state_->query().empty();
        self->searchKey(Qt::Key_Escape);
        if (searched && self) self->findMemory();
    };
    connect(c_.table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConversationMemoryPanel::selectionChanged);
    layout->addWidget(c_.table, 1);

    c_.count = memoryLabel({}, 11, QFont::Normal, true, column);
    layout->addWidget(c_.count);
    auto* paging = new QHBoxLayout();
    paging->setSpacing(6);
    c_.previous = new QPushButton(QStringLiteral("Previous"), column);
    c_.next = new QPushButton(QStringLiteral("Next"), column);
    paging->addWidget(c_.previous);
    paging->addWidget(c_.next);
    layout->addLayout(paging);
    c_.add = new QPushButton(QStringLiteral("Add Memory"), column);
    layout->addWidget(c_.add);

    // A new query starts again at offset 0, as a position within the old results has no meaning
    // for the new ones. No entry is named to be selected.
    connect(c_.search, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!rendering_) state_->load(utf8(text), 0, std::nullopt);
    });
    return column;
}

QWidget* ConversationMemoryPanel::buildEditorColumn() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(memoryLabel(QStringLiteral("Name"), 12, QFont::DemiBold, false, column));
    c_.name = new QLineEdit(column);
    c_.name->setPlaceholderText(QStringLiteral("A short, unique name"));
    c_.name->setAccessibleName(QStringLiteral("Memory name"));
    layout->addWidget(c_.name);
    c_.category = new QComboBox(column);
    // The position in this table is the link between combo box and state: forwardFields() turns
    // the current index back into a key with categoryKey(), so items must be added in table order,
    // with none left out or inserted.
    for (const auto& category : core::kConversationMemoryCategories)
        c_.category->addItem(qt(category.title));
    c_.category->setAccessibleName(QStringLiteral("Memory category"));
    layout->addWidget(c_.category);
    c_.draftHeading = memoryLabel(qt(Panel::kDraftHeading), 12, QFont::DemiBold, false, column);
    layout->addWidget(c_.draftHeading);
    c_.content = textView(column, QStringLiteral("Memory content"));
    c_.content->setMinimumHeight(80);
    layout->addWidget(c_.content, 1);
    c_.metadata = memoryLabel({}, 11, QFont::Normal, true, column);
    c_.metadata->setWordWrap(false);
    // A long metadata line is clipped rather than widening the column; render() puts the full text
    // in the tool tip.
    c_.metadata->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    c_.metadata->hide();
    layout->addWidget(c_.metadata);

    c_.comparison = new QWidget(column);
    auto* comparison = new QVBoxLayout(c_.comparison);
    comparison->setContentsMargins(0, 0, 0, 0);
    comparison->setSpacing(8);
    c_.savedHeading =
        memoryLabel(QStringLiteral("Saved version"), 12, QFont::DemiBold, false, c_.comparison);
    comparison->addWidget(c_.savedHeading);
    c_.savedContent = textView(c_.comparison, QStringLiteral("Saved memory version, read only"));
    c_.savedContent->setReadOnly(true);
    c_.savedContent->setFixedHeight(100);
    comparison->addWidget(c_.savedContent);
    auto* resolve = new QHBoxLayout();
    resolve->setSpacing(8);
    c_.useSaved = new QPushButton(QStringLiteral("Use Saved Version"), c_.comparison);
    c_.keepDraft = new QPushButton(QStringLiteral("Keep My Draft"), c_.comparison);
    resolve->addWidget(c_.useSaved);
    resolve->addWidget(c_.keepDraft);
    resolve->addStretch(1);
    comparison->addLayout(resolve);
    c_.comparison->hide();
    layout->addWidget(c_.comparison);

    connect(c_.name, &QLineEdit::textEdited, this, [this] { forwardFields(); });
    // Unlike textEdited and activated, which report only the user's actions, textChanged also
    // fires when render() calls setPlainText(). This connection is the main reason for the guard
    // in forwardFields().
    connect(c_.content, &QPlainTextEdit::textChanged, this, [this] { forwardFields(); });
    connect(c_.category, qOverload<int>(&QComboBox::activated), this, [this] { forwardFields(); });
    return column;
}

void ConversationMemoryPanel::forwardFields() {
    // Without this test a change of entry could mix two of them: render() writes the name, then
    // the content, then the category, so the signal raised by the content would send the new name
    // and text with the old category as if the user had typed them.
    if (rendering_) return;
    // All three fields are sent on each edit, so the state receives a complete draft and need not
    // know which field changed.
    state_->edit(utf8(c_.name->text()), utf8(c_.content->toPlainText()),
                 std::string(core::categoryKey(c_.category->currentIndex())));
}

void ConversationMemoryPanel::selectionChanged() {
    // Rebuilding the rows and restoring the selection in render() also raise this signal, and
    // neither is a choice by the user.
    if (rendering_) return;
    const auto selected = c_.table->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const auto row = static_cast<std::size_t>(selected.front().row());
    // Rows and shownEntries_ are filled together in the same order, so the row number serves as
    // the index; a row without an entry is ignored.
    if (row >= shownEntries_.size()) return;
    const auto& id = shownEntries_[row].id;
    const auto& current = state_->selected();
    // Choosing the entry that is already selected is not passed on, so it does not start another
    // select() in the state.
    if (!current || current->id != id) state_->select(id);
}

void ConversationMemoryPanel::render() {
    // Must stay set until the last widget is written, since the signal handlers test it to tell
    // these writes from user input. An early return added below would leave it set, and the panel
    // would then ignore typing and row choices.
    rendering_ = true;
    const auto& s = *state_;
    const auto p = Panel::of(s, dateFormat_);

    if (utf8(c_.search->text()) != s.query()) c_.search->setText(qt(s.query()));
    // The rows are rebuilt only when the entries differ. Most renders follow an edit or a status
    // change, and rebuilding for those would lose the list's selection and scroll position.
    if (shownEntries_ != s.entries()) {
        shownEntries_ = s.entries();
        rows_->removeRows(0, rows_->rowCount());
        for (const auto& entry : shownEntries_) {
            auto* item = new QStandardItem(qt(entry.key));
            item->setData(qt(entry.preview), kPreviewRole);
            item->setToolTip(plainToolTip(qt(entry.key)));
            item->setEditable(false);
            rows_->appendRow(item);
        }
    }
    auto* selection = c_.table->selectionModel();
    if (const auto& selected = s.selected()) {
        // The selected entry need not be on the loaded page. When it is not found, no row is
        // selected for it and the editor still shows it.
        const auto found =
            std::ranges::find(shownEntries_, selected->id, &core::ConversationMemoryEntry::id);
        if (found != shownEntries_.end()) {
            const auto row = static_cast<int>(found - shownEntries_.begin());
            const auto index = rows_->index(row, 0);
            if (!selection->isRowSelected(row, {})) {
                selection->select(index,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                // Moves the keyboard's current row along with the selection, so arrow keys
                // continue from there. NoUpdate keeps this call from altering the selection just
                // made.
                selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            }
        }
    } else {
        selection->clearSelection();
    }
    // The list refuses another row while the editor is busy or holds work.
    c_.table->setSelectionMode(p.listSelectable ? QAbstractItemView::SingleSelection
                                                : QAbstractItemView::NoSelection);

    // The fields are written only when they differ from the state. When an edit comes back here as
    // a change notice, the text already matches and the cursor stays where the user is typing;
    // setPlainText() would also drop the editor's undo history.
    if (utf8(c_.name->text()) != s.key()) c_.name->setText(qt(s.key()));
    if (utf8(c_.content->toPlainText()) != s.value()) c_.content->setPlainText(qt(s.value()));
    if (c_.category->currentIndex() != static_cast<int>(p.categoryIndex))
        c_.category->setCurrentIndex(static_cast<int>(p.categoryIndex));

    c_.name->setReadOnly(!p.nameEditable);
    c_.name->setEnabled(p.nameEnabled);
    // Read-only instead of disabled, so the text can still be selected, scrolled and copied while
    // editing is refused.
    c_.content->setReadOnly(!p.contentEditable);
    c_.category->setEnabled(p.categoryEnabled);
    c_.search->setEnabled(p.searchEnabled);
    c_.add->setEnabled(p.addEnabled);
    c_.refresh->setEnabled(p.refreshEnabled);
    c_.previous->setEnabled(p.previousEnabled);
    c_.next->setEnabled(p.nextEnabled);
    c_.save->setEnabled(p.saveEnabled);
    c_.remove->setEnabled(p.removeEnabled);
    c_.discard->setEnabled(p.discardEnabled);
    c_.copy->setEnabled(p.copyEnabled);
    c_.compareActions->setVisible(p.compareActionsShown);
    c_.compare->setEnabled(p.compareEnabled);
    c_.comparison->setVisible(p.comparisonShown);
    c_.useSaved->setEnabled(p.useSavedEnabled);
    c_.keepDraft->setEnabled(p.keepDraftEnabled);

    setLabel(c_.draftHeading, p.draftHeading);
    // The saved text is refreshed only while the comparison is visible; a hidden one may hold old
    // text until it is shown again.
    if (p.comparisonShown) {
        if (utf8(c_.savedContent->toPlainText()) != p.savedContent)
            c_.savedContent->setPlainText(qt(p.savedContent));
        setLabel(c_.savedHeading, p.savedHeading);
    }
    setLabel(c_.metadata, p.metadata);
    c_.metadata->setToolTip(plainToolTip(qt(p.metadata)));
    // Hidden when empty, so that the layout gives it no line or spacing.
    c_.metadata->setVisible(!p.metadata.empty());
    setLabel(c_.availability, p.availability);
    c_.availability->setVisible(!p.availability.empty());
    setLabel(c_.status, p.status);
    setLabel(c_.count, p.count);

    // The minimum height depends on the state, so it is applied again after each render and can
    // make an open panel taller. It is also kept for resizeEvent().
    minimumHeight_ = p.minimumHeight;
    enforceMinimumSize();
    setWindowModified(p.edited);
    rendering_ = false;
}

void ConversationMemoryPanel::enforceMinimumSize() {
    setMinimumSize(Panel::kMinimumWidth, minimumHeight_);
    const auto current = size();
    // Grows only the side that is too short: with a minimum height of 500, a panel 400 high
    // becomes 500 high and a sufficient width stays. The resize comes back through resizeEvent(),
    // where both sides then pass this test, so the recursion ends.
    if (current.width() < Panel::kMinimumWidth || current.height() < minimumHeight_)
        resize(std::max(current.width(), Panel::kMinimumWidth),
               std::max(current.height(), minimumHeight_));
}

void ConversationMemoryPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    enforceMinimumSize();
}

void ConversationMemoryPanel::present() {
    // closed_ is set by dismiss(), which has also closed the state, so there is nothing left to
    // present.
    if (closed_) return;
    auto* workspace = parentWidget();
    if (workspace != nullptr) setPalette(workspace->palette());
    // Only the first presentation places the panel and remembers the workspace's focus. Later ones
    // leave it where the user moved it and keep the widget that dismiss() returns the focus to.
    if (!attached_ && workspace != nullptr) {
        attached_ = true;
        previousResponder_ = workspace->focusWidget();
        const auto frame = workspace->frameGeometry();
        // Centred horizontally on the workspace: with its centre at x 700 and a panel 800 wide,
        // the left edge lands at 300.
        move(frame.center().x() - width() / 2, frame.top() + kTopOffset);
    }
    show();
    raise();
    activateWindow();
    const auto& s = *state_;
    // With unsaved or uncertain work the focus goes to the draft, otherwise to the search.
    if (s.dirty() || s.uncertain())
        c_.content->setFocus(Qt::OtherFocusReason);
    else
        c_.search->setFocus(Qt::OtherFocusReason);
    // Loads the first page when there are no entries to show. A draft holds this back, so
    // presenting the panel again does not start a load over unsaved work.
    if (s.entries().empty() && !s.dirty()) state_->load(std::nullopt, 0, std::nullopt);
}

void ConversationMemoryPanel::dismiss() {
    closed_ = true;
    // Closed before the panel is hidden, and without asking about a draft; requestClose() is the
    // place for that question.
    state_->close();
    if (sheet_ != nullptr) sheet_->close();
    hide();
    auto* workspace = parentWidget();
    // activeWindow() is null when none of this application's windows is active. The workspace is
    // then left alone, so that closing the panel does not pull it in front of another program.
    if (workspace != nullptr && workspace->isVisible() && QApplication::activeWindow() != nullptr) {
        workspace->raise();
        workspace->activateWindow();
        if (previousResponder_ != nullptr) previousResponder_->setFocus(Qt::OtherFocusReason);
    }
}

void ConversationMemoryPanel::findMemory() {
    // A disabled field cannot take the focus, so the shortcut does nothing while render() has the
    // search switched off.
    if (closed_ || !c_.search->isEnabled()) return;
    c_.search->setFocus(Qt::ShortcutFocusReason);
    c_.search->selectAll();
}

void ConversationMemoryPanel::closeEvent(QCloseEvent* event) {
    // The panel only goes away through dismiss().
    event->ignore();
    // This may do no more than open the question sheet, whose answer comes after this event has
    // ended. Hiding the panel is therefore left to dismiss().
    requestClose();
}

void ConversationMemoryPanel::showSheet(const QString& message, const QString& informative,
                                        const QStringList& buttons, std::function<void(int)> done) {
    sheetButtons_ = buttons;
    sheet_ = new AlertDialog(this, message, informative, buttons, std::move(done));
    sheet_->setWindowModality(Qt::WindowModal);
    // open() returns at once and the answer arrives through `done`, so callers capture what they
    // need by value. They read the number they get as a position in `buttons`: 0 for the first, 1
    // for the second.
    sheet_->open();
}

void ConversationMemoryPanel::requestClose() {
    const auto& s = *state_;
    // Refused during a save, whose result is still to come, and while a sheet is up, so repeated
    // close requests do not stack questions.
    if (s.saving() || sheet_ != nullptr) return;
    if (s.dirty() || s.uncertain()) {
        QPointer<ConversationMemoryPanel> self(this);
        showSheet(qt(Panel::kDiscardMessage), qt(Panel::kDiscardInformation),
                  {QStringLiteral("Keep Editing"), QStringLiteral("Discard Draft")},
                  [self](int chosen) {
                      // Only the second button discards; any other result keeps the panel and its
                      // draft.
                      if (self && chosen == 1) self->dismiss();
                  });
        return;
    }
    dismiss();
}

void ConversationMemoryPanel::addMemory() {
    state_->newEntry();
    // Whether the field is enabled was decided by the latest render(), so the focus stays where it
    // is when the state does not allow a name to be entered.
    if (c_.name->isEnabled()) c_.name->setFocus(Qt::OtherFocusReason);
}

void ConversationMemoryPanel::reload() {
    const auto& selected = state_->selected();
    // Passes the current query, offset and entry id, so a refresh keeps the user's place;
    // searching and paging pass no id.
    state_->load(state_->query(), state_->offset(),
                 selected ? std::optional<std::string>(selected->id) : std::nullopt);
}

void ConversationMemoryPanel::previousPage() {
    // The page size is made signed first, so the difference can fall below zero and be clamped.
    // With pages of 50, an offset of 30 would give -20 and becomes 0.
    state_->load(utf8(c_.search->text()),
                 std::max<std::int64_t>(
                     0, state_->offset() -
                            static_cast<std::int64_t>(core::ConversationMemoryState::kPageSize)),
                 std::nullopt);
}

void ConversationMemoryPanel::nextPage() {
    // There is no upper limit here: what keeps the offset within the results is render() enabling
    // Next only when the panel state allows it.
    state_->load(utf8(c_.search->text()),
                 state_->offset() +
                     static_cast<std::int64_t>(core::ConversationMemoryState::kPageSize),
                 std::nullopt);
}

// Reached from the button and from Ctrl+S. The shortcut ignores the button's enabled state, so
// save() itself decides whether a save may start.
void ConversationMemoryPanel::saveMemory() { state_->save(); }

void ConversationMemoryPanel::removeMemory() {
    const auto& s = *state_;
    if (!s.canRemove() || !s.selected() || sheet_ != nullptr) return;
    // A copy, because the state's selection can change while the sheet is open; the callback
    // compares the two before it removes.
    const auto chosen = *s.selected();
    QPointer<ConversationMemoryPanel> self(this);
    showSheet(qt(core::removeConfirmationMessage(chosen.key)), qt(Panel::kRemoveInformation),
              {QStringLiteral("Cancel"), QStringLiteral("Remove Memory")},
              [self, chosen](int index) {
                  // Nothing is removed when another entry became selected meanwhile.
                  if (!self || index != 1) return;
                  const auto& now = self->state_->selected();
                  if (now && *now == chosen) self->state_->remove();
              });
}

void ConversationMemoryPanel::discardDraft() { state_->discard(); }

void ConversationMemoryPanel::copyDraft() {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The text is built from the state, not read from the widgets; forwardFields() has already
    // passed the user's edits there.
    clipboard->setText(qt(core::copiedDraft(*state_)));
}

void ConversationMemoryPanel::compareSaved() { state_->reviewSaved(); }

void ConversationMemoryPanel::useSavedVersion() { state_->useSavedVersion(); }

void ConversationMemoryPanel::keepMyDraft() {
    state_->keepDraft();
    // Asked after keepDraft(), since settling the comparison can change whether the draft may be
    // edited.
    if (state_->canEdit()) c_.content->setFocus(Qt::OtherFocusReason);
}

// Returns true when the key has been used up and the caller must not pass it on, false when it
// should be handled as ordinary input.
bool ConversationMemoryPanel::searchKey(int key) {
    if (key == Qt::Key_Escape) {
        // Clearing goes through the state, and render() then empties the field. With no query
        // left, Escape asks to close.
        if (!state_->query().empty())
            state_->load(std::string(), 0, std::nullopt);
        else
            requestClose();
        return true;
    }
    if (key != Qt::Key_Down && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    // The key is swallowed even when the focus may not move, so Return in the search does not
    // travel on to the panel.
    if (!core::searchMovesToList(*state_, shownEntries_.size())) return true;
    c_.table->setFocus(Qt::OtherFocusReason);
    auto* selection = c_.table->selectionModel();
    // An existing selection is kept. Otherwise the first row is selected, and since this happens
    // outside render(), selectionChanged() passes it to the state like a click.
    if (!selection->hasSelection()) {
        const auto first = rows_->index(0, 0);
        selection->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    }
    const auto rows = selection->selectedRows();
    if (!rows.isEmpty()) c_.table->scrollTo(rows.front());
    return true;
}

void ConversationMemoryPanel::keyPressEvent(QKeyEvent* event) {
    // Handles an Escape that the focused child left unused, for instance in the name field. With a
    // modifier held it is treated as an ordinary key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        searchKey(Qt::Key_Escape))
        return;
    QWidget::keyPressEvent(event);
}

bool ConversationMemoryPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.search) {
        if (event->type() == QEvent::InputMethod) {
            // An input method's unfinished composition takes the keys until it is committed.
            searchComposing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        } else if (event->type() == QEvent::KeyPress && !searchComposing_) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The Enter key of the number pad carries KeypadModifier and must count as plain.
            // Combinations such as Shift+Down stay with the text field.
            if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
                // Returning true keeps the key from the search field; letters and other keys get
                // false from searchKey() and reach it as usual.
                if (searchKey(key->key())) return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vaveviv::app
