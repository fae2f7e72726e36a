// The toolbar's eight items, the jump bar (what the window shows, and what a click on one of
// its segments opens) and the text changes of the composer and the inspector.
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include "VavevivCode/conversations/ChatHeader.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/WorkspaceJumpBar.hpp"

namespace vaveviv::app {
namespace {

// Builds the window's top toolbar and answers clicks on its items. Plain items and items with a
// widget of their own go through two helpers, which put the same identifier on the action and on
// its widget as object name. Clicks go on to the model, the inspector pane or the navigation
// collaborator. The jump bar is fed the other way: updateJumpBar() gathers folder, inspected file,
// conversation and chat title into segments, and a clicked segment comes back as a path to
// resolve.
QAction* toolbarAction(QToolBar* bar, const char* identifier, const char* label,
                       const char* tooltip, const char* symbol) {
    auto* action = bar->addAction(symbolImage(QString::fromUtf8(symbol)), QString::fromUtf8(label));
    action->setObjectName(QString::fromUtf8(identifier));
    action->setToolTip(QString::fromUtf8(tooltip));
    if (auto* button = bar->widgetForAction(action)) button->setObjectName(QString::fromUtf8(identifier));
    return action;
}

// Adds a ready-made widget as a toolbar item; the toolbar takes ownership of it. A null tooltip
// keeps the one the widget already has, which is how the Stop button keeps the text set on it
// before this call.
QAction* toolbarWidget(QToolBar* bar, QWidget* widget, const char* identifier, const char* label,
                       const char* tooltip) {
    widget->setObjectName(QString::fromUtf8(identifier));
    if (tooltip != nullptr) widget->setToolTip(QString::fromUtf8(tooltip));
    auto* action = bar->addWidget(widget);
    action->setObjectName(QString::fromUtf8(identifier));
    action->setText(QString::fromUtf8(label));
    return action;
}

} // namespace

// The strings and their order match the identifiers buildToolbar() passes as it adds the items, so
// a new, renamed or moved item has to change in both places. The list is built on the first call
// and shared by later ones.
const std::vector<std::string>& WorkspaceWindow::toolbarItemIdentifiers() {
    static const std::vector<std::string> identifiers = {
        "navigation", "history", "jumpBar", "flexibleSpace", "project", "state", "stop", "actions"};
    return identifiers;
}

void WorkspaceWindow::buildToolbar() {
    toolbar_ = new QToolBar(QStringLiteral("workspace"), this);
    toolbar_->setObjectName(QStringLiteral("workspace"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);

    auto* navigation = toolbarAction(toolbar_, "navigation", "Navigation",
                                     "Toggle Navigation (Ctrl+B)", "sidebar.left");
    connect(navigation, &QAction::triggered, this, [this] {
        toggleNavigation();
    });

    auto* history = new QWidget(toolbar_);
    history->setAccessibleName(QStringLiteral("Navigation History"));
    history->setFixedSize(54, 24);
    auto* historyRow = new QHBoxLayout(history);
    historyRow->setContentsMargins(0, 0, 0, 0);
    historyRow->setSpacing(0);
    historyBack_ = new QToolButton(history);
    historyForward_ = new QToolButton(history);
    int segment = 0;
    struct Segment {
        QToolButton* button;
        const char* symbol;
        const char* text;
    };
    for (const auto& [button, symbol, text] :
         {Segment{historyBack_, "chevron.left", "Back in history"},
          Segment{historyForward_, "chevron.right", "Forward in history"}}) {
        button->setIcon(symbolImage(QString::fromUtf8(symbol)));
        // Where the symbol gives no icon the button would be blank, so a text arrow takes its
        // place: segment 0 gets the left one, segment 1 the right one.
        if (button->icon().isNull()) button->setText(segment == 0 ? QStringLiteral("‹") : QStringLiteral("›"));
        button->setAccessibleName(QString::fromUtf8(text));
        // Both buttons start disabled, so no user click gets through until other code enables
        // them.
        button->setEnabled(false);
        button->setAutoRaise(true);
        historyRow->addWidget(button);
        // segment is copied into the lambda at this pass, before the increment: the back button
        // keeps 0 and the forward button 1, which is what toolbarHistoryClicked() tells apart.
        connect(button, &QToolButton::clicked, this, [this, segment] { toolbarHistoryClicked(segment); });
        ++segment;
    }
    toolbarWidget(toolbar_, history, "history", "History", "Navigate Back (Ctrl+[) or Forward (Ctrl+])");

    jumpBar_ = new WorkspaceJumpBarView(toolbar_);
    jumpBar_->onOpen = [this](const std::string& path) { openJumpBarSegment(path); };
    toolbarWidget(toolbar_, jumpBar_, "jumpBar", "Jump Bar", "Current Workspace Context (Jump Bar)");

    // An empty widget that takes up spare width and so pushes the items added after it towards the
    // far end of the bar.
    auto* space = new QWidget(toolbar_);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbarWidget(toolbar_, space, "flexibleSpace", "", nullptr);

    auto* project = toolbarAction(toolbar_, "project", "Run Project", "Run Project (Ctrl+R)",
                                  "play.circle");
    // The model changes first and render() then draws the new layout state; without it the click
    // would not be drawn from here.
    connect(project, &QAction::triggered, this, [this] {
        model_->layout().showProjectRun();
        render();
    });

    // The toolbar's own state line and Stop button: the composer row keeps the originals, and
    // both pairs draw the same model.
    // As wide as its text where the toolbar has room, shortened with "…" where it has not.
    toolbarStatus_ = new ElidedLabel(QStringLiteral("Preparing workspace…"), Qt::ElideRight, toolbar_);
    toolbarStatus_->setMinimumWidth(kToolbarStatusMinimumWidth);
    toolbarStatus_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    toolbarWidget(toolbar_, toolbarStatus_, "state", "Runtime State", nullptr);
    toolbarStop_ = new QPushButton(QStringLiteral("Stop"), toolbar_);
    toolbarStop_->setIcon(symbolImage(QStringLiteral("stop.fill")));
    toolbarStop_->setAccessibleName(QStringLiteral("Stop All Work"));
    toolbarStop_->setToolTip(QStringLiteral("Stop current and queued instructions (Ctrl+.)"));
    // Starts disabled; render() later hands this button to showStop() together with the current
    // status line.
    toolbarStop_->setEnabled(false);
    connect(toolbarStop_, &QPushButton::clicked, this, [this] { model_->runControl().stop(); });
    toolbarWidget(toolbar_, toolbarStop_, "stop", "Stop ZIVI", nullptr);

    auto* actions = toolbarAction(toolbar_, "actions", "Actions", "Workspace Actions (Ctrl+Shift+P)",
                                  "ellipsis.circle");
    connect(actions, &QAction::triggered, this, [this] { model_->commands().showActions(); });
    addToolBar(Qt::TopToolBarArea, toolbar_);
}

// Segment 0 goes back and any other value goes forward. Without an inspector panel there is
// nothing to step through, so the click is dropped before pane() is used.
void WorkspaceWindow::toolbarHistoryClicked(int segment) {
    if (inspectorPanel_ == nullptr) return;
    if (segment == 0)
        pane().inspectBack();
    else
        pane().inspectForward();
}

QString WorkspaceWindow::chatTitleText() const {
    const auto* header = findPanel<ChatHeader>();
    return header != nullptr ? header->title() : QString();
}

// The title is set before the jump bar is updated, because updateJumpBar() reads it back from the
// header. With no header the title is dropped, and chatTitleText() returns an empty string.
void WorkspaceWindow::setChatTitle(const QString& title) {
    if (auto* header = findPanel<ChatHeader>()) header->setTitle(title);
    updateJumpBar();
}

void WorkspaceWindow::updateJumpBar() {
    // The breadcrumb is refreshed ahead of the early return below, so it stays current even when
    // the jump bar or the chat header does not exist.
    if (inspectorPanel_ != nullptr) inspectorPanel_->showBreadcrumb();
    const auto* header = findPanel<ChatHeader>();
    if (jumpBar_ == nullptr || header == nullptr) return;
    jumpBar_->setSegments(core::jumpBarSegments(folder_, model_->inspector().inspectedFile(),
                                                model_->conversations().currentConversation(),
                                                header->title().toStdString()));
}

// Turns a clicked path into a target within the folder; a path that resolves to nothing is
// ignored.
void WorkspaceWindow::openJumpBarSegment(const std::string& path) {
    const auto target = core::resolveJumpBarClick(folder_, path);
    if (!target) return;
    auto* navigation = model_->collaborators().navigation;
    // A directory ends at the Files list, whose tab id is 1 (Chats 0, Files 1, Changes 2). Any
    // other target is read by its path relative to the folder.
    if (target->directory) {
        // The navigator keeps the folder it was showing; the click only brings the Files list.
        showNavigatorTab(1);
        navigation->navigateToFiles();
        return;
    }
    navigation->readFile(target->relative);
}

} // namespace vaveviv::app
