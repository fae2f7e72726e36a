/*
 * Lays out the task context panel: a header, a slot for a file browser, a row of three segments
 * and one page for each segment. The pages share one vertical layout, and showPage() leaves just
 * the chosen one visible. A click on a segment switches the page and then reports through onTab,
 * while selectTab() switches without reporting. The walkthrough page starts as an empty
 * placeholder that setWalkthroughPage() swaps out, and the file browser is lent to the panel
 * through holdBrowser().
 */
#include "VavevivCode/tasks/TaskContextPanel.hpp"

#include <algorithm>

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {
namespace {

// Every page takes the panel's width less its side insets.
constexpr int kInset = 14;
// The least height the browser keeps in a short panel.
constexpr int kMinimumBrowserHeight = 160;

} // namespace

// A null runPanel is allowed and leaves the Run page empty. The pages get the fixed width less 28
// pixels, 14 on each side.
TaskContextPanel::TaskContextPanel(ProjectRunPanel* runPanel, QWidget* parent)
    : QWidget(parent), runPanel_(runPanel) {
    setObjectName(QStringLiteral("contextPanel"));
    setFixedWidth(kWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kInset, 20, kInset, 16);
    stack->setSpacing(10);

    auto* title = JourneyStyle::label(QStringLiteral("Task context"), 16, true, false, this);
    title->setObjectName(QStringLiteral("contextTitle"));
    openFileButton_ = new QPushButton(QStringLiteral("Open File\u2026"), this);
    openFileButton_->setObjectName(QStringLiteral("openFileButton"));
    openFileButton_->setToolTip(QStringLiteral(
        "Open a workspace file by name or path (Ctrl+P) \u00b7 Command Palette (Ctrl+K)"));
    // The callback is looked up at click time, so the owner may set it after construction and
    // clear it later.
    connect(openFileButton_, &QPushButton::clicked, this, [this] {
        if (onOpenFile) onOpenFile();
    });
    browseButton_ = new QPushButton(QStringLiteral("Browse files"), this);
    browseButton_->setObjectName(QStringLiteral("browseContext"));
    browseButton_->setCheckable(true);
    browseButton_->setToolTip(QStringLiteral("Show or hide the workspace's files in this panel"));
    // Hidden until setBrowseControl() offers it.
    browseButton_->hide();
    // A checkable button flips its own state on a click; setBrowseControl() then sets it to what
    // the caller says is shown.
    connect(browseButton_, &QPushButton::clicked, this, [this] {
        if (onBrowseFiles) onBrowseFiles();
    });
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    // The title takes the spare width, which pushes both buttons to the right edge.
    header->addWidget(title, 1);
    header->addWidget(browseButton_, 0, Qt::AlignVCenter);
    header->addWidget(openFileButton_, 0, Qt::AlignVCenter);
    stack->addLayout(header);
    browserSlot_ = new QVBoxLayout;
    browserSlot_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(browserSlot_);

    auto* segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("contextTabs"));
    segments->setAccessibleName(QStringLiteral("Task context: Walkthrough, Changes or Run"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    // Exclusive, so a click on the checked segment leaves it checked and selectedTab() keeps a
    // valid id.
    tabs_->setExclusive(true);
    int id = 0;
    for (const auto* name : {"Walkthrough", "Changes", "Run"}) {
        auto* segment = new QToolButton(segments);
        segment->setText(QString::fromUtf8(name));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Ids run 0, 1, 2 in the order of the names and must match walkthroughTab, changesTab and
        // runTab, which showPage() compares against.
        tabs_->addButton(segment, id++);
        segmentRow->addWidget(segment);
    }
    tabs_->button(walkthroughTab)->setChecked(true);
    // idClicked comes from clicks, not from setChecked(), so selectTab() does not call onTab and a
    // tab set by the owner is not echoed back to it.
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int tab) {
        showPage(tab);
        if (onTab) onTab(tab);
    });
    stack->addWidget(segments);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    stack->addWidget(line);

    // The walkthrough's place until its view arrives.
    walkthrough_ = new QWidget(this);
    walkthrough_->setObjectName(QStringLiteral("walkthrough"));
    walkthrough_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    stack->addWidget(walkthrough_, 1);

    // This page and the Run page start hidden to agree with the Walkthrough segment checked above.
    // All three pages have stretch 1, and the visible one gets the height left over.
    changesPanel_ = buildChangesPage();
    changesPanel_->hide();
    stack->addWidget(changesPanel_, 1);

    projectRunScroll_ = new QScrollArea(this);
    projectRunScroll_->setObjectName(QStringLiteral("projectRunScroll"));
    projectRunScroll_->setFrameShape(QFrame::NoFrame);
    projectRunScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    projectRunScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The console is as wide as the scroll view and at least as high.
    projectRunScroll_->setWidgetResizable(true);
    projectRunScroll_->viewport()->setAutoFillBackground(false);
    if (runPanel_ != nullptr) {
        runPanel_->setAutoFillBackground(false);
        // As wide as the scroll view, never wider: the console wraps to the column.
        runPanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The scroll area takes ownership of the run panel, which is then deleted along with this
        // panel.
        projectRunScroll_->setWidget(runPanel_);
    }
    projectRunScroll_->hide();
    stack->addWidget(projectRunScroll_, 1);
}

