#pragma once
// The window's inspector as a panel: the header with Back, Forward, the title, Recent Changes,
// Save, Find and Reload; the diff scope bar; the evidence buttons; the text page with its find
// bar, the document view; and the page row. The panel owns these widgets and what the pane
// shows now (the page on record, the history, the related evidence, the change tint, the
// reading position of the file shown). Its controls go through a few services; the diff scope
// reads the inspector model, which the panel holds weakly.
//
// Once the window has laid it out and attached it, the panel carries out the inspector's
// destinations itself (InspectorPanelRouter.cpp, InspectorPanelPages.cpp,
// InspectorPanelDocuments.cpp) and is the window's InspectorScreen: the router, the reports,
// the paged texts, the documents with their reading positions, saving, and the CI gate's
// report. What only the window knows it asks of the window it was attached to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "VavevivCode/inspector/InspectorScreen.hpp"
#include "VavevivCode/widgets/PanelHandle.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/inspector/BinaryDocumentLoader.hpp"
#include "VavevivCodeCore/inspector/InspectionHistory.hpp"
#include "VavevivCodeCore/inspector/InspectionPaging.hpp"
#include "VavevivCodeCore/inspector/RecentChanges.hpp"
#include "VavevivCodeCore/inspector/RunDetails.hpp"
#include "VavevivCodeCore/inspector/SavedStateDetails.hpp"
#include "VavevivCodeCore/inspector/WorkspaceDocumentHooks.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"
#include "VavevivCodeCore/workspace/WorkspaceViewportStore.hpp"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vaveviv::core {
class CiGateReport;
struct CodeDeclaration;
class InspectorModel;
class MainQueue;
class WorkspaceWindowModel;
} // namespace vaveviv::core

namespace vaveviv::app {

class FeaturePanelSite;

class NativeDocumentView;
class WorkspaceJumpBarView;

class InspectorPanel final : public WindowPanel, public InspectorScreen {
public:
    // What the inspector's controls ask of the window; an unset service does nothing.
    struct Services {
        std::function<void()> backToChat;
        std::function<void()> back;
        std::function<void()> forward;
        std::function<void()> toggleRecentChanges;
        std::function<void()> save;
        std::function<void()> find;
        std::function<void()> reload;
        std::function<void()> showSourceControl;
        std::function<void(const core::InspectionDestination&)> inspect;
        std::function<void()> openFileGuide;
        std::function<void()> openRecordedOutput;
        std::function<void()> jumpToChanges;
        std::function<void()> prepareReview;
        std::function<void()> previousPage;
        std::function<void()> nextPage;
        std::function<void()> reveal;
        // The user changed the text page (not a page being loaded).
        std::function<void()> edited;
    };

    // What the inspector's pages ask of the window that lays them out: the window's model and
    // place, its layout, its toolbar's history and jump bar, the composer and the other
    // panels' destinations. The window outlives the panels it attaches.
    class Window {
    public:
        virtual ~Window() = default;
        virtual core::WorkspaceWindowModel& model() = 0;
        virtual const std::string& folder() const = 0;
        virtual core::MainQueue* main() const = 0;
        virtual const core::Environment& environment() const = 0;
        // Lays the window's columns out again (the centre inspector opened or closed).
        virtual void adapt() = 0;
        // The toolbar's Back and Forward follow the inspector's history.
        virtual void historyChanged(bool canGoBack, bool canGoForward) = 0;
        virtual void updateJumpBar() = 0;
        virtual std::string composerText() const = 0;
        virtual void focusComposer() = 0;
        virtual bool hasAttachedSheet() const = 0;
        // Find goes to the page or to the walkthrough's filter, as the window's state says.
        virtual void findInInspection() = 0;
        virtual void showMemory() = 0;
        virtual void navigate(core::WorkspaceDestination destination) = 0;
        virtual void readFile(const std::string& relative) = 0;
    };

    // The text page the inspector shows, as saving, the tint, the file guide and the probe read it.
    struct ShownTextPage {
        std::string method; // "files.read", "changes.read" or "artifact.read"
        std::string path;
        std::int64_t offset = 0;
        std::int64_t size = 0; // the content's whole size in bytes
        std::string revision;
        bool editable = false;
        // The file line (1-based) the page starts at; none when unknown.
        std::optional<std::int64_t> lineBase;
    };

