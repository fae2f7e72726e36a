/*
 * Drives the launcher window, which shows one page at a time as its central widget: a welcome
 * page, the project list or the account page. The welcome and project pages are built anew when
 * shown, while the search field, table, sort picker and two labels live as long as the window, so
 * keep() must take them back before setCentralWidget() discards the old page. The library's
 * filtered projects go into entries_, whose order is the table's row order; a background scan
 * fills projectActivity_ and then has the list drawn again. Closing hides the window so that
 * present() can bring it back.
 */
#include "VavevivCode/launcher/LauncherWindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QPointer>
#include <QVBoxLayout>

#include "VavevivCode/accounts/ChatGPTAccountsHub.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/swarm/SwarmRadarPillButton.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/widgets/SunkenRule.hpp"
#include "VavevivCodeCore/app/ApplicationShell.hpp"
#include "VavevivCodeCore/launcher/ProjectSelection.hpp"

namespace vaveviv::app {
namespace {

QLabel* launcherLabel(const QString& text, int pixels, bool semibold, bool secondary,
                      QWidget* parent = nullptr) {
    return JourneyStyle::label(text, pixels, semibold, secondary, parent);
}

} // namespace

// Order matters here: the sign-in and the lasting controls are made before the first page, because
// the page built at the end uses them.
LauncherWindow::LauncherWindow(core::ProjectLibrary& library, const AppServices& services,
                               std::shared_ptr<core::AccountService> account)
    : library_(library), services_(services), probe_(services.makeProbe()) {
    std::optional<std::string> storedSort;
    // The defaults may be absent, and a stored value that is not text counts as none; storedSort()
    // then chooses the order from an empty optional.
    if (services_.defaults != nullptr) {
        if (auto value = services_.defaults->value(core::kProjectSortKey); value && value->is_string()) {
            storedSort = value->get<std::string>();
        }
    }
    sort_ = core::storedSort(storedSort);
    dateFormat_ = core::makeProjectDateFormatter();
    if (!account) {
        core::AccountClient::Dependencies deps;
        deps.main = services_.main;
        deps.engines = core::EngineManager(services_.engineLayout);
        deps.environment = services_.environment;
        account = core::AccountClient::create(std::move(deps));
    }
    signIn_ = std::make_unique<core::LauncherSignIn>(std::move(account));
    // Account state can change while another page is up; nothing is drawn then, as the account
    // page is not on show.
    signIn_->render = [this] {
        if (accountPage_) renderSignIn();
    };
    signIn_->announceChange = [this] { ChatGPTAccountsHub::instance().post(this); };
    // The hub's signal reaches this window for its own posts too; comparing the sender keeps it
    // from answering its own announcement.
    connect(&ChatGPTAccountsHub::instance(), &ChatGPTAccountsHub::didChange, this,
            [this](QObject* sender) {
                if (sender != this) signIn_->accountsChangedElsewhere();
            });

    setWindowTitle(qt(core::kApplicationName));
    setMinimumSize(720, 480);
    resize(1100, 740);
    JourneyStyle::fitWindow(this, std::nullopt, 24, true);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Find a project"));
    search_->setAccessibleName(QStringLiteral("Find a project"));
    search_->setClearButtonEnabled(true);
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, this, [this] { refreshProjects(); });

    model_ = new QStandardItemModel(this);
    table_ = new KeyboardListView(this);
    // Setting the model also gives the table a new selection model, so this must come before the
    // connection to selectionModel() below.
    table_->setModel(model_);
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(96);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setAccessibleName(QStringLiteral("Saved projects. Select a project, then choose Open."));
    table_->onActivate = [this] { openSelected(); };
    table_->onCancel = [this] {
        if (showingProjects_ && !hasSheet()) focusSearch();
    };
    table_->contextMenuForRow = [this](int row) -> QMenu* {
        const auto* project = core::projectAtRow(entries_, row);
        return project != nullptr ? projectMenu(*project) : nullptr;
    };
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { openSelected(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateProjectActions(); });

