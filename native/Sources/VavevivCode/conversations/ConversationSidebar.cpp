/*
 * Draws the conversation sidebar: the folder name, a search field, one custom cell per visible
 * conversation, paging buttons and the footer commands. The model decides which rows show and what
 * is allowed; the widget passes input to it and rebuilds the rows from it. User actions leave
 * through the owner's callbacks, which are tested for null before use. update() brings in a new
 * list, render() recreates the rows, and setCanSwitch() then applies the switching state to the
 * buttons and the selection mode. dispose() cuts the callbacks at the end.
 */
#include "VavevivCode/conversations/ConversationSidebar.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/widgets/SunkenRule.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::app {
namespace {

// Returns the button it was given, so a creation can be wrapped in the call; ownership stays with
// the button's parent.
QPushButton* footButton(QPushButton* button) {
    button->setFlat(true);
    button->setFixedHeight(32);
    button->setStyleSheet(QStringLiteral("text-align: left; padding-left: 6px;"));
    return button;
}

// The plain text format shows any markup in the text literally, which matters for the model's
// status line. A secondary label borrows the palette's placeholder colour instead of a fixed grey.
QLabel* sidebarLabel(const QString& text, int pixels, QFont::Weight weight, bool secondary,
                     QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    auto font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    if (secondary) {
        auto palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    return label;
}

} // namespace

// Builds the widgets from top to bottom and ends with render(), so the rows and the status line
// match the model before the first update(). Creating and selecting stay off until setCanSwitch()
// runs: create_ starts disabled and the table starts in NoSelection mode.
ConversationSidebar::ConversationSidebar(const std::string& folder, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conversations"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    // The button lambdas hold this guarded pointer, which turns null when the sidebar is
    // destroyed, and test it before touching a member.
    QPointer<ConversationSidebar> self(this);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* folderIcon = new QLabel(this);
    folderIcon->setTextFormat(Qt::PlainText);
    folderIcon->setFixedWidth(20);
    folderIcon->setPixmap(symbolImage(QStringLiteral("folder")).pixmap(18, 18));
    header->addWidget(folderIcon);
    const auto path = qt(folder);
    auto* name = new ElidedLabel(qt(core::folderName(folder)), Qt::ElideMiddle, this);
    auto nameFont = name->font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    // Qt guesses whether a tooltip is rich text; converting the path first keeps a folder name
    // that contains tags from being read as markup.
    name->setToolTip(Qt::convertFromPlainText(path));
    name->setObjectName(QStringLiteral("conversationFolder"));
    title_ = name;
    header->addWidget(name, 1);
    stack->addLayout(header);
    stack->addWidget(sunkenRule(this));

    create_ = footButton(new JourneyButton(
        QStringLiteral("New conversation"), QStringLiteral("plus.bubble"),
        [self] {
            // mayCreate() is asked again at the click, so the button's enabled state is not the
            // only gate.
            if (self && self->model_.mayCreate() && self->onNew) self->onNew();
        },
        this));
    create_->setObjectName(QStringLiteral("newConversation"));
    create_->setEnabled(false);
    stack->addWidget(create_);
    stack->addWidget(
        sidebarLabel(QStringLiteral("Conversations"), 11, QFont::DemiBold, true, this));

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("conversationSearch"));
    search_->setPlaceholderText(QStringLiteral("Find on this page"));
    search_->setAccessibleName(QStringLiteral("Find a loaded conversation"));
    search_->setClearButtonEnabled(true);
    // Typing changes the model's filter and the rows but never reaches onSelect, because render()
    // suppresses the selection handler while it rebuilds.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.setSearch(text.toStdString());
        render();
    });
    stack->addWidget(search_);

    table_ = new KeyboardListView(this);
    table_->setObjectName(QStringLiteral("conversationTable"));
    table_->setAccessibleName(QStringLiteral("Conversations"));
    rows_ = new QStandardItemModel(0, 1, table_);
    table_->setModel(rows_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // 54 pixels leave 42 inside the cell's 6-pixel top and bottom margins, which must hold the
    // 28-pixel delete button and two text lines (13 and 11 pixel fonts, 4 apart).
    table_->verticalHeader()->setDefaultSectionSize(54);
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->viewport()->setAutoFillBackground(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // render() sets suppress_ while it changes the selection itself; without this test,
        // restoring the current row would act like a click and call onSelect.
        if (suppress_) return;
        const auto selected = table_->selectionModel()->selectedRows();
        if (selected.isEmpty()) return;
        // The row number is also a position in model_.visible(), because render() adds one row per
        // visible entry in the same order.
        const auto id = model_.choose(static_cast<std::size_t>(selected.front().row()));
        if (id && onSelect) {
            // The callback may replace or clear onSelect while it runs, as dispose() does; the
            // copy keeps the running function alive until it returns.
            auto callback = onSelect;
            callback(*id);
        }
    });
    table_->contextMenuForRow = [self](int row) -> QMenu* {
        // A negative row means no row, and the cast to size_t below would turn -1 into a huge
        // index.
        if (!self || row < 0) return nullptr;
        const auto summary = self->model_.contextMenu(static_cast<std::size_t>(row));
        if (!summary || !self->buildItemMenu) return nullptr;
        return self->buildItemMenu(*summary);
    };
    stack->addWidget(table_, 1);

    message_ = sidebarLabel(qt(core::ConversationSidebarModel::kConnecting), 11, QFont::Normal,
                            true, this);
    message_->setObjectName(QStringLiteral("conversationMessage"));
    message_->setWordWrap(true);
    stack->addWidget(message_);

    more_ = new JourneyButton(
        QStringLiteral("Earlier conversations"), std::nullopt,
        [self] {
            if (self && self->model_.mayPage() && self->onMore) self->onMore();
        },
        this);
    recent_ = new JourneyButton(
        QStringLiteral("Latest conversations"), std::nullopt,
        [self] {
            if (self && self->model_.mayPage() && self->onRecent) self->onRecent();
        },
        this);
    more_->setObjectName(QStringLiteral("earlierConversations"));
    recent_->setObjectName(QStringLiteral("latestConversations"));
    // Both paging buttons stay hidden until update() asks the model whether to show them.
    more_->hide();
    recent_->hide();
    stack->addWidget(more_);
    stack->addWidget(recent_);
    stack->addWidget(sunkenRule(this));

    workspaceMenu_ = footButton(new JourneyButton(
        QStringLiteral("Workspace Menu…"), QStringLiteral("ellipsis.circle"),
        [self] {
            if (self && self->onWorkspaceMenu) self->onWorkspaceMenu(self->workspaceMenu_);
        },
        this));
    workspaceMenu_->setObjectName(QStringLiteral("workspaceMenu"));
    workspaceMenu_->setToolTip(
        QStringLiteral("Open all workspace features, panels, and navigation options"));
    stack->addWidget(workspaceMenu_);
    auto* projects = footButton(new JourneyButton(
        QStringLiteral("Project Library…"), QStringLiteral("folder"),
        [self] {
            if (self && self->onProjects) self->onProjects();
        },
        this));
    projects->setObjectName(QStringLiteral("projectLibrary"));
    projects->setToolTip(QStringLiteral("Browse or open saved projects (Ctrl+0)"));
    stack->addWidget(projects);
    auto* account = footButton(new JourneyButton(
        QStringLiteral("Account"), QStringLiteral("person.crop.circle"),
        [self] {
            if (self && self->onAccount) self->onAccount();
        },
        this));
    account->setObjectName(QStringLiteral("account"));
    stack->addWidget(account);
    render();
}

