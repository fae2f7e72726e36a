// Opening a workspace file in the inspector: text in pages, PDFs and images read whole through
// the binary document loader and shown in the document view; the reading position of the file
// on screen, kept per branch, path and kind, restored when the file opens again on that branch
// and saved 0.4 s after the last change; saving an edited text file; revealing the file.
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

#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/navigation/FileReveal.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindowGuardedRequest.hpp"
#include "VavevivCodeCore/inspector/InspectedFileSave.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceFileOpen.hpp"

namespace vaveviv::app {

using core::Json;
using core::WorkspaceViewport;

namespace {

constexpr int kViewportSaveDelayMs = 400;
constexpr std::string_view kDisconnected = "The workspace disconnected.";

// Digits are grouped as the user's locale does it: 1234567 reads 1,234,567 in US English.
QString grouped(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

// A client that is not ready counts as having no capability, so callers fall back to the simpler
// path instead of sending a request.
bool hasCapability(core::WorkspaceWindowModel& model, const char* capability) {
    return model.client().isReady() && model.client().capabilities().contains(capability);
}

} // namespace

// Where the model hands a loaded document whose branch it checked; nothing once the window
// has gone.
class WorkspaceWindow::DocumentHooks final : public core::WorkspaceDocumentHooks {
public:
    explicit DocumentHooks(WorkspaceWindow* window) : window_(window) {}
    void presentDocument(const core::InspectedDocument& document) override {
        if (window_) window_->presentDocument(document);
    }
    void inspectionFailed(const std::string& message, bool initial) override {
        if (window_) window_->inspectionFailed(message, initial);
    }

private:
    // Turns null by itself when the window is destroyed, which makes both hooks above do nothing
    // from then on.
    QPointer<WorkspaceWindow> window_;
};

// Sets up tracking of the reading position: changes in the document view, and in the text view's
// cursor and scroll bars, all lead to scheduleViewportSave, and the timer leads to saveViewport.
// Call it once the pane's widgets exist, since it connects to them directly.
void WorkspaceWindow::bindDocumentView() {
    pane().documents->onChange = [this] { scheduleViewportSave(); };
    pane().documentHooks = std::make_unique<DocumentHooks>(this);
    // The model is given a plain pointer while the pane owns the hooks, so the pane's object has
    // to stay in place for as long as the model may call it.
    model_->inspector().setDocumentHooks(pane().documentHooks.get());
    pane().viewportStore = std::make_unique<core::WorkspaceViewportStore>(
        folder_, core::WorkspaceViewportStore::defaultRoot(services_.environment));
    pane().viewportSaveTimer = new QTimer(this);
    pane().viewportSaveTimer->setSingleShot(true);
    pane().viewportSaveTimer->setInterval(kViewportSaveDelayMs);
    connect(pane().viewportSaveTimer, &QTimer::timeout, this, [this] { saveViewport(); });
    // Selection and scrolling of a text page move its reading position.
    connect(pane().inspection, &QPlainTextEdit::cursorPositionChanged, this,
            [this] { scheduleViewportSave(); });
    connect(pane().inspection->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { scheduleViewportSave(); });
    connect(pane().inspection->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { scheduleViewportSave(); });
}

// Asks for the current branch before opening, because a saved position belongs to a branch. An
// engine without that capability gets the file opened at once, from its start and with no saved
// position.
void WorkspaceWindow::openWorkspaceFile(const std::string& path) {
    if (!hasCapability(*model_, "workspace-branch-v1")) {
        openInspectedFile(path, std::nullopt);
        return;
    }
    // Taken before the request goes out, so the reply can tell whether the inspector has moved to
    // something else in the meantime.
    const auto generation = model_->inspector().generations().inspection;
    sendGuarded(
        this, *model_, "workspace.branch", Json::object(),
        [generation, path](WorkspaceWindow& w, core::WorkspaceWindowModel& m,
                           const core::RequestResult& result) {
            if (!core::fileOpenReplyCurrent(generation, m.inspector().generations().inspection,
                                            m.inspector().inspectedFile(), path))
                return;
            // The store is passed as a function, which leaves it to the plan whether saved
            // positions are read at all.
            auto plan =
                core::planFileOpen(path, result, [&w] { return w.pane().viewportStore->load(); });
            // The branch must be set before the file opens: the loader's completion,
            // presentDocument and textPageShown all read it from the inspector.
            if (plan.viewportBranch) m.inspector().setViewportBranch(*plan.viewportBranch);
            if (plan.notice) m.showNotice(*plan.notice);
            w.openInspectedFile(path, std::move(plan.viewport));
        });
}

// PDFs and images go through the binary loader if the engine offers it. Everything else, including
// a PDF on an engine without that capability, is requested as text pages through files.read.
// Either way the saved position is parked in the pane until the content is on screen.
void WorkspaceWindow::openInspectedFile(const std::string& path,
                                        std::optional<WorkspaceViewport> saved) {
    const auto kind = WorkspaceViewport::kindForPath(path);
    const bool binary =
        kind == WorkspaceViewport::Kind::pdf || kind == WorkspaceViewport::Kind::image;
    if (binary && hasCapability(*model_, "binary-inspection-v1")) {
        // Starts a new inspection and keeps its number. The callbacks below compare it with the
        // inspector's current number, so a load that has been overtaken cannot write to the pane.
        const auto generation = model_->inspector().beginInspection();
        if (pane().binaryDocumentLoader) pane().binaryDocumentLoader->cancel();
        pane().pendingDocumentRestore = std::move(saved);
        std::weak_ptr<core::WorkspaceWindowModel> weakModel = model_;
        const auto serial = model_->clientSerial();
        auto loader = core::BinaryDocumentLoader::create(
            path, [weakModel, serial, generation](Json params, core::Completion completion) {
                const auto m = weakModel.lock();
                // A different serial means the model's client is no longer the one this load began
                // with, so the load ends with an error instead of continuing on another
                // connection.
                if (!m || m->clientSerial() != serial) {
                    completion(std::unexpected(core::BridgeError{std::string(kDisconnected)}));
                    return;
                }
                // A load the inspector moved away from asks for nothing more.
                if (m->inspector().generations().inspection != generation) {
                    // The completion is called even for an abandoned load, so the loader gets an
                    // answer to its request rather than waiting for one.
                    completion(std::unexpected(core::BridgeError{"Superseded."}));
                    return;
                }
                m->client().request("files.readBinary", std::move(params), core::makeUuid(),
                                    std::move(completion));
            });
        QPointer<WorkspaceWindow> self(this);
        loader->onProgress = [self, generation](std::int64_t got, std::int64_t total) {
            if (!self || self->model_->inspector().generations().inspection != generation) return;
            const auto text =
                QStringLiteral("Loading %1 / %2 bytes…").arg(grouped(got), grouped(total));
            self->pane().pageLabel->setText(text);
            self->pane().pageLabel->setToolTip(text);
        };
        // The callback is stored in the loader itself. Capturing a shared pointer there would make
        // the loader keep itself alive.
        std::weak_ptr<core::BinaryDocumentLoader> weakLoader = loader;
        loader->onComplete = [self, weakLoader, generation, path,
                              kind](core::BinaryDocumentLoader::Outcome outcome) {
            // The null test is needed beside the comparison: an expired weak pointer locks to
            // null, which would equal an empty pane slot and let a dropped loader through.
            if (!self || self->pane().binaryDocumentLoader == nullptr ||
                self->pane().binaryDocumentLoader != weakLoader.lock() ||
                self->model_->inspector().generations().inspection != generation)
                return;
            self->pane().binaryDocumentLoader.reset();
            if (!outcome) {
                self->inspectionFailed(outcome.error().message, true);
                return;
            }
            core::InspectedDocument document{std::move(*outcome), path,
                                             std::string(WorkspaceViewport::kindText(kind)),
                                             std::nullopt};
            // With a known branch the model checks it first, and the document comes back through
            // DocumentHooks. Without one there is nothing to compare, so it is shown directly.
            if (const auto& branch = self->model_->inspector().viewportBranch())
                self->model_->inspector().checkDocumentBranch(std::move(document), *branch);
            else
                self->presentDocument(document);
        };
        // Stored before the start, because onComplete discards the result of a loader that is not
        // the pane's current one.
        pane().binaryDocumentLoader = loader;
        loader->start();
        return;
    }
    // Both the flag and the page offset with its trail are copied out before saved is moved away.
    // Without a saved position the request starts at offset 0 with an empty trail.
    core::InspectorModel::SavedViewport restore;
    const bool restoring = saved.has_value();
    if (saved) restore = {path, saved->branch, saved->pageOffset, saved->pageTrail};
    // Assigned even when empty, which clears a position left waiting by an earlier file.
    pane().pendingTextRestore = std::move(saved);
    model_->inspector().showPage("files.read", Json{{"path", path}},
                                 restoring ? restore.pageOffset : 0,
                                 restoring ? restore.pageTrail : std::vector<std::int64_t>{},
                                 std::nullopt, restoring ? std::optional(restore) : std::nullopt);
}

// Shows a loaded PDF or image, puts back its saved position and starts tracking it. The text view
// is hidden only after the document has opened, so a file that cannot be read goes to
// inspectionFailed with the widgets not yet switched. An unknown kind is ignored.
void WorkspaceWindow::presentDocument(const core::InspectedDocument& document) {
    const auto kind = WorkspaceViewport::kindFromText(document.kind);
    if (!kind) return;
    const auto bytes =
        QByteArray(document.bytes.data(), static_cast<qsizetype>(document.bytes.size()));
    if (const auto error = pane().documents->open(bytes, *kind)) {
        inspectionFailed(*error, true);
        return;
    }
    pane().inspection->hide();
    pane().documents->show();
    pane().inspectionFind->setEnabled(false);
    // Layouts are applied now rather than on the next event loop pass, so the document view has
    // its shown size when the position is restored.
    if (layout() != nullptr) layout()->activate();
    if (pane().inspector->layout() != nullptr) pane().inspector->layout()->activate();
    // The waiting position is taken out and cleared whether or not it fits, so it cannot be
    // applied to a later document. It is used only if its path is the one shown.
    auto restore = std::move(pane().pendingDocumentRestore);
    pane().pendingDocumentRestore.reset();
    if (restore && restore->path == document.path) pane().documents->restore(restore);
    if (const auto& branch = model_->inspector().viewportBranch()) {
        // The clock gives milliseconds and the position keeps seconds with their fraction: 1500
        // becomes 1.5.
        pane().currentViewport =
            WorkspaceViewport::make(*branch, document.path, *kind,
                                    static_cast<double>(model_->status().epochMillis()) / 1000);
        // A document is read whole, so its page offset is 0 and its trail empty.
        model_->inspector().setCurrentViewport(
            core::InspectorModel::SavedViewport{document.path, *branch, 0, {}});
    }
    const auto label = grouped(static_cast<std::int64_t>(document.bytes.size())) +
                       QStringLiteral(" bytes · Read only");
    pane().pageLabel->setText(label);
    pane().pageLabel->setToolTip(label);
}

// Starts tracking a text page once it is on screen and puts back the saved selection and scroll.
// The waiting position is used up by the first call, even when that page did not come from
// files.read. Without a branch nothing is tracked, as there is no key to save under.
void WorkspaceWindow::textPageShown() {
    auto restore = std::move(pane().pendingTextRestore);
    pane().pendingTextRestore.reset();
    const auto& page = pane().shownTextPage;
    if (!page || page->method != "files.read") return;
    const auto& branch = model_->inspector().viewportBranch();
    if (!branch) {
        pane().currentViewport.reset();
        return;
    }
    // The trail of earlier pages, as the page request carried it.
    std::vector<std::int64_t> trail;
    // The inspector's own record is preferred, then the waiting position. Each counts only if both
    // path and offset match the page shown; otherwise the trail stays empty.
    if (const auto& tracked = model_->inspector().currentViewport();
        tracked && tracked->path == page->path && tracked->pageOffset == page->offset)
        trail = tracked->pageTrail;
    else if (restore && restore->path == page->path && restore->pageOffset == page->offset)
        trail = restore->pageTrail;
    // Whatever is shown as text is recorded as csv or code, so a PDF path that arrived as text
    // pages is later captured from the text view and not from the document view.
    const auto kind = WorkspaceViewport::kindForPath(page->path) == WorkspaceViewport::Kind::csv
                          ? WorkspaceViewport::Kind::csv
                          : WorkspaceViewport::Kind::code;
    pane().currentViewport = WorkspaceViewport::make(
        *branch, page->path, kind, static_cast<double>(model_->status().epochMillis()) / 1000,
        page->offset, trail);
    model_->inspector().setCurrentViewport(
        core::InspectorModel::SavedViewport{page->path, *branch, page->offset, trail});
    // Selection and scroll are relative to one page. A position saved at offset 4096 is therefore
    // not applied when the page at offset 0 is showing.
    if (restore && restore->path == page->path && restore->pageOffset == page->offset)
        restoreTextViewport(*restore);
}

void WorkspaceWindow::restoreTextViewport(const WorkspaceViewport& viewport) {
    // Moving the cursor and scroll bars emits the same signals as the user's own actions. The flag
    // keeps those from scheduling a save of a half-restored position, so it must be cleared again
    // at the end.
    pane().viewportRestoring = true;
    // Qt counts the final paragraph separator as a character, so an empty document has a count of
    // 1 and a length of 0. The clamps fit a selection to a file that has since shrunk: with length
    // 100, a saved start of 90 and extent of 30 become 90 and 10.
    const auto length =
        static_cast<std::int64_t>(pane().inspection->document()->characterCount() - 1);
    const auto location = std::clamp<std::int64_t>(viewport.selectionLocation, 0, length);
    const auto extent = std::clamp<std::int64_t>(viewport.selectionLength, 0, length - location);
    QTextCursor cursor(pane().inspection->document());
    cursor.setPosition(static_cast<int>(location));
    cursor.setPosition(static_cast<int>(location + extent), QTextCursor::KeepAnchor);
    // The selection goes in before the scroll offsets, so a scroll caused by placing the cursor
    // does not override the saved one.
    pane().inspection->setTextCursor(cursor);
    if (layout() != nullptr) layout()->activate();
    // The scroll bars hold their own ranges: an offset beyond them stops at the end.
    pane().inspection->horizontalScrollBar()->setValue(static_cast<int>(viewport.scrollX));
    pane().inspection->verticalScrollBar()->setValue(static_cast<int>(viewport.scrollY));
    pane().viewportRestoring = false;
}

void WorkspaceWindow::scheduleViewportSave() {
    if (!pane().currentViewport || pane().viewportRestoring || pane().viewportSaveTimer == nullptr)
        return;
    // Starting a running timer restarts it, so a burst of changes ends in one save: changes at 0
    // and 300 ms are written at 700 ms.
    pane().viewportSaveTimer->start();
}

// Captures the position on screen and writes it to the store, from the timer or directly before
// the pane shows something else. Stopping the timer first keeps a direct call from being followed
// by a second save for the same change.
void WorkspaceWindow::saveViewport() {
    if (pane().viewportSaveTimer != nullptr) pane().viewportSaveTimer->stop();
    if (!pane().currentViewport || pane().viewportRestoring) return;
    // The pane moved on to something else: nothing is tracked any more.
    const auto& tracked = model_->inspector().currentViewport();
    if (!tracked || tracked->path != pane().currentViewport->path ||
        tracked->branch != pane().currentViewport->branch) {
        pane().currentViewport.reset();
        return;
    }
    // Works on a copy, so a failed save leaves the pane's current position as it was.
    auto copy = *pane().currentViewport;
    if (copy.kind == WorkspaceViewport::Kind::pdf || copy.kind == WorkspaceViewport::Kind::image) {
        pane().documents->capture(copy);
    } else {
        const auto cursor = pane().inspection->textCursor();
        const auto limit = WorkspaceViewport::kMaxSelection;
        // Start and length are capped separately at the store's limit; a selection within it is
        // kept exactly.
        copy.selectionLocation = std::min<std::int64_t>(cursor.selectionStart(), limit);
        copy.selectionLength =
            std::min<std::int64_t>(cursor.selectionEnd() - cursor.selectionStart(), limit);
        // The text view scrolls by lines vertically: the offset kept is its scroll bar's value,
        // which restoring gives back to the same scroll bar.
        copy.scrollX = std::clamp<double>(pane().inspection->horizontalScrollBar()->value(), 0,
                                          WorkspaceViewport::kMaxScroll);
        copy.scrollY = std::clamp<double>(pane().inspection->verticalScrollBar()->value(), 0,
                                          WorkspaceViewport::kMaxScroll);
    }
    copy.updatedAt = static_cast<double>(model_->status().epochMillis()) / 1000;
    if (const auto saved = pane().viewportStore->save(copy); !saved) {
        // Tells the user once per run of failures: three failed saves in a row give one notice,
        // and a successful save makes the next failure heard again.
        if (!pane().viewportSaveFailed)
            model_->showNotice("Could not save the file position. " + saved.error().message);
        pane().viewportSaveFailed = true;
        return;
    }
    pane().currentViewport = std::move(copy);
    pane().viewportSaveFailed = false;
}


std::string WorkspaceWindow::inspectedText() const {
    // The document's raw text keeps U+00A0 and U+2028 as they came (plain text rewrites
    // them); its blocks are joined by U+2029, which stands for the line feeds that split them.
    // Carriage returns before line feeds are not kept by the view: saving restores them.
    auto text = pane().inspection->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

// Writes the edited text back if the pane shows an editable files.read page of the inspected file,
// and not a diff or a read-only view. On failure the notice is shown and the editor keeps its text
// and unsaved state, so the user can try again.
void WorkspaceWindow::saveInspectedFile() {
    const auto& file = model_->inspector().inspectedFile();
    const auto& page = pane().shownTextPage;
    if (!file || model_->inspector().inspectedDiff() || pane().inspection->isReadOnly() || !page ||
        page->method != "files.read" || page->path != *file || !page->editable)
        return;
    // Only a page that is the whole file may replace it.
    if (page->offset != 0 || !page->revision.starts_with("rev-") || page->revision == "rev-blocked")
        return;
    const auto text = inspectedText();
    const auto saved = core::InspectedFileSave::save(folder_, *file, text, page->revision);
    if (!saved) {
        model_->showNotice(saved.error().notice);
        return;
    }
    // The shown page takes over the revision and size just written. The next save passes this
    // revision along, so further edits can be saved without reading the file again.
    auto updated = *page;
    updated.revision = saved->revision;
    updated.size = static_cast<std::int64_t>(saved->size);
    adoptShownTextPage(updated);
    pane().editorDirty = false;
    pane().saveFileButton->setEnabled(false);
    const auto label =
        QStringLiteral("Saved · %1 bytes · Editable").arg(static_cast<qulonglong>(saved->size));
    pane().pageLabel->setText(label);
    pane().pageLabel->setToolTip(label);
    // The save changed the file against the last commit: its tint follows what is now on disk.
    loadRecentChangeHighlights(updated.path);
}

void WorkspaceWindow::revealFile() {
    const auto& file = model_->inspector().inspectedFile();
    if (!file) return;
    // The inspected path is relative to the workspace folder and is joined to it here.
    revealInFiles(qt(folder_ + "/" + *file));
}

} // namespace vaveviv::app