    sortPicker_ = new QComboBox(this);
    sortPicker_->setAccessibleName(QStringLiteral("Sort projects"));
    // The activated signal comes from the user's choice and not from clear() or setCurrentIndex(),
    // so refilling the picker in showProjects() does not store a sort order.
    connect(sortPicker_, &QComboBox::activated, this, [this](int index) { sortChanged(index); });
    datesStatus_ = launcherLabel({}, 11, false, true, this);
    datesStatus_->setWordWrap(false);
    empty_ = launcherLabel({}, 14, false, true, this);
    // Children of the window that no layout holds would be drawn over the page in its corner, so
    // they stay hidden until the project page places them.
    for (QWidget* constant : {static_cast<QWidget*>(search_), static_cast<QWidget*>(table_),
                              static_cast<QWidget*>(sortPicker_),
                              static_cast<QWidget*>(datesStatus_), static_cast<QWidget*>(empty_)}) {
        constant->hide();
    }

    bool welcomeCompleted = false;
    if (services_.defaults != nullptr) {
        if (auto value = services_.defaults->value(core::kWelcomeCompletedKey); value && value->is_boolean()) {
            welcomeCompleted = value->get<bool>();
        }
    }
    if (core::opensOnProjects(welcomeCompleted, library_.projects().size())) {
        showProjects();
    } else {
        showWelcome(false);
    }
}

// The scan is cancelled and the render callback dropped first, since both can call into this
// window while it is being taken apart.
LauncherWindow::~LauncherWindow() {
    stopScan();
    signIn_->render = nullptr;
}

// Kept apart from the constructor, so the probe is handed a finished window. Without a probe set
// to launcherPass it does nothing.
void LauncherWindow::startProbe() {
    if (probe_ && probe_->config().launcherPass) probe_->launcherCreated(*this);
}

void LauncherWindow::setCanChangeAccount(std::function<bool()> allowed) {
    signIn_->canChangeAccount = std::move(allowed);
}

// A direct child counts as a sheet when it is a visible window of its own that blocks others; a
// hidden or non-modal one does not. Escape and the table's cancel ask this first, so they leave
// the launcher alone under an open dialog.
bool LauncherWindow::hasSheet() const {
    for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) {
            return true;
        }
    }
    return false;
}

void LauncherWindow::present(bool account) {
    accountPage_ = account;
    if (account) {
        showSignIn();
    } else if (!(probe_ && probe_->config().launcherPass)) {
        // Read afresh because finishWelcome() may have stored it since the window was made. When
        // the answer is not the project list, the page already up stays.
        bool welcomeCompleted = false;
        if (services_.defaults != nullptr) {
            if (auto value = services_.defaults->value(core::kWelcomeCompletedKey);
                value && value->is_boolean()) {
                welcomeCompleted = value->get<bool>();
            }
        }
        // Built anew each time: the library may have changed while a workspace was open
        // (a folder opened, its order and dates moved on).
        if (core::opensOnProjects(welcomeCompleted, library_.projects().size())) showProjects();
    }
    JourneyStyle::fitWindow(this, std::nullopt, 24, false);
    // Becoming active reaches changeEvent(), which may start a date scan if the list is showing
    // and its dates are due.
    show();
    raise();
    activateWindow();
}

void LauncherWindow::suspend() {
    stopScan();
    signIn_->suspend();
    hide();
}

// The flag is cleared here as well as in the scan's callback, so a cancelled scan does not leave
// the list believing that one still runs.
void LauncherWindow::stopScan() {
    if (scan_) scan_->cancel();
    scan_.reset();
    scanRunning_ = false;
}

void LauncherWindow::focusSearch() {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
}

