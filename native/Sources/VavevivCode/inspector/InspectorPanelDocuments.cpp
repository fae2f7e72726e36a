// The inspector panel's documents: opening a workspace file, text in pages, PDFs and images read
// whole through the binary document loader and shown in the document view; the reading position of
// the file on screen, kept per branch, path and kind, restored when the file opens again on that
// branch and saved 0.4 s after the last change; saving an edited text file; revealing the file.
#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "VavevivCode/inspector/InspectorPanel.hpp"

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/inspector/InspectorPanelRequest.hpp"
#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/navigation/FileReveal.hpp"
#include "VavevivCodeCore/inspector/InspectedFileSave.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceFileOpen.hpp"

namespace vaveviv::app {

using core::Json;
using core::WorkspaceViewport;

namespace {

// The timer is restarted on each change, so changes at 0, 150 and 300 ms lead to one write at
// about 700 ms instead of three.
constexpr int kViewportSaveDelayMs = 400;
constexpr std::string_view kDisconnected = "The workspace disconnected.";

QString grouped(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

// A client that is not ready counts as having no capability, so callers take their simpler path:
// openWorkspaceFile then opens without asking for the branch, and openInspectedFile reads even a
// PDF path as text.
bool hasCapability(core::WorkspaceWindowModel& model, const char* capability) {
    return model.client().isReady() && model.client().capabilities().contains(capability);
}

} // namespace

// Where the model hands a loaded document whose branch it checked; nothing once the panel
// has gone.
class InspectorPanel::DocumentHooks final : public core::WorkspaceDocumentHooks {
public:
    explicit DocumentHooks(Self panel) : panel_(std::move(panel)) {}
    void presentDocument(const core::InspectedDocument& document) override {
        if (panel_) panel_->presentDocument(document);
    }
    void inspectionFailed(const std::string& message, bool initial) override {
        if (panel_) panel_->inspectionFailed(message, initial);
    }

private:
    Self panel_;
};

// Creates viewportStore and the save timer. The reply in openWorkspaceFile uses the store without
// a null test, so this has to run before a file is opened that way.
void InspectorPanel::bindDocumentView() {
    documents->onChange = [this] { scheduleViewportSave(); };
    documentHooks = std::make_unique<DocumentHooks>(guard());
    // The inspector gets a plain pointer while documentHooks keeps ownership, so the hooks object
    // must live for as long as the inspector may call it.
    workspace().inspector().setDocumentHooks(documentHooks.get());
    viewportStore = std::make_unique<core::WorkspaceViewportStore>(
        window_->folder(), core::WorkspaceViewportStore::defaultRoot(window_->environment()));
    // The timer lives with the panel's widgets; what it fires goes with the panel.
    auto* context = connections_.get();
    viewportSaveTimer = new QTimer(inspector);
    viewportSaveTimer->setSingleShot(true);
    viewportSaveTimer->setInterval(kViewportSaveDelayMs);
    // The lambdas capture a bare this. Passing the context object makes Qt drop the connections
    // when it is destroyed, before they could run on a panel that is gone.
    QObject::connect(viewportSaveTimer, &QTimer::timeout, context, [this] { saveViewport(); });
    // Selection and scrolling of a text page move its reading position.
    QObject::connect(inspection, &QPlainTextEdit::cursorPositionChanged, context,
                     [this] { scheduleViewportSave(); });
    // Scroll bars also report values set by code, not just by the user; restoreTextViewport raises
    // viewportRestoring to keep its own moves from being scheduled as changes.
    QObject::connect(inspection->verticalScrollBar(), &QScrollBar::valueChanged, context,
                     [this] { scheduleViewportSave(); });
    QObject::connect(inspection->horizontalScrollBar(), &QScrollBar::valueChanged, context,
                     [this] { scheduleViewportSave(); });
}

// With the branch capability the file opens only once the branch reply is in, because a saved
// position belongs to one branch. Without it the file opens at once at its start.
void InspectorPanel::openWorkspaceFile(const std::string& path) {
    if (!hasCapability(workspace(), "workspace-branch-v1")) {
        openInspectedFile(path, std::nullopt);
        return;
    }
    const auto generation = workspace().inspector().generations().inspection;
    sendGuarded(
        "workspace.branch", Json::object(),
        [generation, path](InspectorPanel& w, core::WorkspaceWindowModel& m,
                           const core::RequestResult& result) {
            // The generation was taken before the request was sent. A reply that comes after the
            // inspector turned to something else is dropped, as it would otherwise open this path
            // over the newer choice.
            if (!core::fileOpenReplyCurrent(generation, m.inspector().generations().inspection,
                                            m.inspector().inspectedFile(), path))
                return;
            // The store is passed as a callable, so the saved positions are read from it only if
            // planFileOpen asks for them.
            auto plan = core::planFileOpen(path, result, [&w] { return w.viewportStore->load(); });
            // Set before the file is opened: presentDocument and textPageShown both read
            // viewportBranch() to decide whether a reading position is tracked.
            if (plan.viewportBranch) m.inspector().setViewportBranch(*plan.viewportBranch);
            if (plan.notice) m.showNotice(*plan.notice);
            w.openInspectedFile(path, std::move(plan.viewport));
        });
}

// Chooses the route from the path's kind, not from the contents. PDFs and images go through the
// binary loader when the engine offers it; everything else, including those kinds without the
// capability, is requested as a text page from files.read.
void InspectorPanel::openInspectedFile(const std::string& path,
                                       std::optional<WorkspaceViewport> saved) {
    const auto kind = WorkspaceViewport::kindForPath(path);
    const bool binary =
        kind == WorkspaceViewport::Kind::pdf || kind == WorkspaceViewport::Kind::image;
    if (binary && hasCapability(workspace(), "binary-inspection-v1")) {
        // The request, progress and completion callbacks below compare this value with the
        // inspector's current generation, so a load overtaken by a later inspection no longer
        // touches the panel.
        const auto generation = workspace().inspector().beginInspection();
        if (binaryDocumentLoader) binaryDocumentLoader->cancel();
        // Kept until presentDocument has opened the bytes, since a position cannot be applied
        // before there is a document. An empty value is stored as well, which clears what an
        // earlier open may have left.
        pendingDocumentRestore = std::move(saved);
        // Held weakly so that a load in progress does not keep the window model alive.
        std::weak_ptr<core::WorkspaceWindowModel> weakModel = workspace().shared_from_this();
        // Ties the load to the present client. If the serial has changed by the next chunk, that
        // chunk fails as disconnected instead of being sent to a different client halfway through
        // the file.
        const auto serial = workspace().clientSerial();
        auto loader = core::BinaryDocumentLoader::create(
            path, [weakModel, serial, generation](Json params, core::Completion completion) {
                const auto m = weakModel.lock();
                // Each refusal here still calls the completion with an error, so the loader learns
                // that its request ended and does not wait for a reply.
                if (!m || m->clientSerial() != serial) {
                    completion(std::unexpected(core::BridgeError{std::string(kDisconnected)}));
                    return;
                }
                // A load the inspector moved away from asks for nothing more.
                if (m->inspector().generations().inspection != generation) {
                    completion(std::unexpected(core::BridgeError{"Superseded."}));
                    return;
                }
                m->client().request("files.readBinary", std::move(params), core::makeUuid(),
                                    std::move(completion));
            });
        const auto self = guard();
        loader->onProgress = [self, generation](std::int64_t got, std::int64_t total) {
            if (!self || self->workspace().inspector().generations().inspection != generation)
                return;
            const auto text =
                QStringLiteral("Loading %1 / %2 bytes…").arg(grouped(got), grouped(total));
            self->pageLabel->setText(text);
            self->pageLabel->setToolTip(text);
        };
        // The callback is stored in the loader itself. Capturing the shared pointer would make the
        // loader own itself and never be freed.
        std::weak_ptr<core::BinaryDocumentLoader> weakLoader = loader;
        loader->onComplete = [self, weakLoader, generation, path,
                              kind](core::BinaryDocumentLoader::Outcome outcome) {
            // Besides the generation, the finished loader must still be the panel's current one; a
            // loader that was replaced or reset has its outcome ignored.
            if (!self || self->binaryDocumentLoader == nullptr ||
                self->binaryDocumentLoader != weakLoader.lock() ||
                self->workspace().inspector().generations().inspection != generation)
                return;
            // Cleared before the outcome is examined, so neither a failed nor a finished loader is
            // left for the next open to cancel.
            self->binaryDocumentLoader.reset();
            if (!outcome) {
                self->inspectionFailed(outcome.error().message, true);
                return;
            }
            core::InspectedDocument document{std::move(*outcome), path,
                                             std::string(WorkspaceViewport::kindText(kind)),
                                             std::nullopt};
            // With a known branch the document goes through the model's branch check and returns
            // by way of DocumentHooks. Without one it is shown directly, and presentDocument then
            // records no position for it.
            if (const auto& branch = self->workspace().inspector().viewportBranch())
                self->workspace().inspector().checkDocumentBranch(std::move(document), *branch);
            else
                self->presentDocument(document);
        };
        // Stored before start(), because onComplete compares itself with this member and would
        // discard a result delivered while start() is still running.
        binaryDocumentLoader = loader;
        loader->start();
        return;
    }
    core::InspectorModel::SavedViewport restore;
    const bool restoring = saved.has_value();
    // Copied out before saved is moved from on the next line; restore then supplies the page
    // offset and trail for the request. With nothing saved, the request asks for offset 0 with an
    // empty trail.
    if (saved) restore = {path, saved->branch, saved->pageOffset, saved->pageTrail};
    pendingTextRestore = std::move(saved);
    workspace().inspector().showPage(
        "files.read", Json{{"path", path}}, restoring ? restore.pageOffset : 0,
        restoring ? restore.pageTrail : std::vector<std::int64_t>{}, std::nullopt,
        restoring ? std::optional(restore) : std::nullopt);
}

// Opens the bytes first and swaps the widgets only on success, so a document that cannot be opened
// leaves the text view in place when inspectionFailed reports it. A kind text that is not
// recognised changes nothing at all.
void InspectorPanel::presentDocument(const core::InspectedDocument& document) {
    const auto kind = WorkspaceViewport::kindFromText(document.kind);
    if (!kind) return;
    // This QByteArray constructor makes its own copy, so the document view does not depend on the
    // lifetime of the document passed in.
    const auto bytes =
        QByteArray(document.bytes.data(), static_cast<qsizetype>(document.bytes.size()));
    if (const auto error = documents->open(bytes, *kind)) {
        inspectionFailed(*error, true);
        return;
    }
    inspection->hide();
    documents->show();
    inspectionFind->setEnabled(false);
    // The document view has only just been shown, so its size may still be pending. Activating the
    // window's layout and then the inspector's settles the geometry before a position is restored
    // against it.
    if (auto* frame = inspector->window()->layout()) frame->activate();
    if (inspector->layout() != nullptr) inspector->layout()->activate();
    // Moving from an optional leaves it engaged, hence the explicit reset. The position is used at
    // most once, and one saved for another path is dropped here.
    auto restore = std::move(pendingDocumentRestore);
    pendingDocumentRestore.reset();
    if (restore && restore->path == document.path) documents->restore(restore);
    if (const auto& branch = workspace().inspector().viewportBranch()) {
        // The panel's viewport and the inspector's copy get the same path and branch, because
        // saveViewport stops tracking as soon as the two disagree. The time is kept in seconds:
        // 1500 ms becomes 1.5.
        currentViewport =
            WorkspaceViewport::make(*branch, document.path, *kind,
                                    static_cast<double>(workspace().status().epochMillis()) / 1000);
        workspace().inspector().setCurrentViewport(
            core::InspectorModel::SavedViewport{document.path, *branch, 0, {}});
    }
    const auto label = grouped(static_cast<std::int64_t>(document.bytes.size())) +
                       QStringLiteral(" bytes · Read only");
    pageLabel->setText(label);
    pageLabel->setToolTip(label);
}

// Runs after renderTextPage has filled shownTextPage. It starts tracking the reading position of
// the new page and, if a saved position belongs to this very page, applies it.
void InspectorPanel::textPageShown() {
    // Taken before any early return, so a position meant for this open cannot be applied to some
    // later page.
    auto restore = std::move(pendingTextRestore);
    pendingTextRestore.reset();
    const auto& page = shownTextPage;
    if (!page || page->method != "files.read") return;
    const auto& branch = workspace().inspector().viewportBranch();
    // A position is stored per branch, so without one nothing is tracked; the empty
    // currentViewport turns scheduleViewportSave and saveViewport into no-ops.
    if (!branch) {
        currentViewport.reset();
        return;
    }
    // The trail of earlier pages, as the page request carried it.
    std::vector<std::int64_t> trail;
    // Path and offset must both match before a trail is taken over. The inspector's tracked page
    // comes first, then the saved position; if neither is this page, the trail stays empty.
    if (const auto& tracked = workspace().inspector().currentViewport();
        tracked && tracked->path == page->path && tracked->pageOffset == page->offset)
        trail = tracked->pageTrail;
    else if (restore && restore->path == page->path && restore->pageOffset == page->offset)
        trail = restore->pageTrail;
    // Whatever is not CSV is recorded as code, even a PDF path that was read as text. saveViewport
    // picks its source by this kind, so it must name the view that is really showing the file.
    const auto kind = WorkspaceViewport::kindForPath(page->path) == WorkspaceViewport::Kind::csv
                          ? WorkspaceViewport::Kind::csv
                          : WorkspaceViewport::Kind::code;
    currentViewport = WorkspaceViewport::make(
        *branch, page->path, kind, static_cast<double>(workspace().status().epochMillis()) / 1000,
        page->offset, trail);
    workspace().inspector().setCurrentViewport(
        core::InspectorModel::SavedViewport{page->path, *branch, page->offset, trail});
    // Selection and scroll are relative to one page: a selection at 120 on the page at offset 4096
    // means nothing on the page at offset 0.
    if (restore && restore->path == page->path && restore->pageOffset == page->offset)
        restoreTextViewport(*restore);
}

// Brings a saved position onto the current text, which may be shorter than when it was saved. The
// signals raised on the way are ignored for saving while viewportRestoring is set.
void InspectorPanel::restoreTextViewport(const WorkspaceViewport& viewport) {
    viewportRestoring = true;
    // characterCount includes the closing block separator, so "abc" counts 4 and the usable length
    // is 3. With length 12, a saved selection at 10 of length 5 is cut to 2.
    const auto length = static_cast<std::int64_t>(inspection->document()->characterCount() - 1);
    const auto location = std::clamp<std::int64_t>(viewport.selectionLocation, 0, length);
    const auto extent = std::clamp<std::int64_t>(viewport.selectionLength, 0, length - location);
    QTextCursor cursor(inspection->document());
    cursor.setPosition(static_cast<int>(location));
    cursor.setPosition(static_cast<int>(location + extent), QTextCursor::KeepAnchor);
    // The cursor is set before the scroll values because setting it can scroll the view; the other
    // way round, the restored scroll position could be lost.
    inspection->setTextCursor(cursor);
    // Pending layout changes are carried out first, since setValue limits an offset to the range
    // the scroll bar has at that moment.
    if (auto* frame = inspector->window()->layout()) frame->activate();
    // The scroll bars hold their own ranges: an offset beyond them stops at the end.
    inspection->horizontalScrollBar()->setValue(static_cast<int>(viewport.scrollX));
    inspection->verticalScrollBar()->setValue(static_cast<int>(viewport.scrollY));
    viewportRestoring = false;
}

// Does nothing while no position is tracked, during a restore, or before bindDocumentView has made
// the timer. Starting a timer that is already running begins its delay anew.
void InspectorPanel::scheduleViewportSave() {
    if (!currentViewport || viewportRestoring || viewportSaveTimer == nullptr) return;
    viewportSaveTimer->start();
}

// Called by the timer and also directly, as presentGateReport does before it clears the view.
// Stopping the timer keeps a pending tick from saving the same position a second time.
void InspectorPanel::saveViewport() {
    if (viewportSaveTimer != nullptr) viewportSaveTimer->stop();
    if (!currentViewport || viewportRestoring) return;
    // The pane moved on to something else: nothing is tracked any more.
    const auto& tracked = workspace().inspector().currentViewport();
    if (!tracked || tracked->path != currentViewport->path ||
        tracked->branch != currentViewport->branch) {
        currentViewport.reset();
        return;
    }
    // The new values go into a copy, and currentViewport takes them over only after the store
    // accepted the write.
    auto copy = *currentViewport;
    if (copy.kind == WorkspaceViewport::Kind::pdf || copy.kind == WorkspaceViewport::Kind::image) {
        documents->capture(copy);
    } else {
        const auto cursor = inspection->textCursor();
        const auto limit = WorkspaceViewport::kMaxSelection;
        // A selection from 10 to 25 is kept as location 10 and length 15. Its direction is not
        // kept: restoring puts the cursor at the end of the selection.
        copy.selectionLocation = std::min<std::int64_t>(cursor.selectionStart(), limit);
        copy.selectionLength =
            std::min<std::int64_t>(cursor.selectionEnd() - cursor.selectionStart(), limit);
        // The text view scrolls by lines vertically: the offset kept is its scroll bar's value,
        // which restoring gives back to the same scroll bar.
        copy.scrollX = std::clamp<double>(inspection->horizontalScrollBar()->value(), 0,
                                          WorkspaceViewport::kMaxScroll);
        copy.scrollY = std::clamp<double>(inspection->verticalScrollBar()->value(), 0,
                                          WorkspaceViewport::kMaxScroll);
    }
    copy.updatedAt = static_cast<double>(workspace().status().epochMillis()) / 1000;
    // The flag limits a run of failed saves to one notice; without it each pause in scrolling
    // could raise another. A save that succeeds clears it, so a later failure is announced again.
    if (const auto saved = viewportStore->save(copy); !saved) {
        if (!viewportSaveFailed)
            workspace().showNotice("Could not save the file position. " + saved.error().message);
        viewportSaveFailed = true;
        return;
    }
    currentViewport = std::move(copy);
    viewportSaveFailed = false;
}

std::string InspectorPanel::inspectedText() const {
    // The document's raw text keeps U+00A0 and U+2028 as they came (plain text rewrites
    // them); its blocks are joined by U+2029, which stands for the line feeds that split them.
    // Carriage returns before line feeds are not kept by the view: saving restores them.
    auto text = inspection->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

// Writes the editor's text only if the page on screen is an editable files.read page of the
// inspected file. Its revision must begin with "rev-", and "rev-blocked" is refused although it
// has that prefix.
void InspectorPanel::saveFile() {
    const auto& file = workspace().inspector().inspectedFile();
    const auto& page = shownTextPage;
    if (!file || workspace().inspector().inspectedDiff() || inspection->isReadOnly() || !page ||
        page->method != "files.read" || page->path != *file || !page->editable)
        return;
    // Only a page that is the whole file may replace it.
    if (page->offset != 0 || !page->revision.starts_with("rev-") || page->revision == "rev-blocked")
        return;
    const auto text = inspectedText();
    // The revision read with the page is handed over with the text. On failure the method returns
    // before touching the editor's state, so the text still counts as edited and Save stays
    // available.
    const auto saved =
        core::InspectedFileSave::save(window_->folder(), *file, text, page->revision);
    if (!saved) {
        workspace().showNotice(saved.error().notice);
        return;
    }
    // The shown page takes the revision and size just written, so the next save is made against
    // this version and not the one first read.
    auto updated = *page;
    updated.revision = saved->revision;
    updated.size = static_cast<std::int64_t>(saved->size);
    shownTextPage = updated;
    editorDirty = false;
    // What is on disk now is the text undo returns to as unmodified.
    inspection->document()->setModified(false);
    saveFileButton->setEnabled(false);
    const auto label =
        QStringLiteral("Saved · %1 bytes · Editable").arg(static_cast<qulonglong>(saved->size));
    pageLabel->setText(label);
    pageLabel->setToolTip(label);
    // The save changed the file against the last commit: its tint follows what is now on disk.
    loadRecentChangeHighlights(updated.path);
}

void InspectorPanel::revealFile() {
    const auto& file = workspace().inspector().inspectedFile();
    if (!file) return;
    // The inspected path is relative to the workspace folder: "src/a.cpp" in "/work/app" is
    // revealed as "/work/app/src/a.cpp".
    revealInFiles(qt(window_->folder() + "/" + *file));
}

} // namespace vaveviv::app