// The model goes first because the later steps read from it. setCanSwitch() comes last so that it
// also refreshes create_, its tooltip, the paging buttons and the selection mode, none of which
// render() touches.
void ConversationSidebar::update(std::vector<core::ConversationSummary> conversations,
                                 std::optional<std::string> selected, bool hasEarlier,
                                 bool hasLatest, bool canSwitch, std::string message) {
    model_.update(std::move(conversations), std::move(selected), hasEarlier, hasLatest, canSwitch,
                  std::move(message));
    more_->setVisible(model_.moreShown());
    recent_->setVisible(model_.recentShown());
    render();
    setCanSwitch(canSwitch);
}

void ConversationSidebar::setUnavailable(std::optional<std::string> reason) {
    // An unchanged reason stops here, since render() would throw away and recreate the row widgets
    // for the same result.
    if (model_.unavailable() == reason) return;
    model_.setUnavailable(std::move(reason));
    render();
}

// Applies the state to the existing widgets without rebuilding rows. It relies on deleteButtons_
// holding only buttons of the current rows, which render() ensures.
void ConversationSidebar::setCanSwitch(bool canSwitch) {
    model_.setCanSwitch(canSwitch);
    for (auto* button : deleteButtons_) button->setEnabled(canSwitch);
    create_->setEnabled(model_.createEnabled());
    create_->setToolTip(qt(model_.createToolTip()));
    // The list stays enabled so that the rows' options buttons (its children) stay usable;
    // it only stops taking selections.
    table_->setSelectionMode(canSwitch ? QAbstractItemView::SingleSelection
                                       : QAbstractItemView::NoSelection);
    more_->setEnabled(canSwitch);
    recent_->setEnabled(canSwitch);
}