// The page is a child of the panel but in no layout yet; the constructor adds it to the stack and
// hides it.
QWidget* TaskContextPanel::buildChangesPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("changesPanel"));
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(JourneyStyle::label(QStringLiteral("Workspace Changes"), 13, true, false, page));
    auto* explanation = JourneyStyle::label(
        QStringLiteral("Select a changed file in the Changes sidebar to inspect its diff or open "
                       "it in the center editor."),
        12, false, true, page);
    // Caps the text at four lines and 4 spare pixels; a line spacing of 15 gives 64.
    explanation->setMaximumHeight(explanation->fontMetrics().lineSpacing() * 4 + 4);
    stack->addWidget(explanation);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    browseChanges_ = new JourneyButton(QStringLiteral("Browse Changes"),
                                       QStringLiteral("doc.text.magnifyingglass"),
                                       [this] {
                                           if (onBrowseChanges) onBrowseChanges();
                                       },
                                       page);
    sourceControl_ = new JourneyButton(QStringLiteral("Source Control\u2026"),
                                       QStringLiteral("arrow.triangle.branch"),
                                       [this] {
                                           if (onSourceControl) onSourceControl();
                                       },
                                       page);
    buttons->addWidget(browseChanges_, 0, Qt::AlignVCenter);
    buttons->addWidget(sourceControl_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    stack->addStretch(1);
    return page;
}

void TaskContextPanel::selectTab(int tab) {
    auto* button = tabs_->button(tab);
    // An id without a segment changes nothing, so the current page stays.
    if (button == nullptr) return;
    button->setChecked(true);
    showPage(tab);
}

int TaskContextPanel::selectedTab() const { return tabs_->checkedId(); }

// Changes visibility alone; callers keep the checked segment in step.
void TaskContextPanel::showPage(int tab) {
    walkthrough_->setVisible(tab == walkthroughTab);
    changesPanel_->setVisible(tab == changesTab);
    projectRunScroll_->setVisible(tab == runTab);
}

void TaskContextPanel::setBrowseControl(bool offered, bool browsing) {
    browseButton_->setVisible(offered);
    browseButton_->setChecked(browsing);
}

// Takes the browser into this panel's widget tree. A null browser or one already in the slot is
// ignored, so repeated calls are harmless.
void TaskContextPanel::holdBrowser(QWidget* browser) {
    if (browser == nullptr || holdsBrowser(browser)) return;
    browser->setParent(this);
    browserSlot_->addWidget(browser);
    // The cap is a third of the panel's height at this moment, but at least 160: a height of 900
    // gives 300, while 390 would give 130 and so gets 160. Later resizing does not recompute it.
    browser->setMaximumHeight(std::max(height() / 3, kMinimumBrowserHeight));
    // setParent() hides a widget, so it has to be shown again.
    browser->show();
}

// Goes by the layout rather than a stored flag, so a browser that has left the slot for another
// parent no longer counts as held.
bool TaskContextPanel::holdsBrowser(const QWidget* browser) const {
    return browser != nullptr && browserSlot_->indexOf(browser) >= 0;
}

// Replaces the current walkthrough page at the same place in the stack. Null or the page already
// in use is ignored.
void TaskContextPanel::setWalkthroughPage(QWidget* page) {
    if (page == nullptr || page == walkthrough_) return;
    auto* stack = static_cast<QVBoxLayout*>(layout());
    // The position is read while the old page is still in the layout. After the header, browser
    // slot, segments and line it is 4; inserting there pushes the old page to 5, and removing that
    // one leaves the new page at 4.
    const int index = stack->indexOf(walkthrough_);
    const bool visible = selectedTab() == walkthroughTab;
    page->setParent(this);
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    stack->insertWidget(index, page, 1);
    stack->removeWidget(walkthrough_);
    // Deletion waits for the event loop, so the old page is not destroyed in the middle of this
    // call.
    walkthrough_->deleteLater();
    walkthrough_ = page;
    // Reparenting hid the new page, so it is shown here if the Walkthrough segment is checked and
    // otherwise stays hidden until showPage() picks it.
    walkthrough_->setVisible(visible);
}

} // namespace vaveviv::app