// The views come without a parent; the layouts and the scroll area take ownership, and the scroll
// area itself passes to the window in setCentralWidget().
QWidget* LauncherWindow::centered(const std::vector<QWidget*>& views) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* document = new QWidget;
    auto* outer = new QHBoxLayout(document);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget;
    column->setMaximumWidth(490);
    auto* stack = new QVBoxLayout(column);
    stack->setSpacing(20);
    stack->setContentsMargins(0, 0, 0, 0);
    for (auto* view : views) stack->addWidget(view);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(column);
    middle->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(middle, 10);
    outer->addStretch(1);
    scroll->setWidget(document);
    return scroll;
}

namespace {

// The constant controls outlive every page: take them back before a page is replaced.
void keep(QWidget* owner, std::initializer_list<QWidget*> constants) {
    // A new parent also takes the control out of the old page's layout; the next page's layout
    // adopts it when it is added there.
    for (auto* widget : constants) {
        widget->hide();
        widget->setParent(owner);
    }
}

} // namespace

void LauncherWindow::showWelcome(bool checking) {
    // With this false, a scan result still on its way is dropped by the callback in scanDates().
    showingProjects_ = false;
    stopScan();
    keep(this, {search_, table_, sortPicker_, datesStatus_, empty_});
    auto* icon = new QLabel;
    const auto pixmap = appIcon().isNull()
                            ? symbolImage(QStringLiteral("bubble.left.and.bubble.right")).pixmap(72, 72)
                            : appIcon().scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icon->setPixmap(pixmap);
    icon->setFixedHeight(72);
    std::vector<QWidget*> views{icon};
    if (checking) {
        views.push_back(launcherLabel(qt(core::kApplicationName), 30, true, false));
        views.push_back(
            launcherLabel(QStringLiteral("Preparing your workspace…"), 15, false, true));
        auto* spinner = new QProgressBar;
        // An empty range turns the bar into a busy indicator, as there is no progress to measure.
        spinner->setRange(0, 0);
        views.push_back(spinner);
    } else {
        views.push_back(
            launcherLabel(QStringLiteral("Build through conversation."), 32, true, false));
        views.push_back(
            launcherLabel(QStringLiteral("Tell ZIVI what you want to make. Stay close to the "
                                         "work, from the first idea to the final review."),
                          16, false, true));
        views.push_back(sunkenRule());
        views.push_back(
            launcherLabel(QStringLiteral("Open a project without signing in. Choose your model "
                                         "and provider in the workspace whenever you’re ready."),
                          15, false, false));
        auto* start = new JourneyButton(QStringLiteral("Get started"), QStringLiteral("arrow.right"),
                                        [this] { finishWelcome(); });
        start->setObjectName(QStringLiteral("getStarted"));
        start->setDefault(true);
        start->setAutoDefault(true);
        JourneyStyle::accent(start);
        views.push_back(start);
    }
    auto* page = centered(views);
    setCentralWidget(page);
    otherPage_ = page;
    // The window deletes the page it replaced, so the pointer to it is cleared in the same step.
    projectsPage_ = nullptr;
    // The start button was pushed last, which makes it views.back(). It gets the focus after the
    // page has joined the window; on the checking page the last view is the spinner, which gets
    // none.
    if (!checking) views.back()->setFocus();
}

// Leaves the sign-in, then stores the flag that the constructor and present() read when they
// choose a page, and asks for it to be synchronized before moving on.
void LauncherWindow::finishWelcome() {
    signIn_->leave();
    if (services_.defaults != nullptr) {
        services_.defaults->setValue(core::kWelcomeCompletedKey, true);
        services_.defaults->synchronize();
    }
    showProjects();
}

