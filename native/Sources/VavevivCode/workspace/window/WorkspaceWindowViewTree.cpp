// The workspace window's view tree: the sidebar, the centre column (header, transcript,
// inspector, approval strip, notice bar, receipt bar, composer and model row) and the context
// panel; every control forwards to the model. Then drawing the model's presentation.
#include <algorithm>
#include <filesystem>

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListView>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QAbstractTextDocumentLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "VavevivCode/approvals/ApprovalStrip.hpp"
#include "VavevivCode/conversations/ChatHeader.hpp"
#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCode/drafts/AttachmentTokenBarView.hpp"
#include "VavevivCode/drafts/ComposerPanel.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/navigation/NavigatorPanel.hpp"
#include "VavevivCode/transcript/TranscriptScrollView.hpp"
#include "VavevivCode/transcript/TurnReceiptBar.hpp"
#include "VavevivCode/transcript/TurnScrubberRailView.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCode/transcript/WorkspaceTranscriptModel.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/widgets/NamedControls.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCode/workspace/ModelRow.hpp"
#include "VavevivCode/workspace/NoticeBar.hpp"
#include "VavevivCode/workspace/PostureButton.hpp"
#include "VavevivCode/workspace/StatusLineView.hpp"
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/drafts/ComposerLayout.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"

namespace vaveviv::app {
namespace {

using Model = core::WorkspaceWindowModel;

// Assembles the window from fixed widgets and from panels a registry makes for named places, then
// redraws it from the model. build() runs once and creates the toolbar, sidebar, centre and
// context column in that order; the panels end up in panels_, where they are kept for the window's
// life or until other code removes them. Controls change the model and, where needed, call
// render(), which copies the model's decisions into the widgets. render() does nothing until the
// composer panel exists, so it may be called early.
QFrame* separator(QWidget* parent, QFrame::Shape shape) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// Calls depend on each other here: the registry must be filled before the sidebar and centre ask
// it for panels, and the transcript view exists only after buildCentre(). transcriptRows_ is not
// created here, so it has to exist before this runs.
void WorkspaceWindow::build() {
    buildToolbar();
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("workspaceContent"));
    auto* root = controlRow(0);
    content->setLayout(root);
    PanelRegistry registry;
    registerPanels(registry);
    root->addWidget(buildSidebar(registry));
    // The centre is the only column added with a stretch factor, so it takes the extra width while
    // the sidebar keeps its fixed 250 pixels and the separator its 1.
    root->addWidget(buildCentre(registry), 1);
    contextSeparator_ = separator(content, QFrame::VLine);
    contextSeparator_->setFixedWidth(1);
    root->addWidget(contextSeparator_);
    // The context column: the panels registered for it; the layout pass sizes and shows the
    // first.
    auto column = registry.make(PanelPlace::contextColumn, content);
    for (const auto& panel : column) root->addWidget(panel->widget());
    // With no panel registered an empty widget stands in, so contextPanel_ is never left null and
    // code that sizes or shows it needs no special case. With several, it points to the first.
    contextPanel_ = column.empty() ? new QWidget(content) : column.front()->widget();
    if (column.empty()) root->addWidget(contextPanel_);
    // Moving comes last because the lines above still read the widgets through column, whose
    // entries are emptied by the move.
    for (auto& panel : column) panels_.push_back(std::move(panel));
    setCentralWidget(content);