// The caller keeps row below model_.visible().size(). The cell is created without a parent, so the
// caller must pass it to setIndexWidget(), which takes ownership. The row's delete button is also
// recorded in deleteButtons_.
QWidget* ConversationSidebar::makeRow(std::size_t row) {
    // This is a copy because the options handler below keeps the summary beyond this call, when
    // the model's list may have changed.
    const auto summary = model_.visible()[row];
    const auto title = qt(summary.title);
    auto* cell = new QWidget;
    cell->setToolTip(Qt::convertFromPlainText(title));
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(6, 6, 6, 6);
    line->setSpacing(6);
    auto* icon = new QLabel(cell);
    icon->setTextFormat(Qt::PlainText);
    icon->setFixedWidth(18);
    icon->setPixmap(symbolImage(QStringLiteral("bubble.left")).pixmap(16, 16));
    line->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = new ElidedLabel(title, Qt::ElideRight, cell);
    auto titleFont = titleLabel->font();
    titleFont.setPixelSize(13);
    // With nothing selected, the first test stops before the empty value is read, and no title
    // gets the heavier weight.
    const bool current = model_.selected() && summary.id == *model_.selected();
    titleFont.setWeight(current ? QFont::Medium : QFont::Normal);
    titleLabel->setFont(titleFont);
    titleLabel->setObjectName(QStringLiteral("conversationTitle"));
    auto* detail = new ElidedLabel(qt(summary.detail), Qt::ElideRight, cell);
    auto detailFont = detail->font();
    detailFont.setPixelSize(11);
    detail->setFont(detailFont);
    auto palette = detail->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    detail->setPalette(palette);
    texts->addWidget(titleLabel);
    texts->addWidget(detail);
    line->addLayout(texts, 1);

    QPointer<ConversationSidebar> self(this);
    const auto id = summary.id;
    auto* remove = new QPushButton(cell);
    remove->setObjectName(QStringLiteral("deleteConversation"));
    remove->setIcon(symbolImage(QStringLiteral("trash")));
    remove->setFlat(true);
    remove->setFixedSize(28, 28);
    remove->setToolTip(QStringLiteral("Delete conversation…"));
    remove->setAccessibleName(QStringLiteral("Delete conversation: ") + title);
    remove->setEnabled(model_.canSwitch());
    remove->setVisible(model_.deleteShown());
    // The handler keeps the id, not the row number: after a search, row 2 may be another
    // conversation. The conditions are tested again at the click.
    connect(remove, &QPushButton::clicked, this, [self, id] {
        if (!self || !self->model_.canSwitch() || self->model_.disposed() || !self->onDelete)
            return;
        self->onDelete(id);
    });
    deleteButtons_.push_back(remove);
    line->addWidget(remove);

    auto* options = new QPushButton(cell);
    options->setObjectName(QStringLiteral("conversationOptions"));
    options->setIcon(symbolImage(QStringLiteral("ellipsis.circle")));
    options->setFlat(true);
    options->setFixedSize(24, 24);
    options->setToolTip(QStringLiteral("Conversation options…"));
    options->setAccessibleName(QStringLiteral("Options for ") + title);
    // Unlike deletion, this does not ask canSwitch(), so options work while switching is off. The
    // button is a child of the cell, so the cell exists when the click arrives.
    connect(options, &QPushButton::clicked, this, [self, summary, cell] {
        if (!self || self->model_.disposed() || !self->onItemMenu) return;
        self->onItemMenu(summary, cell != nullptr ? cell : static_cast<QWidget*>(self->table_));
    });
    line->addWidget(options);
    return cell;
}

// Finds the button by its object name, which must match the one set in makeRow(). A row out of
// range gives an invalid index, hence no cell and a null result.
QPushButton* ConversationSidebar::optionsButton(int row) const {
    auto* cell = table_->indexWidget(rows_->index(row, 0));
    return cell != nullptr ? cell->findChild<QPushButton*>(QStringLiteral("conversationOptions"))
                           : nullptr;
}

void ConversationSidebar::render() {
    // Cleared before the rows go: the table disposes of their cells with them, and setCanSwitch()
    // would otherwise reach dangling pointers.
    deleteButtons_.clear();
    suppress_ = true;
    table_->clearSelection();
    rows_->removeRows(0, rows_->rowCount());
    const auto& visible = model_.visible();
    for (std::size_t row = 0; row < visible.size(); ++row) {
        auto* item = new QStandardItem;
        // The title is set only as accessible text; as display text, the table would also paint it
        // underneath the cell widget.
        item->setData(qt(visible[row].title), Qt::AccessibleTextRole);
        // The item must be in the model first, or the index used for the cell widget would be
        // invalid.
        rows_->appendRow(item);
        table_->setIndexWidget(rows_->index(static_cast<int>(row), 0), makeRow(row));
    }
    // Restores the highlight lost in the rebuild. The test is for presence, so row 0 counts. Going
    // through the selection model works even in NoSelection mode, which limits only the user's
    // input.
    if (const auto row = model_.selectedRow()) {
        table_->selectionModel()->setCurrentIndex(rows_->index(static_cast<int>(*row), 0),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    }
    suppress_ = false;
    const auto status = model_.status();
    message_->setText(qt(status));
    // An empty status hides the label, so the layout gives its space back to the list.
    message_->setVisible(!status.empty());
}

// Leaves the widgets in place but makes them inert: clicks that still arrive end at the handlers'
// null or disposed tests. Clearing the callbacks also releases whatever they captured.
void ConversationSidebar::dispose() {
    model_.dispose();
    onNew = nullptr;
    onDelete = nullptr;
    onSelect = nullptr;
    onProjects = nullptr;
    onAccount = nullptr;
    onMore = nullptr;
    onRecent = nullptr;
    onItemMenu = nullptr;
    buildItemMenu = nullptr;
    onWorkspaceMenu = nullptr;
    // The table holds this function itself, so it is cleared separately from the sidebar's own
    // callbacks.
    table_->contextMenuForRow = nullptr;
    deleteButtons_.clear();
}

} // namespace vaveviv::app
