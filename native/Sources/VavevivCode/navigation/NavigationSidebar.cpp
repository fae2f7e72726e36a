/*
 * Builds the sidebar column from top to bottom and keeps its widgets in step with model_, which
 * holds the entries, texts and flags and decides what is shown and what a key or click opens. User
 * input goes from a widget to the model, and its answer goes out through one of the optional
 * callbacks that the owner sets. The owner answers with showEntries(), showLoading() or
 * setSourceControlState(), which update the model first and then redraw from it. While code
 * rebuilds the rows or moves the destination selection, suppressSelection_ is raised, so the
 * selection handlers don't take the change for the user's. dispose() clears the callbacks and
 * leaves the widgets standing, inert until their parent deletes them.
 */
#include "VavevivCode/navigation/NavigationSidebar.hpp"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace vaveviv::app {
namespace {

using core::SidebarEntry;
using core::SidebarTint;
using core::WorkspaceDestination;

// Green, red and orange are fixed colours in light and dark themes alike. Accent leaves the switch
// and takes the highlight colour of the given palette, so it follows the theme. With no default
// case, a compiler can warn when a tint is added without a colour.
QColor tintColor(SidebarTint tint, const QPalette& palette) {
    switch (tint) {
    case SidebarTint::green: return QColor(52, 168, 83);
    case SidebarTint::red: return QColor(224, 49, 49);
    case SidebarTint::orange: return QColor(230, 126, 0);
    case SidebarTint::accent: break;
    }
    return palette.color(QPalette::Highlight);
}

// The symbol drawn in one colour; an empty image when no symbol has that name.
QPixmap tintedSymbol(const std::string& name, const QColor& color, int size) {
    auto pixmap = symbolImage(qt(name)).pixmap(size, size);
    if (pixmap.isNull()) {
        // A null pixmap can't be painted on, so this case returns early with a pixmap of the
        // requested size. It has to be filled, since a new QPixmap starts with undefined contents.
        QPixmap empty(size, size);
        empty.fill(Qt::transparent);
        return empty;
    }
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of the symbol already in the pixmap and replaces its colour: a
    // half-transparent edge pixel stays half transparent in the new colour. The default mode would
    // paint a solid square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QLabel* smallLabel(const QString& text, int pixels, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Titles and badges come from the entries. Without PlainText a QLabel guesses the format, and
    // a title such as <b>notes</b> would be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    auto font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// Inside a list's rows a label draws with the Text role (it contrasts with the list's Base
// background), elsewhere with WindowText: both are set.
void setTextColor(QLabel* label, const QColor& color) {
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

// Reads the colour from the label's own palette at the moment of the call and stores it there as a
// fixed value, so a label styled this way doesn't pick up a later change of theme by itself.
void secondary(QLabel* label) {
    setTextColor(label, label->palette().color(QPalette::PlaceholderText));
}

// The button has no text, so `accessible` is what a screen reader announces, while `name` is the
// object name by which the widget can be found. Connecting the click is left to the caller.
QPushButton* iconButton(const char* symbol, const char* accessible, const char* name,
                        QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setIcon(symbolImage(QString::fromUtf8(symbol)));
    button->setFlat(true);
    button->setFixedSize(26, 26);
    button->setAccessibleName(QString::fromUtf8(accessible));
    button->setObjectName(QString::fromUtf8(name));
    return button;
}

} // namespace

// Widgets are made in the order in which they appear. The closing select() touches the destination
// table, the filter field, the Git bar and the list, so it has to stay after all of them.
NavigationSidebar::NavigationSidebar(core::MainQueue* main, QWidget* parent)
    : QWidget(parent), model_(main) {
    setObjectName(QStringLiteral("navigationSidebar"));
    // The lambdas handed to the model, the JourneyButtons and the list are plain functions that no
    // QObject connection cuts when the sidebar goes. They hold this pointer, which turns null by
    // then, and test it before use.
    QPointer<NavigationSidebar> self(this);
    model_.onFilter = [self](const std::string& text) {
        if (self && self->onFilter) {
            // A copy is run, so the function stays alive even if the owner assigns or clears
            // onFilter during the call.
            auto callback = self->onFilter;
            callback(text);
        }
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(6);

    // 1. The destination table (the workspace window offers its own tabs instead).
    destinations_ = new QTableView(this);
    destinations_->setObjectName(QStringLiteral("navigationDestinations"));
    destinations_->setAccessibleName(QStringLiteral("Workspace navigation"));
    destinationRows_ = new QStandardItemModel(0, 1, destinations_);
    // The row number stands for the destination: select() uses the enum value as the row, and the
    // selection handler turns a row back with workspaceDestination(). The order of this list must
    // therefore agree with the enum values.
    for (const auto destination : core::allWorkspaceDestinations()) {
        auto* item = new QStandardItem(symbolImage(qt(core::destinationSymbol(destination))),
                                       qt(core::destinationTitle(destination)));
        item->setEditable(false);
        destinationRows_->appendRow(item);
    }
    destinations_->setModel(destinationRows_);
    destinations_->horizontalHeader()->hide();
    destinations_->verticalHeader()->hide();
    destinations_->horizontalHeader()->setStretchLastSection(true);
    destinations_->setShowGrid(false);
    destinations_->setSelectionBehavior(QAbstractItemView::SelectRows);
    destinations_->setSelectionMode(QAbstractItemView::SingleSelection);
    destinations_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Room for three rows and 4 pixels for the frame: with a section size of 30 that is 3 * 30 + 4
    // = 94. Further rows would have to be scrolled to.
    destinations_->setFixedHeight(3 * destinations_->verticalHeader()->defaultSectionSize() + 4);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    // The same holds for the list of items below.
    connect(destinations_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] {
                // select() moves this selection itself; without the test it would be entered again
                // from its own change, this time with notify set.
                if (suppressSelection_) return;
                const auto selected = destinations_->selectionModel()->selectedRows();
                if (selected.isEmpty()) return;
                if (const auto destination = core::workspaceDestination(selected.front().row()))
                    select(*destination, true);
            });
    root->addWidget(destinations_);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    destinationRule_ = rule;
    root->addWidget(rule);

    // 2. Parent folder and the location line.
    auto* locationRow = new QHBoxLayout;
    locationRow->setSpacing(4);
    back_ = iconButton("chevron.up", "Parent folder", "navigationBack", this);
    back_->setToolTip(QStringLiteral("Open parent folder"));
    // The callback is looked up at each click, so the owner can set it after construction, and a
    // click with none set does nothing.
    connect(back_, &QPushButton::clicked, this, [this] {
        if (onBack) onBack();
    });
    locationRow->addWidget(back_);
    auto* location = new ElidedLabel(qt(core::NavigationSidebarModel::kInitialLocation), Qt::ElideMiddle, this);
    auto locationFont = location->font();
    locationFont.setPixelSize(11);
    locationFont.setWeight(QFont::DemiBold);
    location->setFont(locationFont);
    location->setObjectName(QStringLiteral("navigationLocation"));
    // Kept under a wider type than it has: renderChrome() casts location_ back to ElidedLabel, so
    // no other kind of label may be put here. gitBranchLabel_ is bound in the same way by
    // setSourceControlState().
    location_ = location;
    locationRow->addWidget(location_, 1);
    root->addLayout(locationRow);

    // 3. The filter field.
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("navigationFilter"));
    search_->setAccessibleName(QStringLiteral("Filter workspace items"));
    search_->setClearButtonEnabled(true);
    // Edits by the user only: resetFilter() clears the field without a call.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.filterChanged(text.toStdString()); });
    // Lets eventFilter() see the field's key and input method events before the field does, which
    // the Down key needs.
    search_->installEventFilter(this);
    root->addWidget(search_);

    // 4. The Git rows of the changes list.
    sourceControlBar_ = new QWidget(this);
    sourceControlBar_->setObjectName(QStringLiteral("sourceControlBar"));
    auto* gitStack = new QVBoxLayout(sourceControlBar_);
    gitStack->setContentsMargins(0, 0, 0, 0);
    gitStack->setSpacing(4);
    // The three rows of this bar are shown or hidden one by one in setSourceControlState(), while
    // the bar as a whole follows the model's sourceControlHidden(). A row marked visible inside a
    // hidden bar stays unseen until the bar is shown.
    initGitRow_ = new QWidget(sourceControlBar_);
    initGitRow_->setObjectName(QStringLiteral("initGitRow"));
    auto* initLine = new QHBoxLayout(initGitRow_);
    initLine->setContentsMargins(0, 0, 0, 0);
    auto* notGit = smallLabel(QStringLiteral("Not a Git repository"), 11, QFont::Normal,
                              initGitRow_);
    secondary(notGit);
    initLine->addWidget(notGit, 1);
    auto* initGit = new JourneyButton(
        QStringLiteral("Initialize Git"), QStringLiteral("arrow.triangle.branch"),
        [self] {
            if (self && self->onInitGit) self->onInitGit();
        },
        initGitRow_);
    initGit->setObjectName(QStringLiteral("initializeGit"));
    initLine->addWidget(initGit);
    gitStack->addWidget(initGitRow_);
    // Git held for review: the hold, and the source control window's two actions.
    heldSetupRow_ = new QWidget(sourceControlBar_);
    heldSetupRow_->setObjectName(QStringLiteral("heldSetupRow"));
    auto* heldStack = new QVBoxLayout(heldSetupRow_);
    heldStack->setContentsMargins(0, 0, 0, 0);
    heldStack->setSpacing(4);
    heldSetupLabel_ = smallLabel(QString(), 11, QFont::Normal, heldSetupRow_);
    heldSetupLabel_->setObjectName(QStringLiteral("heldSetupLabel"));
    heldSetupLabel_->setWordWrap(true);
    heldStack->addWidget(heldSetupLabel_);
    auto* putBack = new JourneyButton(
        qt(core::NavigationSidebarModel::putBackSetupTitle()), QStringLiteral("arrow.uturn.backward"),
        [self] {
            if (self && self->onPutBackSetup) self->onPutBackSetup();
        },
        heldSetupRow_);
    putBack->setObjectName(QStringLiteral("putBackSetup"));
    auto* accept = new JourneyButton(
        qt(core::NavigationSidebarModel::acceptSetupTitle()), QStringLiteral("checkmark.circle"),
        [self] {
            if (self && self->onAcceptSetup) self->onAcceptSetup();
        },
        heldSetupRow_);
    accept->setObjectName(QStringLiteral("acceptSetup"));
    // One above the other: side by side in the sidebar's column each would be cut to the
    // middle of its title.
    for (auto* action : {putBack, accept}) {
        action->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        heldStack->addWidget(action);
    }
    gitStack->addWidget(heldSetupRow_);
    heldSetupRow_->hide();
    openSourceControlRow_ = new QWidget(sourceControlBar_);
    openSourceControlRow_->setObjectName(QStringLiteral("openSourceControlRow"));
    auto* openLine = new QHBoxLayout(openSourceControlRow_);
    openLine->setContentsMargins(0, 0, 0, 0);
    auto* branch = new ElidedLabel(QStringLiteral("main"), Qt::ElideMiddle, openSourceControlRow_);
    auto branchFont = branch->font();
    branchFont.setPixelSize(11);
    branchFont.setWeight(QFont::DemiBold);
    branch->setFont(branchFont);
    branch->setObjectName(QStringLiteral("gitBranchLabel"));
    gitBranchLabel_ = branch;
    openLine->addWidget(gitBranchLabel_, 1);
    auto* openSourceControl = new JourneyButton(
        QStringLiteral("Open Source Control…"), QStringLiteral("arrow.triangle.branch"),
        [self] {
            if (self && self->onOpenSourceControl) self->onOpenSourceControl();
        },
        openSourceControlRow_);
    openSourceControl->setObjectName(QStringLiteral("openSourceControl"));
    JourneyStyle::accent(openSourceControl);
    openLine->addWidget(openSourceControl);
    gitStack->addWidget(openSourceControlRow_);
    initGitRow_->hide();
    sourceControlBar_->hide();
    root->addWidget(sourceControlBar_);

    // 5. The rows.
    items_ = new KeyboardListView(this);
    items_->setObjectName(QStringLiteral("navigationItems"));
    items_->setAccessibleName(QStringLiteral("Workspace items"));
    items_->setToolTip(QStringLiteral("Arrow keys select. Return or double-click opens. Right "
                                      "opens a folder; Left goes to its parent."));
    rows_ = new QStandardItemModel(0, 1, items_);
    items_->setModel(rows_);
    items_->horizontalHeader()->hide();
    items_->verticalHeader()->hide();
    items_->horizontalHeader()->setStretchLastSection(true);
    items_->setShowGrid(false);
    items_->setFrameShape(QFrame::NoFrame);
    items_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    items_->setSelectionBehavior(QAbstractItemView::SelectRows);
    items_->setSelectionMode(QAbstractItemView::SingleSelection);
    items_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A changed selection, by mouse or arrow key, asks the model whether this row opens on
    // selection alone. An empty answer is dropped in open(), so the row is then just selected.
    connect(items_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (suppressSelection_) return;
        open(model_.selectionOpens(selectedRow()));
    });
    // Double-click and the list's onActivate share activateSelected(), so both open by the same
    // rule of the model.
    connect(items_, &QAbstractItemView::doubleClicked, this, [this] { activateSelected(); });
    items_->onActivate = [self] {
        if (self) self->activateSelected();
    };
    items_->onEnterFolder = [self] {
        if (self) self->open(self->model_.enterFolderOpens(self->selectedRow()));
    };
    items_->onParent = [self] {
        // Going to the parent from the keyboard uses the same onBack as the button, but the
        // button's enabled state doesn't guard this path, so the model is asked first.
        if (self && self->model_.parentAllowed() && self->onBack) self->onBack();
    };
    items_->contextMenuForRow = [self](int row) -> QMenu* {
        // The sign is tested before the cast below: -1 turned into std::size_t would become a huge
        // row number. A null menu is the answer for an invalid row, an entry without a menu, or an
        // owner that has set no builder.
        if (!self || row < 0 || !self->buildItemMenu) return nullptr;
        const auto entry = self->model_.menuEntry(static_cast<std::size_t>(row));
        return entry ? self->buildItemMenu(*entry) : nullptr;
    };
    // The list is the one widget in the column added with a stretch factor, so it takes the spare
    // height when the window grows.
    root->addWidget(items_, 1);