    // The model is held weakly: the diff scope does nothing once it has gone.
    InspectorPanel(std::weak_ptr<core::InspectorModel> inspector, Services services,
                   QWidget* parent);
    ~InspectorPanel() override;

    // Registers the inspector for the window's inspector place.
    static void registerIn(PanelRegistry& registry, std::weak_ptr<core::InspectorModel> inspector,
                           Services services);

    QWidget* widget() const override { return inspector; }
    void dispose() override;

    // Binds the panel to the window that laid it out: its document view, the document hooks
    // and the reading positions. Nothing below is called before.
    void attach(Window& window);

    // The path above a file shown (its segments from the workspace folder down; hidden for
    // anything else), and a click on one of them: a folder lists in the navigator.
    void showBreadcrumb();
    void openBreadcrumb(const std::string& path);

    // ---- The router and its reports (InspectorPanelRouter.cpp) ----
    // Every destination opens here: recorded in the history when asked, the pane reset, the one
    // request that fetches it sent.
    void inspect(const core::InspectionDestination& destination, bool addToHistory);
    void resetConversationInspection();
    void showReport(const std::string& method, const core::Json& reply);
    void inspectionFailed(const std::string& message, bool initial);
    void inspectBack();
    void inspectForward();
    // The related-evidence menu's item titles after its title item.
    std::vector<std::string> relatedEvidenceTitles() const;
    void chooseRelatedEvidence(std::size_t index);

    // ---- Paged texts, lines and the change tint (InspectorPanelPages.cpp) ----
    void showPage(const std::string& method, const core::Json& reply, std::int64_t offset,
                  const std::vector<std::int64_t>& trail);
    // Opens a file at its first page and follows Next Page to the page that holds `line`.
    void inspectFileLine(const std::string& path, std::int64_t line,
                         std::optional<std::int64_t> column);
    // Moves the text page to a file line (1-based) and, when given, a column.
    void goToLine(std::int64_t line, std::optional<std::int64_t> column);
    // Selects a declaration of the page on screen (the code tutor's jump).
    void selectDeclaration(const core::CodeDeclaration& declaration);

    // ---- Documents, reading positions, saving and the CI gate (InspectorPanelDocuments.cpp) --
    // Opens a workspace file: text in pages, PDFs and images whole.
    void openWorkspaceFile(const std::string& path);
    // A text page of a file was shown: its reading position may be restored and tracked.
    void textPageShown();
    void saveViewport();
    // The text the inspector holds, exactly: line ends and separators as the page had them.
    std::string inspectedText() const;
    void switchAgentProfile(const std::string& identifier);
    void runDazCiGate();
    // Agent activity was recorded: a file page on screen may no longer be what is on disk.
    void workspaceActivityRecorded();

    // ---- InspectorScreen: the inspector's buttons ----
    // Leaves the centre inspector for the conversation, its reading position kept.
    void backToChat() override;
    void reloadPage() override;
    void findInInspection() override;
    void previousPage() override;
    void nextPage() override;
    void saveFile() override;
    void revealFile() override;
    void fileEdited() override;
    void toggleRecentChanges() override;
    void jumpToRecentChanges() override;
    void openRecordedOutput() override;

    // The find bar over the text page: shown with the keyboard in its field, or hidden.
    void showFindBar();
    bool findBarVisible() const;
    void findNext(bool backward);

    // ---- The widgets ----
    QWidget* inspector = nullptr;
    QPushButton* backToChatButton = nullptr;
    QPushButton* inspectionBack = nullptr;
    QPushButton* inspectionForward = nullptr;
    QLabel* inspectorTitle = nullptr;
    QPushButton* highlightChangesButton = nullptr;
    QPushButton* saveFileButton = nullptr;
    QPushButton* inspectionFind = nullptr;
    QPushButton* reloadButton = nullptr;
    QPointer<WorkspaceJumpBarView> breadcrumb;
    QWidget* diffBar = nullptr;
    QButtonGroup* diffScope = nullptr;
    QPushButton* fileGuideButton = nullptr;
    QPushButton* recordedOutput = nullptr;
    QPushButton* jumpToChangesButton = nullptr;
    QPushButton* relatedEvidence = nullptr;
    QMenu* relatedMenu = nullptr;
    QPushButton* prepareCodeReview = nullptr;
    QPlainTextEdit* inspection = nullptr;
    QWidget* findBar = nullptr;
    QLineEdit* findField = nullptr;
    NativeDocumentView* documents = nullptr;
    QPushButton* previousButton = nullptr;
    QPushButton* moreButton = nullptr;
    QPushButton* revealButton = nullptr;
    QLabel* pageLabel = nullptr;