    // The view gets its rows before the reset update, so that the first table pass works on a view
    // already joined to its model.
    transcript_->setModel(transcriptRows_);
    updateJumpBar();
    updateTable({core::TableUpdate::Kind::reset, {}});
    model_->taskContext().updateWalkthrough();
    wirePostureAndReceipts();
}

// Stacks the tab row, the conversation list and the navigator in one column. The list and the
// navigator share the space below the tabs, and showNavigatorTab() decides which of them is
// visible.
QWidget* WorkspaceWindow::buildSidebar(const PanelRegistry& panels) {
    leftSidebar_ = new QWidget(this);
    leftSidebar_->setObjectName(QStringLiteral("leftSidebar"));
    leftSidebar_->setFixedWidth(250);
    leftSidebar_->setAutoFillBackground(true);
    auto palette = leftSidebar_->palette();
    // The background is painted from the Window role, so the AlternateBase colour is copied into
    // it; setAutoFillBackground above is what makes the widget paint it at all.
    palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
    leftSidebar_->setPalette(palette);
    auto* stack = new QVBoxLayout(leftSidebar_);
    stack->setContentsMargins(8, 14, 8, 14);
    stack->setSpacing(8);

    auto* tabsRow = controlRow(6);
    // The three tabs are one control to a screen reader, named for what it switches.
    auto* tabs = new QWidget(leftSidebar_);
    tabs->setObjectName(QStringLiteral("navigatorTabs"));
    tabs->setAccessibleName(QStringLiteral("Navigator: Chats, Files, or Changes"));
    auto* tabsLine = new QHBoxLayout(tabs);
    tabsLine->setContentsMargins(0, 0, 0, 0);
    tabsLine->setSpacing(6);
    tabsRow->addWidget(tabs, 1);
    navigatorTabs_ = new QButtonGroup(leftSidebar_);
    navigatorTabs_->setExclusive(true);
    int id = 0;
    for (const auto* title : {"Chats", "Files", "Changes"}) {
        auto* tab = new QToolButton(tabs);
        tab->setText(QString::fromUtf8(title));
        tab->setCheckable(true);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tab->setObjectName(QStringLiteral("navigatorTab%1").arg(id));
        // Ids follow the order of the titles: Chats 0, Files 1, Changes 2. showNavigatorTab() and
        // the jump bar rely on these numbers, so a new order here changes what they open.
        navigatorTabs_->addButton(tab, id++);
        tabsLine->addWidget(tab);
    }
    navigatorTabs_->button(0)->setChecked(true);
    // idClicked follows clicks and not setChecked, so showNavigatorTab() can check a button
    // without setting off another switch.
    connect(navigatorTabs_, &QButtonGroup::idClicked, this, [this](int tab) { switchNavigatorTab(tab); });
    sidebarMenuButton_ = new QToolButton(leftSidebar_);
    sidebarMenuButton_->setObjectName(QStringLiteral("sidebarMenuButton"));
    sidebarMenuButton_->setIcon(symbolImage(QStringLiteral("ellipsis.circle")));
    sidebarMenuButton_->setFixedWidth(28);
    sidebarMenuButton_->setToolTip(
        QStringLiteral("Open workspace options and all navigation features"));
    sidebarMenuButton_->setAccessibleName(QStringLiteral("Workspace sidebar menu"));
    tabsRow->addWidget(sidebarMenuButton_);
    stack->addLayout(tabsRow);

    // The Chats tab: the conversation list registered for it.
    auto lists = panels.make(PanelPlace::conversationList, leftSidebar_);
    for (const auto& panel : lists) stack->addWidget(panel->widget(), 1);
    for (auto& panel : lists) panels_.push_back(std::move(panel));
    // conversationSidebar_ may stay null, and render() checks for that. conversations_ gets an
    // empty widget instead, so showNavigatorTab() can show and hide it without a check.
    conversationSidebar_ = conversationList() != nullptr ? conversationList()->sidebar() : nullptr;
    conversations_ = conversationSidebar_;
    if (conversations_ == nullptr) {
        conversations_ = new QWidget(leftSidebar_);
        stack->addWidget(conversations_, 1);
    }
    // The other tabs: the navigator registered for them.
    placePanels(panels, PanelPlace::navigator, leftSidebar_, stack, 1);
    attachNavigator();
    return leftSidebar_;
}

// Adds the panels of one place to the layout in the order the registry returns them, then moves
// them into panels_. The widget is added first because panel is empty after the move. A place with
// no panels adds nothing.
void WorkspaceWindow::placePanels(const PanelRegistry& panels, PanelPlace place, QWidget* parent,
                                  QBoxLayout* layout, int stretch) {
    for (auto& panel : panels.make(place, parent)) {
        layout->addWidget(panel->widget(), stretch);
        panels_.push_back(std::move(panel));
    }
}

// Tab 0 shows the conversations and any other tab the navigator's sidebar, so Files and Changes
// share one widget: showNavigatorTab(1) and showNavigatorTab(2) differ here only in the button
// they check. An id without a button still sets the visibility.
void WorkspaceWindow::showNavigatorTab(int tab) {
    if (auto* button = navigatorTabs_->button(tab)) button->setChecked(true);
    conversations_->setVisible(tab == 0);
    navigator().sidebar->setVisible(tab != 0);
}

// The order of the calls is the order on screen, top to bottom. The work area, the preview and the
// inspector have stretch 1 and share the spare height among those that are visible; the bars and
// the composer have 0.
QWidget* WorkspaceWindow::buildCentre(const PanelRegistry& panels) {
    centre_ = new QWidget(this);
    centre_->setObjectName(QStringLiteral("centre"));
    auto* column = new QVBoxLayout(centre_);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(10);

    // Segmented "Conversation" / "Task context".
    surfaces_ = new QWidget(centre_);
    surfaces_->setObjectName(QStringLiteral("surfaces"));
    auto* surfaceRow = controlRow(0);
    surfaces_->setLayout(surfaceRow);
    surfaceGroup_ = new QButtonGroup(surfaces_);
    int id = 0;
    for (const auto* title : {"Conversation", "Task context"}) {
        auto* segment = new QToolButton(surfaces_);
        segment->setText(QString::fromUtf8(title));
        segment->setCheckable(true);
        surfaceGroup_->addButton(segment, id++);
        surfaceRow->addWidget(segment);
    }
    surfaceRow->addStretch(1);
    surfaceGroup_->button(0)->setChecked(true);
    // Segment 1 is the task context and anything else the conversation. render() follows because
    // the switch changes the model, and the widgets are drawn from there.
    connect(surfaceGroup_, &QButtonGroup::idClicked, this, [this](int segment) {
        model_->layout().switchSurface(segment == 1
                                           ? core::WindowLayoutModel::Surface::taskContext
                                           : core::WindowLayoutModel::Surface::conversation);
        render();
    });
    surfaces_->hide();
    column->addWidget(surfaces_);

    // Header: the panel registered for it, with its rule right below.
    placePanels(panels, PanelPlace::chatHeader, centre_, column, 0);
    if (auto* header = findPanel<ChatHeader>()) column->addWidget(header->separator());

    // Work: the transcript and the jump row.
    work_ = new QWidget(centre_);
    work_->setObjectName(QStringLiteral("work"));
    work_->setMinimumHeight(60);
    auto* workStack = new QVBoxLayout(work_);
    workStack->setContentsMargins(0, 0, 0, 0);
    workStack->setSpacing(0);
    auto* transcriptRow = controlRow(6);
    turnScrubber_ = new TurnScrubberRailView(work_);
    turnScrubber_->onSelectTurn = [this](std::int64_t row) { model_->layout().selectTurn(row); };
    transcript_ = new TranscriptScrollView(work_);
    transcript_->setObjectName(QStringLiteral("transcript"));
    transcript_->setAccessibleName(QStringLiteral("Agent conversation and tool activity"));
    transcript_->setSelectionMode(QAbstractItemView::NoSelection);
    transcript_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    transcript_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transcript_->setSpacing(0); // the cards keep their own margins
    // Adjust lays the rows out again when the view is resized. Uniform sizes stay off because the
    // view would otherwise take one row's size for all of them, and cards differ in height.
    transcript_->setResizeMode(QListView::Adjust);
    transcript_->setUniformItemSizes(false);
    transcript_->setMinimumWidth(270);
    // setItemDelegate does not take ownership, so the view is passed as parent and deletes the
    // delegate with itself.
    transcript_->setItemDelegate(new TranscriptRowDelegate(transcriptRows_, transcript_));
    transcript_->beforeResize = [this](bool atBottom, double x, double y) {
        model_->layout().anchorTranscriptBeforeResize(atBottom, x, y);
    };
    transcriptRow->addWidget(turnScrubber_);
    transcriptRow->addWidget(transcript_, 1);
    workStack->addLayout(transcriptRow, 1);
    auto* jumpRow = controlRow(8);
    jumpRow->addStretch(1);
    jumpButton_ = namedButton(QStringLiteral("Jump to Latest"), work_, "jumpButton");
    jumpButton_->hide();
    connect(jumpButton_, &QPushButton::clicked, this, [this] { jumpLatest(); });
    jumpRow->addWidget(jumpButton_);
    // The row takes its height only while the button shows: at the window's smallest size
    // those pixels keep the approval strip and the composer apart.
    jumpHolder_ = new QWidget(work_);
    jumpHolder_->setFixedHeight(28);
    jumpHolder_->setLayout(jumpRow);
    // The button was hidden on its own above, so showing the holder alone would give an empty
    // 28-pixel row; both have to be shown together.
    jumpHolder_->hide();
    workStack->addWidget(jumpHolder_);
    column->addWidget(work_, 1);

    centerPreview_ = buildCenterPreview();
    column->addWidget(centerPreview_, 1);

    // The inspector: the panel registered for it, which carries out the inspector's destinations.
    placePanels(panels, PanelPlace::inspector, centre_, column, 1);
    // Runs after the inspector panels are placed, so there is a panel to attach to.
    attachInspector();
    placePanels(panels, PanelPlace::approval, centre_, column, 0);
    placePanels(panels, PanelPlace::noticeBar, centre_, column, 0);
    receipts_ = new TurnReceiptBar(centre_);
    receiptBar_ = receipts_;
    column->addWidget(receiptBar_);
    placePanels(panels, PanelPlace::composer, centre_, column, 0);
    // The attachment bar belongs to the composer panel, so the model can be given it only once
    // that panel has been placed.
    model_->collaborators().attachmentBar = composerPane().attachments;
    placePanels(panels, PanelPlace::modelRow, centre_, column, 0);
    return centre_;
}

// Draws what the model holds at the time of the call, so callers change the model first. Panels
// looked up with findPanel may be absent and are skipped; the model row and composer are used
// directly and must exist by then.
void WorkspaceWindow::render() {
    if (findPanel<ComposerPanel>() == nullptr) return; // not built yet
    const auto& p = model_->presentation();
    // What the status pass decided, drawn as given by the panels that show it.
    const auto& decided = model_->status().statusPresentation();
    if (auto* bar = findPanel<NoticeBar>()) bar->show(p.notice, p.noticeVisible, decided.reconnect);
    if (conversationSidebar_ != nullptr)
        conversationSidebar_->setUnavailable(model_->conversationListUnavailable());
    showJumpButton(!p.jumpButtonHidden);
    modelRowPane().present(model_->modelRow().presentation(), decided.modelButtonEnabled);
    // The rail hides itself with fewer than two turns.
    const auto& turns = model_->transcript().turns();
    // The rail is given turns only when they differ from those it holds, so the frequent redraws
    // leave it untouched.
    if (turnScrubber_->turns() != turns) turnScrubber_->setTurns(turns);
    // After shutdown has begun, this pass no longer writes the status text in the toolbar or the
    // composer, so a text set for the shutdown is not overwritten. The Stop button and the rest
    // are still updated.
    if (!shutdownStarted_) {
        // Where the toolbar is short of room a long status ends in "…" rather than mid-word,
        // and the whole of it is in the tooltip.
        toolbarStatus_->setFullText(qt(decided.line.text));
        toolbarStatus_->setToolTip(plainToolTip(decided.line.text));
        composerPane().showStatus(decided.line);
    }
    showStop(*toolbarStop_, decided.line);
    composerPane().present(decided.composer);
    if (auto* header = findPanel<ChatHeader>()) header->present(decided.header);
    // The column can exist without a panel, so both are checked, in this order, before the button
    // is reached.
    if (auto* column = taskColumn(); column != nullptr && column->panel() != nullptr)
        column->panel()->openFileButton()->setEnabled(decided.openFileEnabled);
    if (auto* strip = findPanel<ApprovalStrip>()) strip->render();
    renderConversationSwitching();

    const bool taskContext =
        model_->layout().surface() == core::WindowLayoutModel::Surface::taskContext;
    // The checked segment follows the model, so a surface changed by something other than a click
    // shows here too. setChecked does not raise idClicked, so this cannot loop back into render().
    if (auto* segment = surfaceGroup_->button(taskContext ? 1 : 0)) segment->setChecked(true);
    renderContextPanel();
    // Comes after the header has been presented, since the jump bar takes the chat title from it.
    updateJumpBar();
}

// handleEscape() returning false means the model has used the key, so the event stops here; true
// passes it on to QMainWindow. It is asked only for a plain Escape: Shift+Escape fails the
// modifier test and goes straight to the base class.
void WorkspaceWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        !model_->layout().handleEscape()) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Adds no filtering of its own and returns the base class's answer, so watched objects still
// receive their events.
bool WorkspaceWindow::eventFilter(QObject* watched, QEvent* event) {
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vaveviv::app
