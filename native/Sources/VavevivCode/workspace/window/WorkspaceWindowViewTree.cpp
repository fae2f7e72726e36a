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

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCode/drafts/AttachmentTokenBarView.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/transcript/TranscriptScrollView.hpp"
#include "VavevivCode/transcript/TurnScrubberRailView.hpp"
#include "VavevivCode/workspace/PostureButton.hpp"
#include "VavevivCode/transcript/TurnReceiptBar.hpp"
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"
#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/transcript/WorkspaceTranscriptModel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/drafts/ComposerLayout.hpp"

namespace vaveviv::app {
namespace {

using Model = core::WorkspaceWindowModel;

// A button shows "&" as a mnemonic marker; outside text is shown as written.
QString buttonTitle(const std::string& text) {
    return qt(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString plainTooltip(const std::string& text) {
    return text.empty() ? QString() : Qt::convertFromPlainText(qt(text));
}

QLabel* plainLabel(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

QPushButton* pushButton(const QString& title, QWidget* parent, const char* name,
                        const QString& tooltip = {}) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromUtf8(name));
    if (!tooltip.isEmpty()) button->setToolTip(tooltip);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* symbolButton(const QString& symbol, const QString& description, QWidget* parent,
                          const char* name) {
    auto* button = pushButton(QString(), parent, name, description);
    button->setIcon(symbolImage(symbol));
    button->setAccessibleName(description);
    if (button->icon().isNull()) button->setText(description.left(1));
    return button;
}

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QFrame* separator(QWidget* parent, QFrame::Shape shape) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

void WorkspaceWindow::build() {
    buildToolbar();
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("workspaceContent"));
    auto* root = row(0);
    content->setLayout(root);
    PanelRegistry registry;
    registerPanels(registry);
    root->addWidget(buildSidebar(registry));
    root->addWidget(buildCentre(), 1);
    contextSeparator_ = separator(content, QFrame::VLine);
    contextSeparator_->setFixedWidth(1);
    root->addWidget(contextSeparator_);
    // The context column: the panels registered for it; the layout pass sizes and shows the
    // first.
    auto column = registry.make(PanelPlace::contextColumn, content);
    for (const auto& panel : column) root->addWidget(panel->widget());
    contextPanel_ = column.empty() ? new QWidget(content) : column.front()->widget();
    if (column.empty()) root->addWidget(contextPanel_);
    for (auto& panel : column) panels_.push_back(std::move(panel));
    setCentralWidget(content);

    transcript_->setModel(transcriptRows_);
    updateJumpBar();
    updateTable({core::TableUpdate::Kind::reset, {}});
    model_->taskContext().updateWalkthrough();
    wirePostureAndReceipts();
}

QWidget* WorkspaceWindow::buildSidebar(const PanelRegistry& panels) {
    leftSidebar_ = new QWidget(this);
    leftSidebar_->setObjectName(QStringLiteral("leftSidebar"));
    leftSidebar_->setFixedWidth(250);
    leftSidebar_->setAutoFillBackground(true);
    auto palette = leftSidebar_->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
    leftSidebar_->setPalette(palette);
    auto* stack = new QVBoxLayout(leftSidebar_);
    stack->setContentsMargins(8, 14, 8, 14);
    stack->setSpacing(8);

    auto* tabsRow = row(6);
    navigatorTabs_ = new QButtonGroup(leftSidebar_);
    navigatorTabs_->setExclusive(true);
    int id = 0;
    for (const auto* title : {"Chats", "Files", "Changes"}) {
        auto* tab = new QToolButton(leftSidebar_);
        tab->setText(QString::fromUtf8(title));
        tab->setCheckable(true);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tab->setObjectName(QStringLiteral("navigatorTab%1").arg(id));
        navigatorTabs_->addButton(tab, id++);
        tabsRow->addWidget(tab);
    }
    navigatorTabs_->button(0)->setChecked(true);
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
    conversationSidebar_ = conversationList() != nullptr ? conversationList()->sidebar() : nullptr;
    conversations_ = conversationSidebar_;
    if (conversations_ == nullptr) {
        conversations_ = new QWidget(leftSidebar_);
        stack->addWidget(conversations_, 1);
    }
    navigation_ = makeNavigationSidebar(leftSidebar_);
    navigation_->hide();
    stack->addWidget(navigation_, 1);
    return leftSidebar_;
}

void WorkspaceWindow::switchNavigatorTab(int tab) {
    if (auto* button = navigatorTabs_->button(tab)) button->setChecked(true);
    conversations_->setVisible(tab == 0);
    navigation_->setVisible(tab != 0);
}

QWidget* WorkspaceWindow::buildCentre() {
    centre_ = new QWidget(this);
    centre_->setObjectName(QStringLiteral("centre"));
    auto* column = new QVBoxLayout(centre_);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(10);

    // Segmented "Conversation" / "Task context".
    surfaces_ = new QWidget(centre_);
    surfaces_->setObjectName(QStringLiteral("surfaces"));
    auto* surfaceRow = row(0);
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
    connect(surfaceGroup_, &QButtonGroup::idClicked, this, [this](int segment) {
        model_->layout().switchSurface(segment == 1
                                           ? core::WindowLayoutModel::Surface::taskContext
                                           : core::WindowLayoutModel::Surface::conversation);
        render();
    });
    surfaces_->hide();
    column->addWidget(surfaces_);

    // Header.
    header_ = new QWidget(centre_);
    auto* headerStack = new QVBoxLayout(header_);
    headerStack->setContentsMargins(0, 0, 0, 0);
    headerStack->setSpacing(5);
    auto* titleRow = row(8);
    chatTitle_ = plainLabel(QStringLiteral("New conversation"), header_, "chatTitle");
    QFont titleFont = chatTitle_->font();
    titleFont.setPixelSize(21);
    titleFont.setWeight(QFont::DemiBold);
    chatTitle_->setFont(titleFont);
    chatTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    checkpointsButton_ = pushButton(QStringLiteral("Checkpoints"), header_, "checkpointsButton",
                                    QStringLiteral("Restore project files before or after a message"));
    checkpointsButton_->setIcon(symbolImage(QStringLiteral("clock.arrow.circlepath")));
    connect(checkpointsButton_, &QPushButton::clicked, this,
            [this] { model_->checkpointRestore().showCheckpoints(); });
    titleRow->addWidget(chatTitle_, 1);
    titleRow->addWidget(checkpointsButton_);
    headerStack->addLayout(titleRow);
    chatState_ = plainLabel(QStringLiteral("Tell ZIVI what you want to build."), header_, "chatState");
    chatState_->setForegroundRole(QPalette::PlaceholderText);
    chatState_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerStack->addWidget(chatState_);
    column->addWidget(header_);
    headerSeparator_ = separator(centre_, QFrame::HLine);
    column->addWidget(headerSeparator_);

    // Work: the transcript and the jump row.
    work_ = new QWidget(centre_);
    work_->setObjectName(QStringLiteral("work"));
    work_->setMinimumHeight(60);
    auto* workStack = new QVBoxLayout(work_);
    workStack->setContentsMargins(0, 0, 0, 0);
    workStack->setSpacing(0);
    auto* transcriptRow = row(6);
    turnScrubber_ = new TurnScrubberRailView(work_);
    turnScrubber_->onSelectTurn = [this](std::int64_t row) { model_->layout().selectTurn(row); };
    transcript_ = new TranscriptScrollView(work_);
    transcript_->setObjectName(QStringLiteral("transcript"));
    transcript_->setAccessibleName(QStringLiteral("Agent conversation and tool activity"));
    transcript_->setSelectionMode(QAbstractItemView::NoSelection);
    transcript_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    transcript_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transcript_->setSpacing(0); // the cards keep their own margins
    transcript_->setResizeMode(QListView::Adjust);
    transcript_->setUniformItemSizes(false);
    transcript_->setMinimumWidth(270);
    transcript_->setItemDelegate(new TranscriptRowDelegate(transcriptRows_, transcript_));
    transcript_->beforeResize = [this](bool atBottom, double x, double y) {
        model_->layout().anchorTranscriptBeforeResize(atBottom, x, y);
    };
    transcriptRow->addWidget(turnScrubber_);
    transcriptRow->addWidget(transcript_, 1);
    workStack->addLayout(transcriptRow, 1);
    auto* jumpRow = row(8);
    jumpRow->addStretch(1);
    jumpButton_ = pushButton(QStringLiteral("Jump to Latest"), work_, "jumpButton");
    jumpButton_->hide();
    connect(jumpButton_, &QPushButton::clicked, this, [this] { jumpLatest(); });
    jumpRow->addWidget(jumpButton_);
    auto* jumpHolder = new QWidget(work_);
    jumpHolder->setFixedHeight(28);
    jumpHolder->setLayout(jumpRow);
    workStack->addWidget(jumpHolder);
    column->addWidget(work_, 1);

    centerPreview_ = buildCenterPreview();
    column->addWidget(centerPreview_, 1);

    column->addWidget(buildInspector(), 1);
    column->addWidget(buildApproval());
    column->addWidget(buildNoticeBar());
    receipts_ = new TurnReceiptBar(centre_);
    receiptBar_ = receipts_;
    column->addWidget(receiptBar_);
    column->addWidget(buildComposer());
    column->addWidget(buildModelRow());
    return centre_;
}

QWidget* WorkspaceWindow::buildInspector() {
    inspector_ = new QWidget(centre_);
    inspector_->setObjectName(QStringLiteral("inspector"));
    auto* stack = new QVBoxLayout(inspector_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);

    auto* headerRow = row(3);
    backToChatButton_ = pushButton(QStringLiteral("← Chat"), inspector_, "backToChatButton",
                                   QStringLiteral("Return to Conversation (Esc)"));
    connect(backToChatButton_, &QPushButton::clicked, this, [this] { closeCenterEditor(); });
    inspectionBack_ = symbolButton(QStringLiteral("chevron.left"), QStringLiteral("Back (Ctrl+[)"),
                                   inspector_, "inspectionBack");
    inspectionForward_ = symbolButton(QStringLiteral("chevron.right"),
                                      QStringLiteral("Forward (Ctrl+])"), inspector_,
                                      "inspectionForward");
    inspectionBack_->setEnabled(false);
    inspectionForward_->setEnabled(false);
    connect(inspectionBack_, &QPushButton::clicked, this, [this] { inspectBack(); });
    connect(inspectionForward_, &QPushButton::clicked, this, [this] { inspectForward(); });
    inspectorTitle_ = plainLabel(QStringLiteral("Inspect"), inspector_, "inspectorTitle");
    QFont titleFont = inspectorTitle_->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    inspectorTitle_->setFont(titleFont);
    inspectorTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    highlightChangesButton_ = pushButton(QStringLiteral("Recent Changes"), inspector_,
                                         "highlightChangesButton",
                                         QStringLiteral("Highlight recently added or modified lines"));
    highlightChangesButton_->setCheckable(true);
    highlightChangesButton_->setChecked(true);
    highlightChangesButton_->hide();
    highlightChangesButton_->setAccessibleName(QStringLiteral("Recent Changes"));
    connect(highlightChangesButton_, &QPushButton::clicked, this,
            [this] { toggleRecentChangeHighlights(); });
    saveFileButton_ = pushButton(QStringLiteral("Save"), inspector_, "saveFileButton",
                                 QStringLiteral("Save changes to file (Ctrl+S)"));
    saveFileButton_->setEnabled(false);
    saveFileButton_->hide();
    saveFileButton_->setShortcut(QKeySequence::Save);
    connect(saveFileButton_, &QPushButton::clicked, this, [this] { saveInspectedFile(); });
    inspectionFind_ = symbolButton(QStringLiteral("magnifyingglass"),
                                   QStringLiteral("Find in Current Page (Ctrl+F)"), inspector_,
                                   "inspectionFind");
    reloadButton_ = symbolButton(QStringLiteral("arrow.clockwise"),
                                 QStringLiteral("Reload inspected content"), inspector_,
                                 "reloadButton");
    connect(inspectionFind_, &QPushButton::clicked, this, [this] { findInInspection(); });
    connect(reloadButton_, &QPushButton::clicked, this, [this] { refreshInspection(); });
    for (auto* w : std::initializer_list<QWidget*>{backToChatButton_, inspectionBack_,
                                                   inspectionForward_})
        headerRow->addWidget(w);
    headerRow->addWidget(inspectorTitle_, 1);
    for (auto* w : std::initializer_list<QWidget*>{highlightChangesButton_, saveFileButton_,
                                                   inspectionFind_, reloadButton_})
        headerRow->addWidget(w);
    stack->addLayout(headerRow);

    diffBar_ = new QWidget(inspector_);
    auto* diffRow = row(6);
    diffBar_->setLayout(diffRow);
    auto* sourceControlButton =
        pushButton(QStringLiteral("Source Control…"), diffBar_, "sourceControlButton",
                   QStringLiteral("Open dedicated Source Control window (Shift+Ctrl+G)"));
    connect(sourceControlButton, &QPushButton::clicked, this, [this] { showSourceControl(); });
    diffScope_ = new QButtonGroup(diffBar_);
    diffScope_->setExclusive(true);
    int scope = 0;
    for (const auto* title : {"Working Tree", "Staged"}) {
        auto* segment = new QToolButton(diffBar_);
        segment->setText(QString::fromUtf8(title));
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("diffScope%1").arg(scope));
        diffScope_->addButton(segment, scope++);
        diffRow->addWidget(segment);
    }
    diffScope_->button(0)->setChecked(true);
    connect(diffScope_, &QButtonGroup::idClicked, this, [this](int segment) {
        const auto& file = model_->inspector().inspectedFile();
        if (model_->inspector().inspectedDiff() && file)
            inspect({core::InspectionDestination::Kind::diff, *file, segment == 1}, true);
    });
    diffRow->addWidget(sourceControlButton);
    diffRow->addStretch(1);
    diffBar_->hide();
    stack->addWidget(diffBar_);

    auto* evidenceRow = row(4);
    fileGuideButton_ = pushButton(QStringLiteral("Explain This"), inspector_, "fileGuideButton",
                                  QStringLiteral("Open the 1-on-1 Code Tutor window to explore "
                                                 "this file's architecture, meaning, and recent "
                                                 "changes"));
    // A click leaves the keyboard where it was: a focused button would reopen the tutor on the
    // next Space typed for the composer.
    fileGuideButton_->setFocusPolicy(Qt::TabFocus);
    connect(fileGuideButton_, &QPushButton::clicked, this, [this] { openFileGuide(); });
    recordedOutput_ = pushButton(QStringLiteral("View Recorded Output"), inspector_,
                                 "recordedOutput",
                                 QStringLiteral("Inspect output recorded for this run"));
    connect(recordedOutput_, &QPushButton::clicked, this, [this] { openRecordedOutput(); });
    jumpToChangesButton_ = pushButton(QStringLiteral("Jump to Changes"), inspector_,
                                      "jumpToChangesButton",
                                      QStringLiteral("Jump to the next recently added or modified line"));
    connect(jumpToChangesButton_, &QPushButton::clicked, this, [this] { jumpToRecentChanges(); });
    relatedEvidence_ = pushButton(QStringLiteral("Related"), inspector_, "relatedEvidence",
                                  QStringLiteral("Open activity, the previous instruction, or a "
                                                 "recorded checkpoint"));
    relatedMenu_ = new QMenu(relatedEvidence_);
    relatedMenu_->setObjectName(QStringLiteral("relatedEvidenceMenu"));
    relatedEvidence_->setMenu(relatedMenu_);
    prepareCodeReview_ = pushButton(QStringLiteral("Prepare Review"), inspector_,
                                    "prepareCodeReview",
                                    QStringLiteral("Add the findings to a review draft without "
                                                   "sending it"));
    connect(prepareCodeReview_, &QPushButton::clicked, this, [this] { draftCodeReview(); });
    for (auto* w : {fileGuideButton_, recordedOutput_, jumpToChangesButton_, relatedEvidence_,
                    prepareCodeReview_}) {
        w->hide();
        evidenceRow->addWidget(w);
    }
    evidenceRow->addStretch(1);
    stack->addLayout(evidenceRow);

    inspection_ = new QPlainTextEdit(inspector_);
    inspection_->setObjectName(QStringLiteral("inspection"));
    inspection_->setReadOnly(true);
    inspection_->setAccessibleName(QStringLiteral("Read-only file, diff or recorded evidence"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(10);
    inspection_->setFont(mono);
    connect(inspection_, &QPlainTextEdit::textChanged, this, [this] {
        if (!inspectionLoading_) inspectionChanged();
    });
    buildFindBar(inspector_);
    stack->addWidget(findBar_);
    stack->addWidget(inspection_, 1);
    documentView_ = makeDocumentView();
    documentView_->hide();
    stack->addWidget(documentView_, 1);

    auto* pageRow = row(6);
    previousButton_ = pushButton(QStringLiteral("Previous"), inspector_, "previousButton");
    previousButton_->setEnabled(false);
    moreButton_ = pushButton(QStringLiteral("Next Page"), inspector_, "moreButton");
    moreButton_->hide();
    connect(previousButton_, &QPushButton::clicked, this, [this] { loadPreviousPage(); });
    connect(moreButton_, &QPushButton::clicked, this, [this] { loadNextPage(); });
    revealButton_ = pushButton(QStringLiteral("Reveal"), inspector_, "revealButton",
                               QStringLiteral("Reveal in Files"));
    revealButton_->setAccessibleName(QStringLiteral("Reveal in Files"));
    revealButton_->hide();
    connect(revealButton_, &QPushButton::clicked, this, [this] { revealFile(); });
    pageLabel_ = plainLabel(QStringLiteral("Read only"), inspector_, "pageLabel");
    pageLabel_->setForegroundRole(QPalette::PlaceholderText);
    pageRow->addWidget(previousButton_);
    pageRow->addWidget(moreButton_);
    pageRow->addWidget(revealButton_);
    pageRow->addWidget(pageLabel_, 1);
    stack->addLayout(pageRow);
    inspector_->hide();
    return inspector_;
}

QWidget* WorkspaceWindow::buildApproval() {
    approval_ = new QWidget(centre_);
    approval_->setObjectName(QStringLiteral("approval"));
    auto* stack = new QVBoxLayout(approval_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* heading = plainLabel(QStringLiteral("Approval required"), approval_, "approvalHeading");
    QFont font = heading->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    stack->addWidget(heading);
    // A consent decision: the request's text is shown as written and can style nothing.
    approvalText_ = new QPlainTextEdit(approval_);
    approvalText_->setObjectName(QStringLiteral("approvalText"));
    approvalText_->setReadOnly(true);
    approvalText_->setFixedHeight(42);
    approvalText_->setAccessibleName(QStringLiteral("Operation awaiting your review"));
    stack->addWidget(approvalText_);
    auto* buttons = row(8);
    denyButton_ = pushButton(QStringLiteral("Deny"), approval_, "denyButton",
                             QStringLiteral("Deny this operation"));
    reviewApprovalButton_ = pushButton(QStringLiteral("Review Request…"), approval_,
                                       "reviewApprovalButton",
                                       QStringLiteral("Review the full operation before deciding (Ctrl+5)"));
    allowSessionButton_ = pushButton(QStringLiteral("Allow for Session"), approval_,
                                     "allowSessionButton",
                                     QStringLiteral("Allow this operation and remember approval "
                                                    "for this tool during the session"));
    allowButton_ = pushButton(QStringLiteral("Allow Once"), approval_, "allowButton",
                              QStringLiteral("Allow this operation once without opening full review"));
    JourneyStyle::accent(allowButton_);
    connect(denyButton_, &QPushButton::clicked, this, [this] { model_->approvals().deny(); });
    connect(reviewApprovalButton_, &QPushButton::clicked, this,
            [this] { model_->approvals().showReview(); });
    connect(allowSessionButton_, &QPushButton::clicked, this,
            [this] { model_->approvals().allowForSession(); });
    connect(allowButton_, &QPushButton::clicked, this, [this] { model_->approvals().allowOnce(); });
    for (auto* b : {denyButton_, reviewApprovalButton_, allowSessionButton_, allowButton_})
        buttons->addWidget(b);
    buttons->addStretch(1);
    denyButton_->setEnabled(false);
    allowSessionButton_->setEnabled(false);
    allowButton_->setEnabled(false);
    stack->addLayout(buttons);
    approval_->hide();
    return approval_;
}

QWidget* WorkspaceWindow::buildNoticeBar() {
    noticeBar_ = new QFrame(centre_);
    noticeBar_->setObjectName(QStringLiteral("noticeBar"));
    noticeBar_->setStyleSheet(QStringLiteral(
        "#noticeBar { background: rgba(255, 149, 0, 31); border-radius: 6px; }"));
    auto* bar = row(8);
    bar->setContentsMargins(10, 6, 10, 6);
    noticeBar_->setLayout(bar);
    notice_ = plainLabel(QString(), noticeBar_, "notice");
    notice_->setWordWrap(true);
    notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    reconnectButton_ = pushButton(QStringLiteral("Reconnect"), noticeBar_, "reconnectButton");
    reconnectButton_->hide();
    connect(reconnectButton_, &QPushButton::clicked, this,
            [this] { model_->runControl().reconnect(); });
    dismissButton_ = symbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss notice"),
                                  noticeBar_, "dismissNotice");
    dismissButton_->setFlat(true);
    dismissButton_->setFixedSize(16, 16);
    connect(dismissButton_, &QPushButton::clicked, this,
            [this] { model_->status().dismissNotice(); });
    bar->addWidget(notice_, 1);
    bar->addWidget(reconnectButton_);
    bar->addWidget(dismissButton_);
    noticeBar_->hide();
    return noticeBar_;
}

QWidget* WorkspaceWindow::buildComposer() {
    composerSurface_ = new QFrame(centre_);
    composerSurface_->setObjectName(QStringLiteral("composerSurface"));
    composerSurface_->setStyleSheet(QStringLiteral(
        "#composerSurface { border: 1px solid palette(mid); border-radius: 8px; "
        "background: palette(base); }"));
    auto* stack = new QVBoxLayout(composerSurface_);
    composerStack_ = stack;

    attachmentBar_ = new AttachmentTokenBarView(composerSurface_);
    attachmentBar_->onChange = [this] { model_->submission().saveDraft(); };
    model_->collaborators().attachmentBar = attachmentBar_;
    stack->addWidget(attachmentBar_);
    composer_ = new ComposerView(composerSurface_);
    applyComposerSpacing(core::ComposerLayout{});
    composer_->setFixedHeight(static_cast<int>(core::ComposerLayout::kEmptyHeight));
    composerAnimation_ = new QVariantAnimation(this);
    composerAnimation_->setDuration(
        static_cast<int>(core::ComposerLayout::kAnimationSeconds * 1000));
    composerAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(composerAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { composer_->setFixedHeight(value.toInt()); });
    composer_->submit = [this] { model_->submission().submit(); };
    composer_->onStepPosture = [this] { model_->posture().stepPosture(); };
    composer_->onTextGeometryInvalidated = [this] {
        model_->layout().updateComposerLayout(true);
        fitComposerHeight(true);
    };
    composer_->onFileDropped = [this](const std::string& path) { attachDroppedFile(path); };
    connect(composer_, &QPlainTextEdit::textChanged, this, [this] { composerChanged(); });
    stack->addWidget(composer_, 1);

    auto* controls = row(8);
    status_ = plainLabel(QStringLiteral("Preparing workspace…"), composerSurface_, "connectionStatus");
    QFont small = status_->font();
    small.setPixelSize(11);
    status_->setFont(small);
    status_->setForegroundRole(QPalette::PlaceholderText);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    queueButton_ = pushButton(QStringLiteral("Up Next"), composerSurface_, "queueButton",
                              QStringLiteral("Review, edit, or remove queued instructions (Ctrl+4)"));
    stopSendButton_ = pushButton(QStringLiteral("Stop & Send"), composerSurface_, "stopSendButton");
    stopSendButton_->setText(QStringLiteral("Stop && Send"));
    stopSendButton_->hide();
    stopButton_ = pushButton(QStringLiteral("Stop"), composerSurface_, "stopButton",
                             QStringLiteral("Stop current and queued instructions (Ctrl+.)"));
    stopButton_->setIcon(symbolImage(QStringLiteral("stop.fill")));
    stopButton_->setAccessibleName(QStringLiteral("Stop All Work"));
    stopButton_->setEnabled(false);
    sendButton_ = pushButton(QStringLiteral("Send"), composerSurface_, "sendButton");
    sendButton_->setAccessibleName(QStringLiteral("Send instruction to ZIVI"));
    JourneyStyle::accent(sendButton_);
    connect(queueButton_, &QPushButton::clicked, this,
            [this] { model_->instructionQueue().show(); });
    connect(stopSendButton_, &QPushButton::clicked, this,
            [this] { model_->runControl().stopAndSend(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { model_->runControl().stop(); });
    connect(sendButton_, &QPushButton::clicked, this, [this] { model_->submission().submit(); });
    controls->addWidget(status_, 1);
    for (auto* b : {queueButton_, stopSendButton_, stopButton_, sendButton_}) controls->addWidget(b);
    stack->addLayout(controls);
    hint_ = plainLabel(QStringLiteral("Enter to send · Shift–Enter for a new line"),
                       composerSurface_, "hint");
    hint_->setFont(small);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(hint_);
    return composerSurface_;
}

QWidget* WorkspaceWindow::buildModelRow() {
    modelRow_ = new QWidget(centre_);
    modelRow_->setObjectName(QStringLiteral("modelRow"));
    auto* layout = row(8);
    modelRow_->setLayout(layout);
    modelButton_ = pushButton(QStringLiteral("Model && Provider…"), modelRow_, "modelButton");
    modelButton_->setAccessibleName(QStringLiteral("Choose model and provider"));
    modelButton_->setMinimumWidth(80);
    modelButton_->setMaximumWidth(240);
    connect(modelButton_, &QPushButton::clicked, this, [this] { showModels(); });
    activeModelLabel_ = plainLabel(QStringLiteral("Active: Preparing…"), modelRow_, "activeModelLabel");
    QFont small = activeModelLabel_->font();
    small.setPixelSize(11);
    activeModelLabel_->setFont(small);
    activeModelLabel_->setForegroundRole(QPalette::PlaceholderText);
    activeModelLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    posture_ = new PostureButton(modelRow_);
    postureButton_ = posture_;
    posture_->onStep = [this] { model_->posture().stepPosture(); };
    std::weak_ptr<core::WorkspaceWindowModel> weak = model_;
    reasoningPicker_ = ReasoningPickerButton::attach(modelRow_, model_, [weak](const std::string& text) {
        if (const auto model = weak.lock()) model->showNotice(text);
    });
    reasoningPicker_->setObjectName(QStringLiteral("reasoningPicker"));
    layout->addWidget(modelButton_);
    layout->addWidget(activeModelLabel_, 1);
    layout->addWidget(reasoningPicker_);
    layout->addWidget(postureButton_);
    return modelRow_;
}

void WorkspaceWindow::applyComposerSpacing(const core::ComposerLayout& layout) {
    const auto& in = layout.insets;
    composerStack_->setContentsMargins(static_cast<int>(in.left), static_cast<int>(in.top),
                                       static_cast<int>(in.right), static_cast<int>(in.bottom));
    composerStack_->setSpacing(static_cast<int>(layout.spacing));
}

void WorkspaceWindow::fitComposerHeight(bool animated) {
    // The height the text's layout uses at the composer's width, in whole lines; the layout
    // model turns it into the composer's height, insets and spacing.
    const auto* layout = composer_->document()->documentLayout();
    const double lines = std::max(1.0, layout->documentSize().height());
    const double used = lines * composer_->fontMetrics().lineSpacing() +
                        2 * composer_->document()->documentMargin();
    const auto fitted = core::ComposerLayout::forText(composerText(), used);
    if (fitted.changes(std::nullopt, composerStack_->spacing())) applyComposerSpacing(fitted);
    const int wanted = static_cast<int>(fitted.height);
    if (composerAnimation_->state() == QAbstractAnimation::Running) {
        if (composerAnimation_->endValue().toInt() == wanted) return;
        composerAnimation_->stop();
    }
    if (composer_->height() == wanted) return;
    if (!animated || !isVisible()) {
        composer_->setFixedHeight(wanted);
        return;
    }
    composerAnimation_->setStartValue(composer_->height());
    composerAnimation_->setEndValue(wanted);
    composerAnimation_->start();
}

// A dropped file joins the attachments unless it is known to exceed the limit; one whose size
// cannot be read is attached, and reading it later reports its own failure.
void WorkspaceWindow::attachDroppedFile(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!model_->submission().admitDroppedFile(error ? std::nullopt
                                                     : std::optional<std::uintmax_t>(size)))
        return;
    attachmentBar_->add(path); // saves the draft through the bar's onChange
}

void WorkspaceWindow::renderApproval() {
    // The approvals decide what the banner says and which of its controls act; it only shows.
    auto& approvals = model_->approvals();
    const auto text = approvals.current() ? qt(approvals.banner().text) : QString();
    // Only a changed summary is set again, so selection and scrolling survive a redraw.
    if (approvalText_->toPlainText() != text) approvalText_->setPlainText(text);
    approval_->setVisible(approvals.current().has_value());
    reviewApprovalButton_->setEnabled(approvals.canReview());
    const bool decidable = approvals.canDecide();
    denyButton_->setEnabled(decidable);
    allowSessionButton_->setEnabled(decidable);
    allowButton_->setEnabled(decidable);
}

void WorkspaceWindow::render() {
    if (composer_ == nullptr) return; // not built yet
    const auto& p = model_->presentation();
    notice_->setText(qt(p.notice));
    noticeBar_->setVisible(p.noticeVisible);
    reconnectButton_->setVisible(!p.reconnectHidden);
    if (conversationSidebar_ != nullptr)
        conversationSidebar_->setUnavailable(model_->conversationListUnavailable());
    jumpButton_->setVisible(!p.jumpButtonHidden);
    modelButton_->setText(buttonTitle(p.modelButtonTitle));
    modelButton_->setToolTip(plainTooltip(p.modelButtonTooltip));
    if (!p.modelButtonAccessibility.empty())
        modelButton_->setAccessibleName(qt(p.modelButtonAccessibility));
    activeModelLabel_->setText(qt(p.activeModelLabel));
    activeModelLabel_->setToolTip(plainTooltip(p.activeModelTooltip));
    posture_->present(p.postureTitle, p.postureSymbol, p.postureToolTip, p.postureAccessibility);
    if (turnScrubber_->turns() != p.turns) turnScrubber_->setTurns(p.turns);
    if (!shutdownStarted_) {
        // While Stop and Close waits for the worker, the closing gate's line stands.
        const auto& closingStatus = model_->closingGate().closingStatus();
        const auto& line = closingStatus ? *closingStatus : model_->connection();
        const auto status = qt(line);
        status_->setText(status);
        // Where the toolbar is short of room a long status ends in "…" rather than mid-word,
        // and the whole of it is in the tooltip.
        toolbarStatus_->setFullText(status);
        toolbarStatus_->setToolTip(plainTooltip(line));
        status_->setToolTip(plainTooltip(line));
    }
    const bool stoppable = model_->hasWork() && !model_->closing();
    stopButton_->setEnabled(stoppable);
    toolbarStop_->setEnabled(stoppable);
    // Send and the composer follow the status pass; a closing window takes no more text.
    const auto& decided = model_->status().statusPresentation();
    sendButton_->setEnabled(decided.sendEnabled);
    composer_->setReadOnly(!decided.composerEditable || model_->closing());
    renderApproval();
    renderConversationSwitching();

    const bool taskContext =
        model_->layout().surface() == core::WindowLayoutModel::Surface::taskContext;
    if (auto* segment = surfaceGroup_->button(taskContext ? 1 : 0)) segment->setChecked(true);
    renderContextPanel();
    updateJumpBar();
}

void WorkspaceWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        !model_->layout().handleEscape()) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool WorkspaceWindow::eventFilter(QObject* watched, QEvent* event) {
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vaveviv::app