    // ---- What the pane shows now ----
    bool editorDirty = false;
    // The page line shown before the first edit, shown again when undo returns to the text read.
    QString cleanPageLabel;
    std::optional<ShownTextPage> shownTextPage;
    core::InspectionHistory inspectionHistory;
    std::function<void()> reloadInspection;
    std::function<void()> nextChunk;
    std::function<void()> previousChunk;
    bool centerInspectorOpen = false;
    bool sidebarPreferred = true;
    bool inspectionLoading = false; // setting text that is no edit
    // The request of the page shown.
    std::optional<core::PageRequest> shownPageRequest;
    std::vector<core::RunDetails::Related> evidenceLinks;
    std::optional<core::SavedStateDetails> savedStateDetails;
    std::vector<std::string> relatedTitles;
    std::function<void(std::size_t)> openRelated;
    bool highlightRecentChanges = true;
    core::RecentChanges recentChanges;
    core::RecentChanges pageChanges;
    std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> pendingLineJump;
    std::optional<std::pair<std::string, std::int64_t>> followingLine;

    // ---- The documents and the reading position of the file shown ----
    std::unique_ptr<core::WorkspaceDocumentHooks> documentHooks;
    std::shared_ptr<core::BinaryDocumentLoader> binaryDocumentLoader;
    std::unique_ptr<core::WorkspaceViewportStore> viewportStore;
    std::optional<core::WorkspaceViewport> currentViewport;
    // The saved position a text file was opened at, restored once its page shows.
    std::optional<core::WorkspaceViewport> pendingTextRestore;
    // The saved position of a document being loaded.
    std::optional<core::WorkspaceViewport> pendingDocumentRestore;
    QTimer* viewportSaveTimer = nullptr;
    bool viewportRestoring = false;
    bool viewportSaveFailed = false;

private:
    void buildFindBar();

    // This panel as a callback holds it: empty once the panel is disposed or gone.
    using Self = PanelHandle<InspectorPanel>;
    Self guard() const;
    core::WorkspaceWindowModel& workspace() const { return window_->model(); }

    void prepareInspection(const std::string& title, const std::optional<std::string>& file,
                           bool diff, bool contextSummary);
    // Empties the page (titled `title`, naming `file` or its diff), as a new inspection or a
    // new conversation starts.
    void clearInspectedPage(const std::string& title, const std::optional<std::string>& file,
                            bool diff);
    void updateInspectionHistoryButtons();
    void showReportStyle();
    void setInspectionPlainText(const QString& text, int pointSize, bool monospaced);
    void setPageLabel(const QString& text, const QString& tooltip = {});
    void clearPageButtons();
    void requestPage(core::PageRequest request);
    void renderTextPage(const core::PageRequest& request, const core::TextPage& page);
    void setRelatedEvidence(const std::string& title, const std::vector<std::string>& items,
                            const QString& accessibility, const QString& tooltip,
                            std::function<void(std::size_t)> open);
    void showRunDetails(const core::Json& reply);
    void loadRecentChangeHighlights(const std::string& path);
    void applyRecentChangeHighlights();
    int currentPageLine() const;

    class DocumentHooks;
    void bindDocumentView();
    void openInspectedFile(const std::string& path, std::optional<core::WorkspaceViewport> saved);
    void presentDocument(const core::InspectedDocument& document);
    void restoreTextViewport(const core::WorkspaceViewport& viewport);
    void scheduleViewportSave();
    void presentGateReport(const core::CiGateReport& report);
    // Sends `method` through the window model's current client (InspectorPanelRequest.hpp).
    template <typename Handler>
    void sendGuarded(const std::string& method, core::Json params, Handler handler);

    Window* window_ = nullptr;

    std::weak_ptr<core::InspectorModel> model_;
    Services services_;
    // The context of every connection the panel makes: they go with the panel.
    std::unique_ptr<QObject> connections_;
    bool disposed_ = false;
};

// Registers the inspector with the window's inspector model, its navigation and its screen.
void installInspectorPanel(FeaturePanelSite& site);

} // namespace vaveviv::app
