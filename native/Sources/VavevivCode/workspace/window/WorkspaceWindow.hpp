#pragma once
// The workspace window: draws the screen-free WorkspaceWindowModel and forwards every control to
// it. The shell (this file's .cpp) owns the engine client and the model and implements the
// model's view; the layout, the toolbar with its jump bar, the side-panel openers and the
// probe hooks live in their own source files. Engine text is always shown as plain text.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

#include "VavevivCode/drafts/ComposerPanel.hpp"
#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCode/models/ModelProviderWindow.hpp"
#include "VavevivCode/models/ReasoningPickerButton.hpp"
#include "VavevivCode/navigation/NavigatorPanel.hpp"
#include "VavevivCode/source_control/SourceControlWindow.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCode/workspace/ModelRow.hpp"
#include "VavevivCodeCore/app/ApplicationShell.hpp"
#include "VavevivCodeCore/conversations/ConversationSidebarModel.hpp"
#include "VavevivCodeCore/drafts/ComposerLayout.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/inspector/CiGateReport.hpp"
#include "VavevivCodeCore/swarm/SwarmAlerts.hpp"
#include "VavevivCodeCore/workspace/WorkspaceMenus.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"
#include "VavevivCodeCore/workspace/WorkspaceTerminalLauncher.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QFrame;
class QKeyEvent;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStandardItemModel;
class QTimer;
class QVariantAnimation;
class QToolBar;
class QToolButton;

namespace vaveviv::core {
struct CodeDeclaration;
struct CommandContext;
class WorkspaceActionHost;
} // namespace vaveviv::core

namespace vaveviv::app {

class ElidedLabel;
class AttachmentTokenBarView;
class ComposerView;
class TranscriptMessageCell;
class TranscriptScrollView;
class TurnScrubberRailView;
class NativeAppPreviewView;
class ProjectRunPanel;
class PanelRegistry;
class TaskContextColumn;
class TaskContextPanel;
class WalkthroughPanel;
class WindowPanel;
class ConversationListPanel;
class ConversationSidebar;
class UpNextPopover;
class ConversationMemoryPanel;
class WorkspaceComposer;
class WorkspaceJumpBarView;
class WorkspaceTranscriptModel;
class PostureButton;
class TurnReceiptBar;
class NavigationSidebar;
class NativeDocumentView;

// The inspector and the navigator are panels that carry out their own destinations; the omnibar
// and the menus live in the window's own source files, each named after its feature; the model
// reaches them through the window's navigation().
class WorkspaceWindow : public QMainWindow, public core::ShellWorkspace {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 1440;
    static constexpr int kInitialHeight = 880;
    // The smallest window; it is taller while what it shows (an approval, a notice, a larger
    // font) needs more height than this to keep its rows apart.
    static constexpr int kMinimumWidth = 720;
    static constexpr int kMinimumHeight = 480;
    // What fitting a window to its screen leaves free, across and down.
    static constexpr int kScreenMargin = 24;
    // The toolbar's status line never gets narrower than this.
    static constexpr int kToolbarStatusMinimumWidth = 120;

    WorkspaceWindow(std::string folder, const AppServices& services);
    // Tests bind their own client; the window never starts it.
    WorkspaceWindow(std::string folder, const AppServices& services,
                    std::shared_ptr<core::WorkspaceClient> client,
                    core::WorkspaceNavigation* injectedNavigation = nullptr);
    ~WorkspaceWindow() override;

    std::function<void()> onProjects;
    std::function<void()> onAccount;
    std::function<void()> onClosed;

    const std::string& folder() const { return folder_; }
    core::RuntimeClient& client() { return *runtime_; }
    const core::RuntimeClient& client() const { return *runtime_; }
    std::shared_ptr<core::RuntimeClient> clientHandle() const { return runtime_; }
    core::WorkspaceWindowModel& model() { return *model_; }
    const core::WorkspaceWindowModel& model() const { return *model_; }
    QString statusText() const;

    void showWindow();
    void verifyWorkspaceFolderAccess();
    // Starts the engine in the window's folder.
    void startEngine();
    void focusComposer();
    // Where the model's navigation lands in this window: each destination family is carried
    // out by the part of the window that draws it (a test may hand the model another one).
    core::WorkspaceNavigation& navigation();
    void stop();
    std::string walkthroughStage() const;
    core::CommandContext menuState() const;