    // 6. The message line.
    message_ = smallLabel(qt(core::NavigationSidebarModel::kInitialMessage), 11, QFont::Normal,
                          this);
    message_->setObjectName(QStringLiteral("navigationMessage"));
    message_->setWordWrap(true);
    secondary(message_);
    root->addWidget(message_);

    // 7. Refresh, Previous, Next and the workspace menu.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    refresh_ = iconButton("arrow.clockwise", "Refresh current destination", "navigationRefresh",
                          this);
    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (onRefresh) onRefresh();
    });
    previous_ = iconButton("chevron.left", "Previous page", "navigationPrevious", this);
    connect(previous_, &QPushButton::clicked, this, [this] {
        if (onPrevious) onPrevious();
    });
    next_ = new QPushButton(QStringLiteral("Next 100"), this);
    next_->setObjectName(QStringLiteral("navigationNext"));
    connect(next_, &QPushButton::clicked, this, [this] {
        if (onNext) onNext();
    });
    options_ = new JourneyButton(
        QString(), QStringLiteral("ellipsis.circle"),
        [self] {
            // options_ is read through self at the click, not captured, because it is still being
            // assigned while this lambda is made. It is passed along so that the owner can place
            // its menu at the button.
            if (self && self->onWorkspaceMenu) self->onWorkspaceMenu(self->options_);
        },
        this);
    options_->setObjectName(QStringLiteral("navigationOptions"));
    options_->setAccessibleName(QStringLiteral("Sidebar workspace options"));
    options_->setToolTip(QStringLiteral("Open workspace and navigation menu"));
    buttons->addWidget(refresh_);
    buttons->addWidget(previous_);
    buttons->addWidget(next_);
    buttons->addStretch(1);
    buttons->addWidget(options_);
    root->addLayout(buttons);

    // The first destination is set without a notification: the owner has had no chance to set
    // onDestination yet. The list stays empty until its first showEntries().
    select(WorkspaceDestination::files, false);
    renderChrome();
}