// The filters and the account button are not updated in place: which filter is checked and what
// the account button says are settled while the sidebar is built, so a change shows at the next
// showProjects().
QWidget* LauncherWindow::buildSidebar() {
    auto* sidebar = new QFrame;
    sidebar->setFrameShape(QFrame::StyledPanel);
    sidebar->setFixedWidth(200);
    auto* stack = new QVBoxLayout(sidebar);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(8);
    stack->addWidget(launcherLabel(qt(core::kApplicationName), 13, true, false));
    stack->addWidget(sunkenRule());
    const auto filter = [this](const QString& title, const QString& symbol, bool pinned) {
        // A click rebuilds the page, sidebar included, which is how the heading, the checked
        // filter and the list come to agree with pinnedOnly_.
        auto* button = new JourneyButton(title, symbol, [this, pinned] {
            pinnedOnly_ = pinned;
            showProjects();
        });
        button->setCheckable(true);
        button->setChecked(pinnedOnly_ == pinned);
        button->setFlat(true);
        button->setFixedHeight(36);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        button->setAccessibleDescription(pinnedOnly_ == pinned ? QStringLiteral("Selected")
                                                               : QString());
        return button;
    };
    stack->addWidget(filter(QStringLiteral("Projects"), QStringLiteral("folder"), false));
    stack->addWidget(filter(QStringLiteral("Pinned"), QStringLiteral("pin"), true));
    stack->addStretch(1);
    stack->addWidget(sunkenRule());
    auto* pill = new SwarmRadarPillButton(services_.radar, [this] {
        if (onShowSwarmRadar) onShowSwarmRadar();
    });
    pill->setFixedHeight(28);
    stack->addWidget(pill);
    radarPill_ = pill;
    auto* account = new JourneyButton(signIn_->connected() ? QStringLiteral("ChatGPT connected")
                                                           : QStringLiteral("Connect ChatGPT…"),
                                      QStringLiteral("person.crop.circle"),
                                      [this] { showSignIn(); });
    account->setFlat(true);
    account->setFixedHeight(36);
    account->setStyleSheet(QStringLiteral("text-align: left;"));
    stack->addWidget(account);
    return sidebar;
}