    // Side panels (their windows come with their own features; here they open what exists).
    void showModels();
    // The source control window of this folder, made on first use.
    void showSourceControl();
    SourceControlWindow* sourceControl() const { return sourceControl_; }
    void showMemory();
    void findMemory();
    void showContext();
    void showSavedState();
    void showCodeCheck();
    void draftCodeReview();
    ModelProviderWindow* modelPicker() const;
    ConversationMemoryPanel* memoryWindow() const;

    // Toolbar and jump bar.
    static const std::vector<std::string>& toolbarItemIdentifiers();
    void updateJumpBar();
    void openJumpBarSegment(const std::string& path);
    void toolbarHistoryClicked(int segment);
    // The chat title as the header shows it (tests and the memory window read it).
    QString chatTitleText() const;
    void setChatTitle(const QString& title);

    // Probe hooks: compiled into the program only with the test hooks.
    void submitProbe(const std::string& text);
    // One named step of the integration probe; true when the window knows the step, whether
    // or not its target was there to act on.
    bool navigateProbe(const std::string& step);
    core::Json probeLayout() const;
    // Whether the window has reached what an "await:" step names: "idle" (connected, nothing
    // running, queued, being sent or restoring), "running" (a run under way), "connected",
    // "disconnected" (no engine process left), "checkpoint-selected" (the browser has its row,
    // ready to review) or "checkpoint-reviewing" (the restore sheet is up). False for any other
    // name.
    bool probeConditionHolds(std::string_view condition) const;

    // The task context column and the centre preview.
    TaskContextPanel* taskContextPanel() const;
    ProjectRunPanel* projectRunPanel() const;
    NativeAppPreviewView* centerPreviewView() const { return centerPreviewView_; }

