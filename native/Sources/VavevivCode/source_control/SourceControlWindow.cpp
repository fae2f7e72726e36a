/*
 * Builds the source control window and ties its widgets to a core model. User actions call model
 * methods, and the model answers through onChange with a bit mask of what changed, from which
 * render() redraws just those parts. The constructor's order matters: widgets first, then the
 * model's callbacks, one full render, and only then start(). Redrawing blocks the signals that
 * would otherwise look like the user's own choices. Closing disposes the model and runs onClose
 * once, and answers from sheets are dropped after that.
 */
#include "VavevivCode/source_control/SourceControlWindow.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/source_control/SourceControlGraphView.hpp"
#include "VavevivCode/source_control/SourceControlRemoteBar.hpp"
#include "VavevivCode/source_control/SourceControlStatusTable.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"

namespace vaveviv::app {
namespace {

using Changes = core::SourceControlWindowModel::Changes;

// Sets the weight along with the size: a call without a weight makes the font normal, even where
// it was bold before.
void setPointSize(QWidget* view, double size, QFont::Weight weight = QFont::Normal) {
    QFont font = view->font();
    font.setPointSizeF(size);
    font.setWeight(weight);
    view->setFont(font);
}

// Labels draw their text in the WindowText colour, so putting the placeholder colour in that role
// dims them without a style sheet.
void dimAsSecondary(QWidget* view) {
    auto palette = view->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    view->setPalette(palette);
}

// How much of a shortened name or status stays in view at the window's narrowest.
constexpr int kNameMinimumCharacters = 10;

// The plain format stops QLabel from guessing at rich text, so a file name or notice with tags in
// it is shown as its characters.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The banner's tinted background.
class TintedRow : public QWidget {
public:
    // alpha is the strength of the tint from 0 to 1; 0.08 lays on 8 percent of the highlight
    // colour.
    TintedRow(double alpha, QWidget* parent) : QWidget(parent), alpha_(alpha) {}

protected:
    // The fill covers the whole row and is painted before the children, so the text and buttons
    // lie on top of it.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(static_cast<float>(alpha_));
        painter.fillRect(rect(), fill);
        QWidget::paintEvent(event);
    }

private:
    double alpha_;
};

// Ctrl+Return (and Ctrl+Enter) in the commit field commits; every other key, plain Return
// included, stays with the field.
class CommitKeyFilter : public QObject {
public:
    // The parent should be the watched field, as in buildLeftPane(): the filter then lives exactly
    // as long as the field does.
    CommitKeyFilter(std::function<void()> commit, QObject* parent)
        : QObject(parent), commit_(std::move(commit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Qt tells the main Return key from the keypad's Enter, so both are tested. Only the
            // Ctrl bit is checked, so Ctrl+Shift+Return commits too.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & Qt::ControlModifier)) {
                commit_();
                // True ends the event here; the field does not see the key and cannot act on it as
                // well.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> commit_;
};

} // namespace

SourceControlWindow::SourceControlWindow(const QString& folder, core::SourceControlRequest request,
                                         core::SourceControlSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(core::SourceControlWindowModel::make(folder.toStdString(), std::move(request),
                                                  std::move(settings))) {
    // The result tells the model whether the link was opened; a refused address gives false
    // without reaching the desktop. StrictMode makes QUrl reject a malformed address instead of
    // repairing it.
    model_->openURL = [](const std::string& url) {
        // The model hands over only plain web addresses; checked again where the handler runs.
        if (!core::isSafeWebLink(url)) return false;
        return openWithDesktop(QUrl(qt(url), QUrl::StrictMode));
    };
    // Reports whether the program could be started, not how it ended: it runs detached and nobody
    // waits for it.
    model_->startProgram = [](const std::string& program,
                              const std::vector<std::string>& arguments) {
        // Started by the application's own runner: the terminal gets none of its descriptors.
        return core::spawnDetached({program, arguments, {}, core::processEnvironment()})
            .has_value();
    };
    // Needs model_ in place, because the widgets read the window title and the display name from
    // it and keep references to its bar and graph states.
    buildUI();
    // A window of its own, closed from the keyboard like any other.
    for (const auto& keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(keys, this);
        // Works wherever the focus is inside this window, the text fields included.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    // The pointer turns null when the window is destroyed, so a change reported late is ignored
    // rather than drawn into deleted widgets.
    QPointer<SourceControlWindow> self(this);
    model_->onChange = [self](std::uint32_t changes) {
        if (self) self->render(changes);
    };
    // The owner's callback is looked up at the time of the call, so it can be set after
    // construction or left empty.
    model_->onRepositoryChanged = [self] {
        if (self && self->onRepositoryChanged) self->onRepositoryChanged();
    };
    // All bits set: each branch of render() runs once, so no widget keeps its placeholder state
    // until the first change. It comes before start() so that the first reports find a complete
    // window.
    render(~0u);
    model_->start();
}

// Covers a window destroyed without having been closed. After a normal close this is a second
// call, so the model's dispose() has to put up with being repeated.
SourceControlWindow::~SourceControlWindow() { model_->dispose(); }

void SourceControlWindow::buildUI() {
    setWindowTitle(qt(model_->windowTitle()));
    setMinimumSize(760, 500);
    resize(980, 660);
    JourneyStyle::fitWindow(this, std::nullopt, 24, true);
    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    content->addWidget(buildToolbar());
    content->addWidget(buildInitBanner());
    remoteBanner_ = new SourceControlRemoteBar(model_->remoteBar(), this);
    // Collapsed and hidden until renderControls() applies the visibility and the height that the
    // model asks for.
    remoteBanner_->setFixedHeight(0);
    remoteBanner_->hide();
    content->addWidget(remoteBanner_);
    content->addWidget(separatorLine(this));

    splitView_ = new QSplitter(Qt::Horizontal, this);
    splitView_->setObjectName(QStringLiteral("splitView"));
    splitView_->setHandleWidth(1);
    splitView_->addWidget(buildLeftPane());
    rightSplit_ = new QSplitter(Qt::Vertical, splitView_);
    rightSplit_->setObjectName(QStringLiteral("rightSplit"));
    rightSplit_->setHandleWidth(1);
    rightSplit_->addWidget(buildDiffPane());
    graphView_ = new SourceControlGraphView(model_->graph(), rightSplit_);
    rightSplit_->addWidget(graphView_);
    splitView_->addWidget(rightSplit_);
    // Set after the panes are added; no pane can then be dragged down to nothing, and their
    // minimum sizes hold.
    splitView_->setChildrenCollapsible(false);
    rightSplit_->setChildrenCollapsible(false);
    // The split view alone has a stretch factor, so extra window height goes to it and not to the
    // fixed rows around it.
    content->addWidget(splitView_, 1);
    content->addWidget(separatorLine(this));

    auto* noticeRow = new QHBoxLayout;
    noticeRow->setContentsMargins(12, 5, 12, 6);
    noticeLabel_ = plainLabel(QString(), this);
    noticeLabel_->setObjectName(QStringLiteral("noticeLabel"));
    // A long notice must not push up the window's minimum width; the label takes the row's width
    // and no more.
    noticeLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setPointSize(noticeLabel_, 11);
    dimAsSecondary(noticeLabel_);
    noticeRow->addWidget(noticeLabel_, 1);
    auto* notice = new QWidget(this);
    notice->setLayout(noticeRow);
    notice->setFixedHeight(26);
    content->addWidget(notice);

    // The dividers go where they belong once the window has its size.
    QPointer<SourceControlWindow> self(this);
    // A zero timer runs after the pending layout work, when the splitters know their real size. At
    // a width of 980 the panes get 340 and 640; a height of 560 is split into 360 and 200. The
    // floor of 1 keeps the second size positive when the first takes up everything.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        const int width = self->splitView_->width();
        self->splitView_->setSizes({340, std::max(1, width - 340)});
        const int height = self->rightSplit_->height();
        self->rightSplit_->setSizes({360, std::max(1, height - 360)});
    });
}

QWidget* SourceControlWindow::buildToolbar() {
    auto* bar = new QWidget(this);
    bar->setFixedHeight(42);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 8);
    row->setSpacing(6);
    // A long name, the banner's refusal and the status end in "…", whole in their tooltips,
    // rather than being cut by the buttons beside them.
    repoLabel_ = new ElidedLabel(qt(model_->displayName()), Qt::ElideMiddle, bar);
    repoLabel_->setObjectName(QStringLiteral("repoLabel"));
    repoLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The name and its tooltip are read once here; renderControls() does not touch them later.
    repoLabel_->setToolTip(plainToolTip(model_->displayName()));
    setPointSize(repoLabel_, 13, QFont::DemiBold);
    // Never squeezed out of sight: at the window's narrowest a few characters and the "…".
    repoLabel_->setMinimumWidth(repoLabel_->fontMetrics().averageCharWidth() *
                                kNameMinimumCharacters);
    branchPopup_ = new QComboBox(bar);
    branchPopup_->setObjectName(QStringLiteral("branchPopup"));
    branchPopup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only when the user picks an entry, so renderBranches() can refill the list
    // without switching branches. It also fires when the current branch is picked again, so
    // switchBranch() receives that case too.
    connect(branchPopup_, &QComboBox::activated, this, [this](int index) {
        model_->switchBranch(branchPopup_->itemText(index).toStdString());
    });
    // Creates a button, stores it in the given member and names it. The lambda holds references to
    // locals and is used only within this method.
    const auto make = [&](QPushButton*& field, const char* name, const QString& title,
                          const QString& symbol, std::function<void()> action) {
        field = new JourneyButton(title, symbol, std::move(action), bar);
        field->setObjectName(QLatin1String(name));
    };
    make(newBranchBtn_, "newBranchBtn", QStringLiteral("New Branch…"), QStringLiteral("plus"),
         [this] { promptNewBranch(); });
    make(openGitHubBtn_, "openGitHubBtn", QStringLiteral("GitHub"),
         QStringLiteral("arrow.up.right.square"), [this] { model_->openGitHub(); });
    // Stays hidden until the model's controls say that there is something to open.
    openGitHubBtn_->hide();
    syncStatusLabel_ = new ElidedLabel(QString(), Qt::ElideRight, bar);
    syncStatusLabel_->setObjectName(QStringLiteral("syncStatusLabel"));
    syncStatusLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setPointSize(syncStatusLabel_, 11);
    // Ten average characters: with an average width of 7 pixels the label does not shrink below
    // 70.
    syncStatusLabel_->setMinimumWidth(syncStatusLabel_->fontMetrics().averageCharWidth() *
                                      kNameMinimumCharacters);
    dimAsSecondary(syncStatusLabel_);
    make(fetchBtn_, "fetchBtn", QStringLiteral("Fetch"), QStringLiteral("arrow.down.to.line"),
         [this] { model_->fetch(); });
    make(pullBtn_, "pullBtn", QStringLiteral("Pull"), QStringLiteral("arrow.down.circle"),
         [this] { model_->pull(); });
    make(pushBtn_, "pushBtn", QStringLiteral("Push"), QStringLiteral("arrow.up.circle"),
         [this] { model_->push(); });
    make(syncBtn_, "syncBtn", QStringLiteral("Sync"), QStringLiteral("arrow.triangle.2.circlepath"),
         [this] { model_->sync(); });
    make(stashBtn_, "stashBtn", QStringLiteral("Stash"), QStringLiteral("tray.and.arrow.down"),
         [this] { model_->stash(); });
    make(popStashBtn_, "popStashBtn", QStringLiteral("Pop Stash"),
         QStringLiteral("tray.and.arrow.up"), [this] { model_->popStash(); });
    make(refreshBtn_, "refreshBtn", QString(), QStringLiteral("arrow.clockwise"),
         [this] { model_->refreshAll(); });
    // This button has no title, so the tooltip and the accessible name are the only words that say
    // what it does.
    refreshBtn_->setToolTip(QStringLiteral("Refresh"));
    refreshBtn_->setAccessibleName(QStringLiteral("Refresh"));
    // Without a symbol image the button would be blank, hence the glyph.
    if (refreshBtn_->icon().isNull()) refreshBtn_->setText(QStringLiteral("⟳"));
    row->addWidget(repoLabel_);
    row->addWidget(branchPopup_);
    row->addWidget(newBranchBtn_);
    row->addWidget(openGitHubBtn_);
    // The status takes the spare width, which pushes the action buttons after it to the right end.
    row->addWidget(syncStatusLabel_, 1);
    for (auto* button :
         {fetchBtn_, pullBtn_, pushBtn_, syncBtn_, stashBtn_, popStashBtn_, refreshBtn_}) {
        row->addWidget(button);
    }
    return bar;
}

// Builds the banner collapsed. Its texts here are starting values; renderControls() replaces the
// label, both button titles, the visibility and the height from the model.
QWidget* SourceControlWindow::buildInitBanner() {
    auto* banner = new TintedRow(0.08, this);
    banner->setObjectName(QStringLiteral("initBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* label = new ElidedLabel(QStringLiteral("This workspace is not a Git repository yet."),
                                  Qt::ElideRight, banner);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setPointSize(label, 12);
    dimAsSecondary(label);
    label->setObjectName(QStringLiteral("initBannerLabel"));
    initBannerLabel_ = label;
    initBtn_ = new JourneyButton(
        QStringLiteral("Initialize Git Repository"), QStringLiteral("arrow.triangle.branch"),
        [this] { model_->initializeRepository(); }, banner);
    initBtn_->setObjectName(QStringLiteral("initBtn"));
    JourneyStyle::accent(initBtn_);
    // Beside the acceptance while git is held: the previous setup put back.
    putBackBtn_ = new JourneyButton(
        qt(core::kPutBackPreviousSetupTitle), QStringLiteral("arrow.uturn.backward"),
        [this] { model_->putBackSetup(); }, banner);
    putBackBtn_->setObjectName(QStringLiteral("putBackSetupBtn"));
    putBackBtn_->hide();
    // Equal stretches at both ends keep the label and the buttons in the middle.
    row->addStretch(1);
    row->addWidget(label);
    row->addWidget(putBackBtn_);
    row->addWidget(initBtn_);
    row->addStretch(1);
    // Hiding alone is not the whole of it: renderControls() sets the height as well as the
    // visibility, so both start from the closed state.
    banner->setFixedHeight(0);
    banner->hide();
    initBanner_ = banner;
    return banner;
}

QWidget* SourceControlWindow::buildLeftPane() {
    auto* pane = new QWidget(this);
    pane->setMinimumWidth(290);
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(12, 10, 12, 10);
    stack->setSpacing(8);

    auto* commitRow = new QHBoxLayout;
    commitRow->setSpacing(6);
    commitField_ = new QLineEdit(pane);
    commitField_->setObjectName(QStringLiteral("commitField"));
    commitField_->setPlaceholderText(QStringLiteral("Commit message (Ctrl+↩ to commit)"));
    setPointSize(commitField_, 12);
    // Keeps the model's text in step with each keystroke, so a commit or a generated message works
    // from what is on screen. setText() in render() does not fire textEdited, so the text does not
    // come back as an edit.
    connect(commitField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->commitText = text.toStdString(); });
    // Ctrl+Return commits; plain Return stays with the field.
    commitField_->installEventFilter(
        new CommitKeyFilter([this] { model_->commit(false, false); }, commitField_));
    generateBtn_ = new JourneyButton(
        QStringLiteral("Generate"), QStringLiteral("sparkles"),
        [this] { model_->generateCommitMessage(); }, pane);
    generateBtn_->setObjectName(QStringLiteral("generateBtn"));
    commitRow->addWidget(commitField_, 1);
    commitRow->addWidget(generateBtn_);
    stack->addLayout(commitRow);

    // The same helper as in the toolbar, but with this pane as the buttons' parent.
    const auto make = [&](QPushButton*& field, const char* name, const QString& title,
                          const QString& symbol, std::function<void()> action) {
        field = new JourneyButton(title, symbol, std::move(action), pane);
        field->setObjectName(QLatin1String(name));
    };
    auto* commitButtons = new QHBoxLayout;
    commitButtons->setSpacing(6);
    // The first argument of commit() asks for a push afterwards and the second for an amend: this
    // button passes neither, "Commit & Push" the first, and "Amend" the second.
    make(commitBtn_, "commitBtn", QStringLiteral("Commit"), QStringLiteral("checkmark"),
         [this] { model_->commit(false, false); });
    JourneyStyle::accent(commitBtn_);
    // A button title reads "&" as a mnemonic marker, so it is doubled here; the accessible name
    // below is not a title and takes a single one.
    make(commitPushBtn_, "commitPushBtn", QStringLiteral("Commit && Push"),
         QStringLiteral("arrow.up.circle.fill"), [this] { model_->commit(true, false); });
    commitPushBtn_->setAccessibleName(QStringLiteral("Commit & Push"));
    make(amendBtn_, "amendBtn", QStringLiteral("Amend"), QStringLiteral("pencil"),
         [this] { model_->commit(false, true); });
    for (auto* button : {commitBtn_, commitPushBtn_, amendBtn_}) commitButtons->addWidget(button);
    commitButtons->addStretch(1);
    stack->addLayout(commitButtons);

    auto* stageButtons = new QHBoxLayout;
    stageButtons->setSpacing(6);
    make(stageAllBtn_, "stageAllBtn", QStringLiteral("Stage All"), QStringLiteral("plus"),
         [this] { model_->stageAll(); });
    make(unstageAllBtn_, "unstageAllBtn", QStringLiteral("Unstage All"), QStringLiteral("minus"),
         [this] { model_->unstageAll(); });
    stageButtons->addWidget(stageAllBtn_);
    stageButtons->addWidget(unstageAllBtn_);
    stageButtons->addStretch(1);
    stack->addLayout(stageButtons);

    auto* table = new KeyboardListView(pane);
    table->setObjectName(QStringLiteral("table"));
    // Both objects read the window model by reference and belong to the table. The table does not
    // take ownership of a delegate it is given, so the parent is what frees it.
    statusModel_ = new SourceControlStatusModel(*model_, table);
    delegate_ = new SourceControlStatusDelegate(*model_, table);
    table->setModel(statusModel_);
    table->setItemDelegate(delegate_);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    // The single column fills the table's width. With the horizontal scroll bar off, the delegate
    // shortens long titles instead.
    table->horizontalHeader()->setStretchLastSection(true);
    // Rows get their height from the default section size and are not measured one by one, which
    // matters with thousands of paths.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(SourceControlStatusDelegate::kRowHeight);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setFrameShape(QFrame::NoFrame);
    table->viewport()->setAutoFillBackground(false);
    // Has to follow setModel(), which creates the selection model used here. When the current row
    // goes away the index is invalid and its row is -1, so selectRow() can receive -1.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { model_->selectRow(current.row()); });
    // The delegate only reports which button of which row was clicked; rowButtonClicked() looks up
    // the item and decides.
    delegate_->onButton = [this](core::ChangeRowButton::Kind kind, int row) {
        rowButtonClicked(kind, row);
    };
    table_ = table;
    stack->addWidget(table, 1);
    // In place of the list while it has no row.
    emptyListLabel_ = plainLabel(QString(), pane);
    emptyListLabel_->setObjectName(QStringLiteral("emptyListLabel"));
    emptyListLabel_->setAlignment(Qt::AlignCenter);
    emptyListLabel_->setWordWrap(true);
    emptyListLabel_->setForegroundRole(QPalette::PlaceholderText);
    emptyListLabel_->hide();
    // The same stretch as the table, so when render() swaps the two the rest of the pane stays
    // where it is.
    stack->addWidget(emptyListLabel_, 1);
    return pane;
}

QWidget* SourceControlWindow::buildDiffPane() {
    auto* pane = new QWidget(this);
    pane->setMinimumHeight(180);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(12, 8, 12, 0);
    layout->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    diffTitleLabel_ = plainLabel(QString(), pane);
    diffTitleLabel_->setObjectName(QStringLiteral("diffTitleLabel"));
    diffTitleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setPointSize(diffTitleLabel_, 12, QFont::DemiBold);
    diffMode_ = new QTabBar(pane);
    diffMode_->setObjectName(QStringLiteral("diffMode"));
    // The tab positions are what the model works with: 0 is the working tree and 1 is staged.
    // Moving a tab changes what diffScopeChanged() and diffMode() mean.
    diffMode_->addTab(QStringLiteral("Working Tree"));
    diffMode_->addTab(QStringLiteral("Staged"));
    diffMode_->setDrawBase(false);
    // Connected after both tabs exist, since adding the first one moves the index from -1 to 0 and
    // would be reported as a choice.
    connect(diffMode_, &QTabBar::currentChanged, this,
            [this](int index) { model_->diffScopeChanged(index); });
    header->addWidget(diffTitleLabel_, 1);
    header->addWidget(diffMode_);
    layout->addLayout(header);
    diffView_ = new QTextEdit(pane);
    diffView_->setObjectName(QStringLiteral("diffView"));
    diffView_->setReadOnly(true);
    diffView_->setAcceptRichText(false);
    // The document is refilled whole on each change of the diff, and there is no use in keeping an
    // undo history of that.
    diffView_->setUndoRedoEnabled(false);
    diffView_->setFrameShape(QFrame::NoFrame);
    diffView_->setLineWrapMode(QTextEdit::WidgetWidth);
    diffView_->document()->setDocumentMargin(8);
    layout->addWidget(diffView_, 1);
    return pane;
}

// Redraws the parts named in the mask, reading their values from the model. The bits are
// independent, so one call can carry several changes; a part whose bit is missing keeps what it
// shows.
void SourceControlWindow::render(std::uint32_t changes) {
    if (changes & (Changes::items | Changes::selection)) {
        // Redrawing rows and the kept selection is not the user choosing a row.
        auto* selection = table_->selectionModel();
        // Without the blocker, the reset and the restored selection would call selectRow() as if
        // the user had clicked. It lasts to the end of this block.
        const QSignalBlocker blocker(selection);
        if (changes & Changes::items) {
            renderItems();
            const auto empty = qt(model_->emptyListText());
            emptyListLabel_->setText(empty);
            // The label and the table are never shown together: a text for the empty list hides
            // the table, and an empty text brings it back.
            emptyListLabel_->setVisible(!empty.isEmpty());
            table_->setVisible(empty.isEmpty());
        }
        const int row = model_->selectedRow();
        // The selected row may lie outside the new list: after a refresh from five rows to three,
        // row 4 clears the selection, as does -1.
        if (row >= 0 && row < statusModel_->rowCount({})) {
            const auto index = statusModel_->index(row);
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
        } else {
            selection->clear();
        }
        // The table learns of selection changes through the signals blocked above, so it has to be
        // told to repaint.
        table_->viewport()->update();
    }
    if (changes & Changes::controls) renderControls();
    if (changes & Changes::diffTitle) {
        diffTitleLabel_->setText(qt(model_->diffTitle()));
        diffTitleLabel_->setToolTip(Qt::convertFromPlainText(qt(model_->diffTitle())));
        // Setting the tab from the model must not come back through diffScopeChanged().
        const QSignalBlocker blocker(diffMode_);
        diffMode_->setCurrentIndex(model_->diffMode());
        diffMode_->setVisible(model_->diffScopeShown());
    }
    if (changes & Changes::diff) renderDiff();
    if (changes & Changes::notice) noticeLabel_->setText(qt(model_->notice()));
    if (changes & Changes::branches) renderBranches();
    if (changes & Changes::graph) graphView_->reload();
    if (changes & Changes::remoteBar) remoteBanner_->reload();
    if (changes & Changes::commitField) {
        const auto text = qt(model_->commitText);
        // Left alone when equal: setText() would send the cursor to the end and drop the undo
        // history while the user is typing.
        if (commitField_->text() != text) commitField_->setText(text);
    }
}

// The reset also clears the current row; render() puts it back right afterwards, so this is not to
// be called on its own.
void SourceControlWindow::renderItems() { statusModel_->reset(); }

// Copies the model's controls into the widgets. The decisions about what is allowed or shown are
// made in the model; a new rule belongs there, and a new button needs a line here.
void SourceControlWindow::renderControls() {
    const auto& c = model_->controls();
    initBanner_->setVisible(c.initBannerShown);
    // The height goes together with the visibility because buildInitBanner() fixed it at 0; shown
    // without a new height, the banner would stay invisible.
    initBanner_->setFixedHeight(c.initBannerHeight);
    initBannerLabel_->setFullText(qt(c.initBannerText));
    initBannerLabel_->setToolTip(plainToolTip(c.initBannerText));
    initBtn_->setText(qt(c.initButtonTitle));
    // The title changes at run time, so the accessible name is set with it; otherwise a screen
    // reader could go on reading the old one.
    initBtn_->setAccessibleName(qt(c.initButtonTitle));
    putBackBtn_->setVisible(c.putBackShown);
    putBackBtn_->setText(qt(c.putBackTitle));
    putBackBtn_->setAccessibleName(qt(c.putBackTitle));
    remoteBanner_->setVisible(c.remoteBannerShown);
    remoteBanner_->setFixedHeight(c.remoteBannerHeight);
    branchPopup_->setEnabled(c.branchPopup);
    newBranchBtn_->setEnabled(c.newBranch);
    popStashBtn_->setEnabled(c.popStash);
    amendBtn_->setEnabled(c.amend);
    fetchBtn_->setEnabled(c.fetch);
    pullBtn_->setEnabled(c.pull);
    pushBtn_->setEnabled(c.push);
    syncBtn_->setEnabled(c.sync);
    stashBtn_->setEnabled(c.stash);
    generateBtn_->setEnabled(c.generate);
    stageAllBtn_->setEnabled(c.stageAll);
    commitBtn_->setEnabled(c.commit);
    commitPushBtn_->setEnabled(c.commitPush);
    unstageAllBtn_->setEnabled(c.unstageAll);
    // Refresh and initialize take no flag from the controls and stay enabled.
    refreshBtn_->setEnabled(true);
    initBtn_->setEnabled(true);
    pushBtn_->setText(qt(c.pushTitle));
    pullBtn_->setText(qt(c.pullTitle));
    syncStatusLabel_->setFullText(qt(c.syncStatus));
    syncStatusLabel_->setToolTip(plainToolTip(c.syncStatus));
    // A repository's name is shown as its characters, never as a mnemonic marker.
    openGitHubBtn_->setText(qt(c.gitHubTitle).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The accessible name gets the characters as they are, without the doubled "&" of the title.
    openGitHubBtn_->setAccessibleName(qt(c.gitHubTitle));
    openGitHubBtn_->setToolTip(
        c.gitHubToolTip.empty() ? QString() : Qt::convertFromPlainText(qt(c.gitHubToolTip)));
    openGitHubBtn_->setVisible(c.gitHubShown);
}

void SourceControlWindow::renderDiff() {
    // Replaces the whole text. The colours are chosen from the view's palette at this moment and
    // become part of the document, which is why changeEvent() has to call this again for a new
    // palette.
    StyledTextFormats::fill(*diffView_->document(), model_->diffText(),
                            StyledTextFormats::appearanceOf(diffView_->palette()));
}

void SourceControlWindow::renderBranches() {
    // Clearing and refilling moves the current index several times; listeners are spared these
    // steps.
    const QSignalBlocker blocker(branchPopup_);
    branchPopup_->clear();
    for (const auto& name : model_->branchNames()) branchPopup_->addItem(qt(name));
    // Comes after the items, since an index can only be chosen once its entry exists. With -1 the
    // popup shows no branch as current.
    branchPopup_->setCurrentIndex(model_->selectedBranch());
}

// Stage and unstage run at once because they can be reversed with the opposite button; discard
// goes through a question first.
void SourceControlWindow::rowButtonClicked(core::ChangeRowButton::Kind kind, int row) {
    const auto& items = model_->items();
    // The row number comes from an earlier drawing of the list, so it is checked against the items
    // as they are now.
    if (row < 0 || static_cast<std::size_t>(row) >= items.size()) return;
    // A copy taken now: a refresh may move the rows before a sheet is answered.
    const core::ChangeItem item = items[static_cast<std::size_t>(row)];
    switch (kind) {
    case core::ChangeRowButton::Kind::stage: model_->stageRow(item); break;
    case core::ChangeRowButton::Kind::unstage: model_->unstageRow(item); break;
    case core::ChangeRowButton::Kind::discard: confirmDiscard(item); break;
    }
}

// Asks before discarding. The answers are numbered in the order of the button list, 0 for Cancel
// and 1 for Discard, so reordering the buttons means changing the test as well.
void SourceControlWindow::confirmDiscard(const core::ChangeItem& item) {
    QPointer<SourceControlWindow> self(this);
    AlertDialog::show(this, qt(core::SourceControlWindowModel::discardMessage(item)),
                      qt(core::SourceControlWindowModel::discardInformativeText(item)),
                      {QStringLiteral("Cancel"), QStringLiteral("Discard")},
                      [self, item](int choice) {
                          // The answer arrives later, when the window may be gone or closed and
                          // its model disposed. The lambda holds its own copy of the item, because
                          // the referenced one ends with the caller.
                          if (self && !self->closed_ && choice == 1) self->model_->discard(item);
                      });
}

void SourceControlWindow::promptNewBranch() {
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("newBranchSheet"));
    // The sheet frees itself, together with its field and buttons, once it is answered or closed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Create New Branch"));
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(plainLabel(QStringLiteral("Create New Branch"), sheet));
    auto* field = new QLineEdit(sheet);
    field->setPlaceholderText(QStringLiteral("feature/my-branch"));
    field->setFixedSize(240, 24);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(sheet);
    auto* create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Makes Return in the name field press Create.
    create->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    QPointer<SourceControlWindow> self(this);
    // Runs only for Create; Cancel ends in rejected. The deletion on close is deferred to the
    // event loop, so the field can still be read here. The sheet is a child of the window, yet
    // closing the window only hides it, hence the test of closed_.
    connect(sheet, &QDialog::accepted, sheet, [self, field] {
        if (self && !self->closed_) self->model_->createBranch(field->text().toStdString());
    });
    // open() shows the sheet over this window and returns at once, so the outcome arrives through
    // the signal above and not as a return value.
    sheet->open();
    field->setFocus(Qt::OtherFocusReason);
}

// Also serves for a window that is already open: show() then changes nothing, raise() puts it
// above the others and activateWindow() asks for the keyboard focus. The model is told last, when
// the window is up.
void SourceControlWindow::present() {
    show();
    raise();
    activateWindow();
    model_->present();
}

void SourceControlWindow::dispose() { model_->dispose(); }

void SourceControlWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A hidden window can receive another close event; the flag keeps the disposal and the owner's
    // callback to a single run.
    if (closed_) return;
    // Set before anything else is torn down, so code reached from dispose() or the callback
    // already sees the window as closed.
    closed_ = true;
    dispose();
    // The callback is moved into a local and the member emptied before the call, so it can clear
    // or replace onClose without destroying the function that is running. No member is read after
    // it.
    auto callback = std::move(onClose);
    onClose = nullptr;
    if (callback) callback();
}

void SourceControlWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The other widgets take their colours from the palette when they paint; the diff has them
    // stored in its text and must be filled again. A closed window is skipped because its model is
    // disposed.
    if (event->type() == QEvent::PaletteChange && !closed_) renderDiff();
}

} // namespace vaveviv::app
