#pragma once
// The window's inspector as a panel: the header with Back, Forward, the title, Recent Changes,
// Save, Find and Reload; the diff scope bar; the evidence buttons; the text page with its find
// bar, the document view; and the page row. The panel owns these widgets and what the pane
// shows now (the page on record, the history, the related evidence, the change tint, the
// reading position of the file shown). Its controls go to the window through a few services;
// the diff scope reads the inspector model, which the panel holds weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCodeCore/inspector/BinaryDocumentLoader.hpp"
#include "VavevivCodeCore/inspector/InspectionHistory.hpp"
#include "VavevivCodeCore/inspector/InspectionPaging.hpp"
#include "VavevivCodeCore/inspector/RecentChanges.hpp"
#include "VavevivCodeCore/inspector/RunDetails.hpp"
#include "VavevivCodeCore/inspector/SavedStateDetails.hpp"
#include "VavevivCodeCore/inspector/WorkspaceDocumentHooks.hpp"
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
class InspectorModel;
} // namespace vaveviv::core

namespace vaveviv::app {

class FeaturePanelSite;

class NativeDocumentView;

class InspectorPanel final : public WindowPanel {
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

    std::weak_ptr<core::InspectorModel> model_;
    Services services_;
    // The context of every connection the panel makes: they go with the panel.
    std::unique_ptr<QObject> connections_;
    bool disposed_ = false;
};

// Registers the inspector with the window's inspector model, its navigation and its screen.
void installInspectorPanel(FeaturePanelSite& site);

} // namespace vaveviv::app