void LauncherWindow::showProjects() {
    // The sign-in is told that its page has gone before the flag is cleared, since the flag is how
    // this method knows the page was up.
    if (accountPage_) signIn_->setPageCurrent(false);
    accountPage_ = false;
    showingProjects_ = true;
    keep(this, {search_, table_, sortPicker_, datesStatus_, empty_});

    auto* root = new QWidget;
    auto* page = new QHBoxLayout(root);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildSidebar());
    auto* main = new QWidget;
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(32, 24, 32, 20);
    column->setSpacing(12);
    column->addWidget(launcherLabel(pinnedOnly_ ? QStringLiteral("Pinned projects")
                                                : QStringLiteral("Your projects"),
                                    30, true, false));
    column->addWidget(launcherLabel(
        QStringLiteral("Start a new project, or pick up where you left off."), 15, false, true));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* create = new JourneyButton(QStringLiteral("New Project…"), QStringLiteral("plus"), [this] {
        if (onCreateProject) onCreateProject();
    });
    JourneyStyle::accent(create);
    buttons->addWidget(create);
    buttons->addWidget(new JourneyButton(QStringLiteral("Open existing workspace…"),
                                         QStringLiteral("folder.badge.plus"), [this] {
                                             if (onOpenFolder) onOpenFolder();
                                         }));
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    filterRow->addWidget(search_, 1);
    filterRow->addWidget(launcherLabel(QStringLiteral("Sort by"), 12, false, true));
    // The picker outlives the page, so its old items must go, or a second visit would list each
    // order twice.
    sortPicker_->clear();
    for (auto sort : core::allProjectSorts()) sortPicker_->addItem(qt(core::menuTitle(sort)));
    const auto& sorts = core::allProjectSorts();
    // The picker's rows follow allProjectSorts(), which lets sortChanged() use the row as an
    // index. An order that is not found gives a position equal to the list's size, and row 0 is
    // shown instead.
    const auto position = std::find(sorts.begin(), sorts.end(), sort_) - sorts.begin();
    sortPicker_->setCurrentIndex(position < static_cast<long>(sorts.size()) ? static_cast<int>(position) : 0);
    filterRow->addWidget(sortPicker_);
    column->addLayout(filterRow);

    auto* datesRow = new QHBoxLayout;
    datesRow->setSpacing(12);
    datesRow->addWidget(datesStatus_, 1);
    refreshDatesButton_ = new JourneyButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                                            [this] { scanDates(); });
    refreshDatesButton_->setToolTip(QStringLiteral(
        "Refresh project creation and modification dates. Dependency, version-control, and build "
        "folders are excluded."));
    datesRow->addWidget(refreshDatesButton_);
    column->addLayout(datesRow);
    column->addWidget(sunkenRule());
    column->addWidget(empty_);
    column->addWidget(table_, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    // The earlier buttons belong to the page about to be discarded, so their pointers go first.
    projectActions_.clear();
    projectActions_.push_back(new JourneyButton(QStringLiteral("Open selected"),
                                                QStringLiteral("arrow.right"),
                                                [this] { openSelected(); }));
    projectActions_.push_back(new JourneyButton(QStringLiteral("Pin"), QStringLiteral("pin"),
                                                [this] { togglePinSelected(); }));
    auto* more = new JourneyButton(QStringLiteral("More…"), QStringLiteral("ellipsis"),
                                   [this] { showProjectMenu(); });
    more->setToolTip(QStringLiteral(
        "Show in Files, copy the path, or remove the selected project from this list."));
    projectActions_.push_back(more);
    for (auto* button : projectActions_) actions->addWidget(button);
    actions->addStretch(1);
    column->addLayout(actions);
    page->addWidget(main, 1);

    // keep() hid these, and a widget hidden that way stays hidden in a new layout. empty_ is left
    // out because refreshProjects() decides whether it shows.
    for (QWidget* constant : {static_cast<QWidget*>(search_), static_cast<QWidget*>(table_),
                              static_cast<QWidget*>(sortPicker_),
                              static_cast<QWidget*>(datesStatus_)}) {
        constant->show();
    }
    setCentralWidget(root);
    projectsPage_ = root;
    otherPage_ = nullptr;
    // The list appears at once with the activity already known; when the scan ends, its callback
    // has the list drawn again with fresh dates.
    refreshProjects();
    scanDates();
}

void LauncherWindow::refreshProjects() {
    // Must be read before entries_ is replaced, because the selected row number is looked up in
    // the old list.
    const auto remembered = selectedProject();
    entries_ = library_.matching(search_->text().toStdString(), pinnedOnly_, sort_, projectActivity_);
    model_->clear();
    model_->setColumnCount(1);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        auto* item = new QStandardItem;
        // No activity is passed because the title is the one part used here; rowView() looks the
        // activity up for the visible text.
        const auto text = core::projectRowText(entries_[i], nullptr, sort_, scanRunning_,
                                               core::isAvailableFolder(entries_[i].path), dateFormat_);
        item->setData(QString::fromStdString(text.title), Qt::AccessibleTextRole);
        model_->appendRow(item);
        // Row i of the model stands for entries_[i], and lookups by row depend on that. The table
        // takes ownership of the row's widget.
        table_->setIndexWidget(model_->index(static_cast<int>(i), 0), rowView(entries_[i]));
    }
    table_->clearSelection();
    // The remembered project is looked up in the new list, since its row may have moved with the
    // sort or the filter; without a row the selection stays empty.
    if (const auto row = core::restoredSelection(remembered, entries_)) table_->selectRow(*row);
    // Resetting the model drops the selection without a selectionChanged signal, so the buttons
    // are updated by hand.
    updateProjectActions();
    empty_->setText(QString::fromStdString(core::emptyListText(search_->text().toStdString(), pinnedOnly_)));
    empty_->setVisible(showingProjects_ && entries_.empty());
}