// The model is told here too, for an owner that never called dispose(). When it did, the model's
// dispose runs a second time, so it has to tolerate that.
NavigationSidebar::~NavigationSidebar() { model_.dispose(); }

// Switches the destination and clears the filter, since its text belonged to the old list. The
// model changes before the Git bar and row height are read back from it. The old rows stay in
// place until the owner calls showEntries(), and `notify` tells a user's choice, which goes on to
// the owner, from one made in code.
void NavigationSidebar::select(WorkspaceDestination destination, bool notify) {
    resetFilter();
    model_.select(destination);
    // The selection signal is sent from within setCurrentIndex(), so raising the flag just around
    // that call is enough.
    suppressSelection_ = true;
    destinations_->selectionModel()->setCurrentIndex(
        destinationRows_->index(static_cast<int>(destination), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    suppressSelection_ = false;
    search_->setPlaceholderText(qt(core::destinationPlaceholder(destination)));
    sourceControlBar_->setVisible(!model_.sourceControlHidden());
    items_->verticalHeader()->setDefaultSectionSize(model_.rowHeight());
    // Comes last, so an owner that calls showEntries() straight from the callback finds the
    // sidebar already on the new destination.
    if (notify && onDestination) {
        auto callback = onDestination;
        callback(destination);
    }
}

void NavigationSidebar::resetFilter() {
    model_.resetFilter();
    search_->clear();
    // The field's text is gone, and any composition with it. A flag left true would keep Down from
    // entering the list until the next input method event.
    markedText_ = false;
}

void NavigationSidebar::setSourceControlState(bool isGitRepo, const std::string& branch,
                                              bool hasChanges, const std::string& heldSetup,
                                              const std::vector<core::HeldSetupChange>& heldChanges) {
    // The model takes the new state first; each line after this reads its answer back, so which
    // rows show and how they are worded is decided in one place.
    model_.setSourceControlState(isGitRepo, branch, hasChanges, heldSetup, heldChanges);
    sourceControlBar_->setVisible(!model_.sourceControlHidden());
    initGitRow_->setVisible(model_.initGitShown());
    heldSetupRow_->setVisible(model_.heldSetupShown());
    heldSetupLabel_->setText(qt(model_.heldSetupText()));
    heldSetupLabel_->setToolTip(qt(model_.heldSetupToolTip()));
    // This row doesn't depend on the repository state; whether it can be seen is left to the bar
    // around it.
    openSourceControlRow_->setVisible(true);
    static_cast<ElidedLabel*>(gitBranchLabel_)->setFullText(qt(model_.branchLabel()));
    gitBranchLabel_->setToolTip(qt(model_.branchLabel()));
}

void NavigationSidebar::showEntries(std::vector<SidebarEntry> entries,
                                    const std::string& location, const std::string& message,
                                    bool canGoBack, bool more, bool hasPrevious) {
    // The selected row is read here, before renderRows() clears the selection. The model gets it
    // along with the new entries and answers with the row to select among them, or none.
    const auto keep = model_.show(std::move(entries), location, message, canGoBack, more,
                                  hasPrevious, selectedRow());
    renderRows(keep);
    renderChrome();
}

// Leaves the rows of the last list in place and redraws what surrounds them, including whether the
// list is enabled.
void NavigationSidebar::showLoading(const std::string& message) {
    model_.showLoading(message);
    renderChrome();
}

void NavigationSidebar::setCompact(bool compact) {
    model_.compact = compact;
    destinations_->setVisible(!compact);
    destinationRule_->setVisible(!compact);
    layout()->setSpacing(compact ? 4 : 6);
    items_->verticalHeader()->setDefaultSectionSize(model_.rowHeight());
    // The cells are built anew because makeRow() asks the model whether an entry's detail line is
    // shown. selectedRow() is evaluated before the rebuild starts, so the selection survives it.
    renderRows(selectedRow());
}

// For an owner that goes away before the widget does. The buttons and the list can still be
// clicked, but each handler finds its callback empty and does nothing. Any new callback has to be
// cleared here as well, or it could still reach the owner.
void NavigationSidebar::dispose() {
    model_.dispose();
    onDestination = nullptr;
    onOpen = nullptr;
    onFilter = nullptr;
    onBack = nullptr;
    onNext = nullptr;
    onPrevious = nullptr;
    onRefresh = nullptr;
    onItemMenu = nullptr;
    buildItemMenu = nullptr;
    onWorkspaceMenu = nullptr;
    onInitGit = nullptr;
    onAcceptSetup = nullptr;
    onPutBackSetup = nullptr;
    onOpenSourceControl = nullptr;
    items_->contextMenuForRow = nullptr;
}

// Finds the button by the object name given in makeRow(). The result is null for a section header,
// which has no such button, and for a row outside the list, whose invalid index has no widget.
QPushButton* NavigationSidebar::rowOptionsButton(int row) const {
    auto* cell = items_->indexWidget(rows_->index(row, 0));
    return cell != nullptr ? cell->findChild<QPushButton*>(QStringLiteral("rowOptions"))
                           : nullptr;
}

bool NavigationSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_) {
        if (event->type() == QEvent::InputMethod) {
            // While an input method is composing, its preedit text is not empty and Down may
            // belong to its candidate list. Typing towards a character sets the flag; committing
            // it sends an event with an empty preedit string, which clears the flag again.
            markedText_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && !markedText_ &&
                   !model_.entries().empty() && items_->isEnabled()) {
            // Down from the filter moves into the list, onto its selected row or the first.
            items_->setFocus();
            // With nothing selected this is row 0. suppressSelection_ stays down here, so a newly
            // selected row goes through the selection handler just as an arrow key's would; a row
            // that was already selected causes no change and no signal.
            const int row = static_cast<int>(selectedRow().value_or(0));
            items_->selectionModel()->setCurrentIndex(
                rows_->index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // The key is used up here and the filter field doesn't see it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Throws all rows away and builds them again from the model's entries, then selects `selectRow` if
// it is given. The flag covers the clearing, the removal and the new selection, so a refresh
// doesn't open the kept entry a second time.
void NavigationSidebar::renderRows(std::optional<std::size_t> selectRow) {
    suppressSelection_ = true;
    items_->clearSelection();
    rows_->removeRows(0, rows_->rowCount());
    const auto& entries = model_.entries();
    for (std::size_t row = 0; row < entries.size(); ++row) {
        auto* item = new QStandardItem;
        // The title is set for accessibility alone, not as display text: the cell widget draws it,
        // and the view would otherwise paint it once more underneath.
        item->setData(qt(entries[row].title), Qt::AccessibleTextRole);
        item->setEditable(false);
        rows_->appendRow(item);
        // The item must be in the model first, because the widget is attached to a valid index.
        // The view takes ownership of the cell and disposes of it when the row is removed.
        items_->setIndexWidget(rows_->index(static_cast<int>(row), 0), makeRow(row));
    }
    // The list may have become shorter: row 7 with 5 entries left selects nothing, where an index
    // past the end would be invalid.
    if (selectRow && *selectRow < entries.size()) {
        items_->selectionModel()->setCurrentIndex(
            rows_->index(static_cast<int>(*selectRow), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    suppressSelection_ = false;
}

// Copies the model's present state into the widgets around the rows and changes nothing in the
// model, so it can be repeated freely but has to follow each change of the model that should be
// seen.
void NavigationSidebar::renderChrome() {
    static_cast<ElidedLabel*>(location_)->setFullText(qt(model_.location()));
    location_->setToolTip(qt(model_.location()));
    items_->setEnabled(model_.listEnabled());
    message_->setText(qt(model_.message()));
    // An empty message hides its label, which gives the line's height to the list.
    message_->setVisible(!model_.message().empty());
    back_->setEnabled(model_.backEnabled());
    back_->setVisible(!model_.backHidden());
    next_->setText(qt(model_.nextTitle()));
    next_->setVisible(!model_.nextHidden());
    previous_->setEnabled(model_.previousEnabled());
}

// Builds the widget for one entry: either a section header with an optional badge, or an icon,
// title, optional detail, optional status badge and options button. It has no parent at first;
// renderRows() hands it to the list at once.
QWidget* NavigationSidebar::makeRow(std::size_t row) {
    // A copy, because the options button keeps the entry for as long as the cell lives, and the
    // model's list may be replaced in the meantime.
    const auto entry = model_.entries()[row];
    auto* cell = new QWidget;
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(4, 2, 2, 2);
    line->setSpacing(6);
    if (core::isSectionHeader(entry)) {
        auto* title = smallLabel(qt(entry.title), 11, QFont::Bold, cell);
        secondary(title);
        line->addWidget(title);
        if (const auto badge = core::NavigationSidebarModel::sectionBadge(entry)) {
            auto* count = smallLabel(qt(*badge), 10, QFont::DemiBold, cell);
            count->setObjectName(QStringLiteral("sectionBadge"));
            // The badge's background is the text colour at an alpha of 20 out of 255, about 8
            // percent: black text gives rgba(0, 0, 0, 20), a light grey, and white text on a dark
            // theme a faint lightening.
            const auto text = cell->palette().color(QPalette::WindowText);
            count->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 20); "
                                                "border-radius: 4px;")
                                     .arg(text.red())
                                     .arg(text.green())
                                     .arg(text.blue()));
            line->addWidget(count);
        }
        line->addStretch(1);
        // A header ends here, without icon, tooltip or options button.
        return cell;
    }
    cell->setToolTip(qt(core::NavigationSidebarModel::toolTip(entry)));
    const auto destination = model_.destination();
    auto* icon = new QLabel(cell);
    icon->setFixedWidth(18);
    icon->setPixmap(tintedSymbol(entry.symbol,
                                 tintColor(core::iconTint(destination, entry), cell->palette()),
                                 16));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new ElidedLabel(qt(entry.title), Qt::ElideMiddle, cell);
    title->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(title);
    if (model_.detailShown(entry)) {
        auto* detail = new ElidedLabel(qt(entry.detail), Qt::ElideMiddle, cell);
        detail->setObjectName(QStringLiteral("rowDetail"));
        auto font = detail->font();
        font.setPixelSize(10);
        detail->setFont(font);
        secondary(detail);
        texts->addWidget(detail);
    }
    line->addLayout(texts, 1);
    if (const auto* badge = core::jsonText(entry.value, "statusBadge");
        badge && destination == WorkspaceDestination::changes) {
        // Reached just in the changes list: an entry that carries a statusBadge value under
        // another destination shows no badge.
        auto* label = smallLabel(qt(*badge), 11, QFont::Bold, cell);
        label->setObjectName(QStringLiteral("statusBadge"));
        auto font = label->font();
        font.setFamily(QStringLiteral("monospace"));
        // The style hint lets Qt pick another fixed-width font where no family has that name, so
        // the badges keep an even width from row to row.
        font.setStyleHint(QFont::Monospace);
        label->setFont(font);
        setTextColor(label, tintColor(core::badgeTint(*badge), label->palette()));
        line->addWidget(label);
    }
    auto* options = new QPushButton(cell);
    options->setObjectName(QStringLiteral("rowOptions"));
    options->setIcon(symbolImage(QStringLiteral("ellipsis.circle")));
    options->setFlat(true);
    options->setFixedSize(22, 22);
    options->setAccessibleName(QStringLiteral("Options for ") + qt(entry.title));
    options->setToolTip(QStringLiteral("Show actions for ") + qt(entry.title));
    QPointer<NavigationSidebar> self(this);
    QPointer<QWidget> anchor(cell);
    connect(options, &QPushButton::clicked, this, [self, anchor, entry] {
        // A rebuild of the rows deletes this cell, and `anchor` then turns null, so a menu isn't
        // opened at a widget that no longer exists.
        if (!self || !anchor || !self->onItemMenu) return;
        self->onItemMenu(entry, anchor);
    });
    line->addWidget(options);
    return cell;
}

// The list allows a single selection, so the first row is the selected one. No selection gives
// nullopt, which the model's functions take as it is.
std::optional<std::size_t> NavigationSidebar::selectedRow() const {
    const auto selected = items_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return std::nullopt;
    return static_cast<std::size_t>(selected.front().row());
}

void NavigationSidebar::activateSelected() { open(model_.activationOpens(selectedRow())); }

// The common end of selecting, activating and entering a folder. An empty entry is the model's way
// of saying that this action opens nothing on this row.
void NavigationSidebar::open(const std::optional<SidebarEntry>& entry) {
    if (!entry || !onOpen) return;
    auto callback = onOpen; // the owner may replace its callbacks while this one runs
    callback(*entry);
}

} // namespace vaveviv::app