    // core::ShellWorkspace
    bool hasWork() const override { return model_->hasWork(); }
    bool closing() const override { return model_->closing(); }
    bool switchingConversation() const override {
        return model_->conversations().switchingConversation();
    }
    bool hasPendingRequest() const override {
        return model_->submission().pendingRequest().has_value();
    }
    bool hasUncertainSubmission() const override {
        return model_->submission().uncertainSubmission().has_value();
    }
    bool hasSideQuestionPending() const override {
        return model_->submission().sideQuestionPending().has_value();
    }
    bool projectRunning() const override;
    bool composerHasMarkedText() const override;
    bool hasAttachedSheet() const override;
    bool prepareToClose() override { return true; }
    bool memoryDraftUnsaved() const override;
    void showMemoryDraftNotice() override;
    bool saveDraft() override;
    void bringForward() override;
    bool stopped() const override { return model_->stopped() || engineExited_; }
    bool holdsEngine() const override { return runtime_->process() != nullptr; }
    void beginShutdown() override;
    void closeNow() override { close(); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape that no control used: the layout model decides (it switches the centre preview off).
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class WorkspaceWindowTestAccess;
    class ProbeBridge;
    class ModelView;

    void initialise(const AppServices& services, std::shared_ptr<core::WorkspaceClient> client,
                    core::WorkspaceNavigation* injectedNavigation);
    class Navigation;
    std::unique_ptr<Navigation> navigation_;
    // What the inspector's panel asks of this window; it outlives the panels.
    class InspectorWindow;
    std::unique_ptr<InspectorWindow> inspectorWindow_;
    // What the navigator's panel asks of this window; it outlives the panels.
    class NavigatorWindow;
    std::unique_ptr<NavigatorWindow> navigatorWindow_;

    // What the model's view asks (the ModelView forwards here).
    std::string composerText() const;
    void setComposerText(const std::string& text);
    core::ScrollSituation scrollSituation() const;
    void updateTable(const core::TableUpdate& update);
    void jumpLatest();
    void showJumpButton(bool shown);
    void keepRowsApart();
    void restoreScroll(double originX, double originY);
    void render();
    void remeasureTranscript();
    void scrollToRow(std::size_t index);
    void confirmStopAndClose(std::function<void(bool)> answer);

    // Layout (WorkspaceWindowViewTree.cpp).
    void build();
    QWidget* buildSidebar(const PanelRegistry& panels);
    QWidget* buildCentre(const PanelRegistry& panels);
    // Makes the panels registered for `place` and lays them out in `layout`, in order.
    void placePanels(const PanelRegistry& panels, PanelPlace place, QWidget* parent,
                     QBoxLayout* layout, int stretch);
    // The panel of type `Panel` the layout made, if any.
    template <class Panel> Panel* findPanel() const {
        for (const auto& panel : panels_)
            if (auto* found = dynamic_cast<Panel*>(panel.get())) return found;
        return nullptr;
    }
    // The composer's panel, once the layout made it.
    ComposerPanel& composerPane() const { return *findPanel<ComposerPanel>(); }
    // The model row's panel, once the layout made it.
    ModelRow& modelRowPane() const { return *findPanel<ModelRow>(); }
    // The navigator tabs' action: "Files" and "Changes" list the workspace's files or its
    // changes, "Chats" brings the conversation list back.
    void switchNavigatorTab(int tab);
    // Selects the tab and shows its list as it stands, loading nothing: for the callers that
    // navigate right after.
    void showNavigatorTab(int tab);
    void refreshTranscriptCells();

    // Toolbar (WorkspaceWindowToolbar.cpp).
    void buildToolbar();

    void saveGeometry();
    void cascadeFromLastWindow();
    void restoreGeometry();
    std::string geometryKey() const { return "workspace-" + folder_; }

    std::string folder_;
    core::SettingsStore* defaults_ = nullptr;
    core::MainQueue* main_ = nullptr;
    bool probeRun_ = false;
    // The window has its place: restored from the last session, or given when first shown.
    bool placed_ = false;
    std::shared_ptr<core::RuntimeClient> runtime_;
    std::unique_ptr<WindowProbe> probe_;
    std::unique_ptr<ProbeBridge> probeBridge_;
    std::unique_ptr<ModelView> view_;
    std::shared_ptr<core::WorkspaceWindowModel> model_;
    AppServices services_;
    bool engineExited_ = false;
    bool closeHandled_ = false;
    bool closeConfirmed_ = false;
    bool shutdownStarted_ = false;

    // Toolbar.
    QToolBar* toolbar_ = nullptr;
    QToolButton* historyBack_ = nullptr;
    QToolButton* historyForward_ = nullptr;
    WorkspaceJumpBarView* jumpBar_ = nullptr;
    ElidedLabel* toolbarStatus_ = nullptr;
    QPushButton* toolbarStop_ = nullptr;

    // Sidebar.
    QWidget* leftSidebar_ = nullptr;
    QButtonGroup* navigatorTabs_ = nullptr;
    QToolButton* sidebarMenuButton_ = nullptr;
    QWidget* conversations_ = nullptr;

    // Centre.
    QWidget* centre_ = nullptr;
    QWidget* surfaces_ = nullptr;
    QButtonGroup* surfaceGroup_ = nullptr;
    QWidget* work_ = nullptr;
    TurnScrubberRailView* turnScrubber_ = nullptr;
    TranscriptScrollView* transcript_ = nullptr;
    WorkspaceTranscriptModel* transcriptRows_ = nullptr;
    QPushButton* jumpButton_ = nullptr;
    QWidget* jumpHolder_ = nullptr; // the button's row
    QWidget* centerPreview_ = nullptr;

    // Receipt bar.
    QWidget* receiptBar_ = nullptr;

    // Secondary panels, made on first use.
    QPointer<ModelProviderWindow> modelPicker_;
    QPointer<SourceControlWindow> sourceControl_;
    QPointer<ConversationMemoryPanel> memoryWindow_;

    // Context panel.
    QFrame* contextSeparator_ = nullptr;
    QWidget* contextPanel_ = nullptr;

    QString appearance_ = QStringLiteral("system");

    // Transcript cards (WorkspaceWindowTranscript.cpp).
    TranscriptMessageCell* makeTranscriptCell(const core::TranscriptRow& row, bool expanded);
    // Runs `action` with the row's current index, after the click that asked has finished.
    void forRowLater(const std::string& id, std::function<void(std::size_t)> action);
    // The probe's fit checks over the cells shown now: (all fit, issues).
    std::pair<bool, core::Json> transcriptLayoutChecks() const;
    // Task context panel, centre preview and the screen side of the palette's commands
    // (WorkspaceWindowContextPanel.cpp, WorkspaceWindowActions.cpp).
    class ActionHost;
    // Registers the panels the features put in the window.
    void registerPanels(PanelRegistry& registry);
    TaskContextColumn* taskColumn() const;
    ConversationListPanel* conversationList() const;
    QWidget* buildCenterPreview();
    void renderContextPanel();
    void detachContextPanel();
    void bindActionHost();
    // The panels the features registered, as the layout made them.
    std::vector<std::unique_ptr<WindowPanel>> panels_;
    NativeAppPreviewView* centerPreviewView_ = nullptr;
    std::shared_ptr<core::WorkspaceActionHost> actionHost_;
    // Conversation panels: the checkpoint browser, the Up Next popover and its editor, and the
    // conversation sidebar (WorkspaceWindowConversationPanels.cpp).
    void installConversationPanels();
    void disposeConversationPanels();
    bool checkpointProbeStep(const std::string& name);
    core::Json checkpointProbeLayout() const;
    UpNextPopover* upNext_ = nullptr;
    ConversationSidebar* conversationSidebar_ = nullptr;

public:
    ConversationSidebar* conversationSidebar() const { return conversationSidebar_; }
    UpNextPopover* upNext() const { return upNext_; }

private:
    // Posture control, turn receipt bar and the approval review sheet; the draft file.
    void wirePostureAndReceipts();
    std::unique_ptr<core::WorkspaceDraftStore> draftStore_;
    TurnReceiptBar* receipts_ = nullptr;
    // The conversation memory window (WorkspaceWindowMemory.cpp): drops the open one, which
    // the model stops reaching first.
    void releaseMemoryWindow();
    // Swarm alerts: the model's alert descriptions shown as AlertDialogs over this window.
    std::shared_ptr<core::SwarmAlertPresenter> swarmAlerts_;
    void installSwarmAlerts();

    // ==== The inspector: its panel carries out its destinations; the window lays it out ======
    // (WorkspaceWindowInspectorLayout.cpp)
public:
    // The inspector's panel, once the layout made it: its pages, documents and buttons.
    InspectorPanel* inspectorPanel() const { return inspectorPanel_; }
    // Find goes to the inspector's page or to the walkthrough's activity filter.
    void findInInspection();

private:
    // What the window's navigation (WorkspaceWindow::Navigation) carries out here.
    void adapt();
    // Shows or hides the navigator.
    void toggleNavigation();
    // Puts the keyboard in the walkthrough's activity filter.
    void focusWalkthroughFilter();
    // Binds the inspector's panel to this window and hands it to the commands as their screen.
    void attachInspector();
    InspectorPanel& pane() const { return *inspectorPanel_; }
    InspectorPanel* inspectorPanel_ = nullptr;
    bool inspectorProbeStep(const std::string& name);
    void inspectorProbeLayout(core::Json& layout) const;

    // ==== The navigator: its panel carries out its lists; the window lays out its tabs ========
    // (WorkspaceWindowNavigator.cpp)
public:
    // The navigator's panel, once the layout made it: its sidebar and what it lists.
    NavigatorPanel* navigatorPanel() const { return findPanel<NavigatorPanel>(); }

private:
    bool navigatorProbeStep(const std::string& name);
    void navigatorProbeLayout(core::Json& layout) const;
    NavigatorPanel& navigator() const { return *findPanel<NavigatorPanel>(); }
    // Binds the navigator's panel to this window.
    void attachNavigator();

    // ==== Conversations in the navigator, the walkthrough's loading and the task board ========
    // (WorkspaceWindowNavigatorConversations*.cpp)
public:
    // Asks, in a window-modal sheet, before deleting a conversation of the loaded page.
    void confirmDeleteConversation(const std::string& conversation);

private:
    bool conversationProbeStep(const std::string& name);
    // Keeps New, the rows and the paging buttons in step with whether a switch may start.
    void renderConversationSwitching();
    // Pops a menu up just below `anchor`; the menu deletes itself once closed.
    static void popUpBelow(QMenu* menu, QWidget* anchor);

    // ==== Quick open and the action palette (WorkspaceWindowQuickOpen*.cpp) ==================
public:
    // The omnibar and the palette this window holds now, if any (tests and the probe read them).
    // The elaborated names declare both panel classes in this namespace.
    class QuickOpenPanel* quickOpenPanel() const;
    class ActionPalettePanel* actionPalettePanel() const;

private:
    bool quickOpenProbeStep(const std::string& name);
    void quickOpenProbeLayout(core::Json& layout) const;
    // Gives the model the factories that draw the palette and the omnibar over this window.
    void bindQuickOpen();
    QPointer<QuickOpenPanel> quickOpenPanel_;
    QPointer<ActionPalettePanel> actionPalettePanel_;

    // ==== Folder access, the Terminal hand-off, the workspace options and row menus ===========
    // (WorkspaceWindowMenus*.cpp). Each menu is built afresh and owned by the caller.
public:
    QMenu* buildWorkspaceOptionsMenu();
    QMenu* buildNavigationEntryMenu(const core::SidebarEntry& entry);
    QMenu* buildConversationMenu(const core::ConversationSummary& conversation);
    void openTerminal();
    // Opens `folder` in the user's terminal once the system lets the window read it; a refusal
    // or a failed start is reported in the notice bar (and an alert, outside the probe).
    void openFolderInTerminal(const std::string& folder);
    // The protected folder of the last refusal the window reported; none while access is fine.
    const std::optional<std::string>& deniedFolderAccessName() const {
        return deniedFolderAccessName_;
    }
    // What the options menu reads of the window now.
    core::WorkspaceOptionsState workspaceOptionsState() const;
    // Pops `menu` up just under `anchor` and deletes it once it closes.
    static void popUpMenu(QMenu* menu, QWidget* anchor);
    // Tests replace how the folder is listed for the access checks (a refusal cannot be
    // provoked with permissions when tests run as root).
    void setFolderListingForTesting(core::WorkspaceTerminalLauncher::ListDirectory listing) {
        folderListing_ = std::move(listing);
    }

private:
    // What the window's navigation (WorkspaceWindow::Navigation) carries out here.
    void recheckWorkspaceFolderAccessIfNeeded();
    // The sidebar's options button opens the options menu.
    void installMenuButton();
    using MenuClosure = std::function<std::function<void()>(const core::WorkspaceMenuItem&)>;
    QMenu* makeMenu(const QString& title, const std::vector<core::WorkspaceMenuItem>& items,
                    const MenuClosure& closureFor);
    std::function<void()> optionsMenuAction(const core::WorkspaceMenuItem& item);
    std::function<void()> entryMenuAction(const core::WorkspaceMenuItem& item,
                                          const core::SidebarEntry& entry,
                                          core::WorkspaceDestination destination);
    std::function<void()> conversationMenuAction(const core::WorkspaceMenuItem& item,
                                                 const core::ConversationSummary& conversation);
    void confirmDiscard(const core::SidebarEntry& entry);
    void presentTerminalPermissionAlert(const std::string& message);
    std::string homeFolder() const;
    std::optional<std::string> deniedFolderAccessName_;
    core::WorkspaceTerminalLauncher::ListDirectory folderListing_ =
        core::WorkspaceTerminalLauncher::listDirectory;
    core::WorkspaceTerminalLauncher::FolderAccessStatus checkFolder(const std::string& folder);

    // ==== The code tutor of the inspected file (WorkspaceWindowFileGuide*.cpp) ===============
public:
    // The tutor window opened last, while it lives.
    class CodeTutorWindow* codeTutorWindow() const;

private:
    // What the window's navigation (WorkspaceWindow::Navigation) carries out here.
    void openFileGuide();
    bool tutorProbeStep(const std::string& name);
    // The tutor's "Edit in Main Chat…": the inspector gives way to the conversation and the
    // composer gets `text` to finish; nothing is sent.
    void continueFileGuideInChat(const std::string& text);
    // The probe's step: opens the guide once the inspector shows `path`, or gives up.
    void openFileGuideWhenShown(const std::string& path, int triesLeft);
    // After the tutor closed: the focus to `returnTo` while it can take it, else the composer.
    void returnFocusAfterTutor(QWidget* returnTo);
    QPointer<QWidget> codeTutor_;
};

} // namespace vaveviv::app