QWidget* LauncherWindow::rowView(const core::WorkspaceProject& project) {
    const bool available = core::isAvailableFolder(project.path);
    const auto found = projectActivity_.find(project.path);
    const auto text = core::projectRowText(
        project, found == projectActivity_.end() ? nullptr : &found->second, sort_, scanRunning_,
        available, dateFormat_);
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("folderIcon"));
    icon->setPixmap(tintedSymbol(QString::fromStdString(text.icon), JourneyStyle::accentColor(palette()), 30));
    icon->setFixedWidth(30);
    row->addWidget(icon);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(4);
    // One line each, shortened rather than cut: the title and the path in the middle, where a
    // long name keeps both ends, the detail at its end.
    const auto line = [](const std::string& whole, int pixels, bool semibold, bool secondary,
                         Qt::TextElideMode mode) {
        auto* view = new ElidedLabel(QString::fromStdString(whole), mode);
        JourneyStyle::styleLabel(view, pixels, semibold, secondary);
        return view;
    };
    auto* title = line(text.title, 15, true, false, Qt::ElideMiddle);
    title->setObjectName(QStringLiteral("projectTitle"));
    auto* path = line(text.path, 12, false, true, Qt::ElideMiddle);
    path->setObjectName(QStringLiteral("projectPath"));
    auto* detail = line(text.detail, 11, false, true, Qt::ElideRight);
    labels->addWidget(title);
    labels->addWidget(path);
    labels->addWidget(detail);
    row->addLayout(labels, 1);
    auto* trailing = launcherLabel(QString::fromStdString(text.trailing), 11, false, true);
    trailing->setWordWrap(false);
    trailing->setObjectName(QStringLiteral("unavailable"));
    trailing->setVisible(!available);
    row->addWidget(trailing);
    // Qt draws a tool tip that looks like markup as rich text; escaping keeps a "<" in a path from
    // being read as a tag.
    cell->setToolTip(QString::fromStdString(text.toolTip).toHtmlEscaped());
    cell->setAccessibleName(QString::fromStdString(text.accessibilityLabel));
    // Clicks reach the table, so the row selects as any row does.
    cell->setAttribute(Qt::WA_TransparentForMouseEvents);
    return cell;
}

// A path that the search or the pinned filter hides has no row, and the selection then stays as it
// was.
void LauncherWindow::selectPath(const std::string& path) {
    if (const auto row = core::rowOfProject(entries_, path)) table_->selectRow(*row);
}

// Returns a copy, so the caller can hold it while refreshProjects() replaces entries_. With no
// selected row the result is empty.
std::optional<core::WorkspaceProject> LauncherWindow::selectedProject() const {
    if (table_ == nullptr || table_->selectionModel() == nullptr) return std::nullopt;
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    const auto* project = core::projectAtRow(entries_, rows.front().row());
    if (project == nullptr) return std::nullopt;
    return *project;
}

void LauncherWindow::sortChanged(int index) {
    const auto& sorts = core::allProjectSorts();
    if (index < 0 || static_cast<std::size_t>(index) >= sorts.size()) return;
    sort_ = sorts[static_cast<std::size_t>(index)];
    // With a probe present the order applies to this window but is not stored, so a probe's run
    // leaves the saved choice alone.
    if (!probe_ && services_.defaults != nullptr) {
        services_.defaults->setValue(core::kProjectSortKey, std::string(core::rawValue(sort_)));
        services_.defaults->synchronize();
    }
    refreshProjects();
}

void LauncherWindow::scanDates() {
    // One scan at a time: an earlier one is cancelled before its handle is replaced.
    stopScan();
    datesStatus_->setText(qt(core::kCheckingDatesText));
    if (refreshDatesButton_ != nullptr) refreshDatesButton_->setEnabled(false);
    scanRunning_ = true;
    // The callback may run after the window is gone; the QPointer then reads as null, where a
    // captured this would dangle.
    QPointer<LauncherWindow> self(this);
    // The whole library is scanned, not the filtered entries_, so a new search text or sort order
    // can use the results without another scan.
    scan_ = core::ProjectActivityReader::scan(
        library_.projects(), *services_.main, [self](core::ProjectActivityMap activity) {
            if (!self || !self->showingProjects_) return;
            // The flag and the activity are set before refreshProjects() below, because the row
            // texts are made from both.
            self->scanRunning_ = false;
            self->scan_.reset();
            self->projectActivity_ = std::move(activity);
            self->lastDateRefresh_ = core::WallClock::now();
            if (self->refreshDatesButton_ != nullptr) self->refreshDatesButton_->setEnabled(true);
            const auto status = core::datesStatus(self->projectActivity_);
            self->datesStatus_->setText(QString::fromStdString(status.text));
            self->datesStatus_->setToolTip(QString::fromStdString(status.toolTip).toHtmlEscaped());
            self->refreshProjects();
        });
}

// The time of the last finished scan is part of the decision, so coming back to the window need
// not start a new one.
void LauncherWindow::windowBecameKey(core::WallClock::time_point now) {
    if (core::shouldRefreshDates(showingProjects_, scanRunning_, now, lastDateRefresh_)) scanDates();
}

void LauncherWindow::changeEvent(QEvent* event) {
    // Qt sends this event when the window loses activation too; the isActiveWindow() test lets the
    // gain through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        windowBecameKey(core::WallClock::now());
    }
    QMainWindow::changeEvent(event);
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    // The window object lives on after closing, so the scan is cancelled and the sign-in told
    // here; nothing else would end them.
    stopScan();
    signIn_->windowClosed();
    // The window stays available for the next present(); the application, which watches it
    // hide, ends unless a workspace or another of its windows is still open.
    hide();
    // Ignoring the event keeps Qt from carrying out the close itself; the window is already hidden
    // by now.
    event->ignore();
}

void LauncherWindow::keyPressEvent(QKeyEvent* event) {
    // Escape that no control took (an empty search passes it on) closes the launcher, as its
    // close button does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !hasSheet()) {
        // close() runs closeEvent(), so the window is hidden rather than destroyed.
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Turns key presses in the search field into list commands: Down becomes moveDown, Return and
// Enter insertNewline, and Escape with text in the field cancel. Other keys stay as other.
// searchFieldCommand() then decides from the command, the number of rows and the selected row what
// is to happen.
bool LauncherWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        core::SearchCommand command = core::SearchCommand::other;
        if (key->key() == Qt::Key_Down) command = core::SearchCommand::moveDown;
        if (key->key() == Qt::Key_Escape) {
            // An empty search has nothing to clear: Escape closes the launcher, as elsewhere.
            if (search_->text().isEmpty() && !hasSheet()) {
                close();
                // Reported as handled, so the same Escape does not travel on to keyPressEvent()
                // and close the window a second time.
                return true;
            }
            command = core::SearchCommand::cancel;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            command = core::SearchCommand::insertNewline;
        }
        std::optional<int> selected;
        if (auto rows = table_->selectionModel()->selectedRows(); !rows.isEmpty()) {
            selected = rows.front().row();
        }
        // An input method's composition does not arrive as key presses, so it is never cut.
        const bool composing = false;
        const auto outcome = core::searchFieldCommand(command, composing, entries_.size(), selected);
        // A key that is not a list command goes on to the field, which types it as usual.
        if (!outcome.handled) return QMainWindow::eventFilter(watched, event);
        if (outcome.clearSearch) {
            search_->clear();
            refreshProjects();
        }
        // The row is selected before openSelected() runs, since that acts on the selection.
        if (outcome.select) table_->selectRow(*outcome.select);
        if (outcome.focusTable) table_->setFocus(Qt::OtherFocusReason);
        if (outcome.open) openSelected();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vaveviv::app
