/*
 * Builds the inspector's widgets and connects them to the functions in Services, then handles the
 * breadcrumb, the find bar and the edited state itself. installInspectorPanel fills the services
 * and registers a factory, the factory builds the panel, and attach gives it the window that
 * workspace() reads. A click goes through a service, and many services lead back to the
 * InspectorScreen methods that this panel implements; typing in the text page takes the same way
 * to fileEdited. dispose ends the traffic by dropping the connections and the services.
 */
#include "VavevivCode/inspector/InspectorPanel.hpp"

#include <initializer_list>

#include <QButtonGroup>
#include <QFont>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "VavevivCode/inspector/InspectorScreen.hpp"
#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/widgets/NamedControls.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"
#include "VavevivCodeCore/inspector/InspectorModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceJumpBar.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::app {

// window_ is still null while this runs, so the code here builds and connects widgets but reads
// nothing from the workspace. The inspector ends up hidden, and the controls that depend on what
// is shown start hidden or disabled.
InspectorPanel::InspectorPanel(std::weak_ptr<core::InspectorModel> inspectorModel,
                               Services services, QWidget* parent)
    : model_(std::move(inspectorModel)), services_(std::move(services)),
      connections_(std::make_unique<QObject>()) {
    // Every control calls a service through `s`, which lives as long as this panel; the
    // connections go with `connections_`, so no control reaches a panel that has gone.
    auto& s = services_;
    auto* context = connections_.get();
    // Takes a pointer to a member of Services, not the function itself, so the function is looked
    // up at the moment of the click. call(&Services::save) tests s.save on each click, and an
    // unset or cleared service makes the click do nothing.
    const auto call = [&s](std::function<void()> Services::*service) {
        return [&s, service] {
            if (s.*service) (s.*service)();
        };
    };

    inspector = new QWidget(parent);
    inspector->setObjectName(QStringLiteral("inspector"));
    auto* stack = new QVBoxLayout(inspector);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);

    auto* headerRow = controlRow(3);
    backToChatButton = namedButton(QStringLiteral("← Chat"), inspector, "backToChatButton",
                                   QStringLiteral("Return to Conversation (Esc)"));
    QObject::connect(backToChatButton, &QPushButton::clicked, context, call(&Services::backToChat));
    inspectionBack =
        namedSymbolButton(QStringLiteral("chevron.left"), QStringLiteral("Back (Ctrl+[)"),
                          inspector, "inspectionBack");
    inspectionForward =
        namedSymbolButton(QStringLiteral("chevron.right"), QStringLiteral("Forward (Ctrl+])"),
                          inspector, "inspectionForward");
    // The history is empty at first, so there is nowhere to go in either direction.
    inspectionBack->setEnabled(false);
    inspectionForward->setEnabled(false);
    QObject::connect(inspectionBack, &QPushButton::clicked, context, call(&Services::back));
    QObject::connect(inspectionForward, &QPushButton::clicked, context, call(&Services::forward));
    inspectorTitle = namedLabel(QStringLiteral("Inspect"), inspector, "inspectorTitle");
    QFont titleFont = inspectorTitle->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    inspectorTitle->setFont(titleFont);
    // Ignored drops the title's width from the layout's size hints, so a long file name cannot
    // widen the pane; the stretch of 1 below gives it the width the buttons leave.
    inspectorTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    highlightChangesButton =
        namedButton(QStringLiteral("Recent Changes"), inspector, "highlightChangesButton",
                    QStringLiteral("Highlight recently added or modified lines"));
    highlightChangesButton->setCheckable(true);
    // Starts checked to agree with highlightRecentChanges, which starts true. It is set before the
    // connection and listens to clicked, so no service is called for it.
    highlightChangesButton->setChecked(true);
    highlightChangesButton->hide();
    highlightChangesButton->setAccessibleName(QStringLiteral("Recent Changes"));
    QObject::connect(highlightChangesButton, &QPushButton::clicked, context,
                     call(&Services::toggleRecentChanges));
    saveFileButton = namedButton(QStringLiteral("Save"), inspector, "saveFileButton",
                                 QStringLiteral("Save changes to file (Ctrl+S)"));
    saveFileButton->setEnabled(false);
    saveFileButton->hide();
    // The shortcut belongs to the button, and Qt ignores it while the button is hidden or
    // disabled; Ctrl+S therefore reaches the save service this way only when there is something to
    // save.
    saveFileButton->setShortcut(QKeySequence::Save);
    QObject::connect(saveFileButton, &QPushButton::clicked, context, call(&Services::save));
    inspectionFind = namedSymbolButton(QStringLiteral("magnifyingglass"),
                                       QStringLiteral("Find in Current Page (Ctrl+F)"), inspector,
                                       "inspectionFind");
    reloadButton =
        namedSymbolButton(QStringLiteral("arrow.clockwise"),
                          QStringLiteral("Reload inspected content"), inspector, "reloadButton");
    QObject::connect(inspectionFind, &QPushButton::clicked, context, call(&Services::find));
    QObject::connect(reloadButton, &QPushButton::clicked, context, call(&Services::reload));
    for (auto* w :
         std::initializer_list<QWidget*>{backToChatButton, inspectionBack, inspectionForward})
        headerRow->addWidget(w);
    headerRow->addWidget(inspectorTitle, 1);
    for (auto* w : std::initializer_list<QWidget*>{highlightChangesButton, saveFileButton,
                                                   inspectionFind, reloadButton})
        headerRow->addWidget(w);
    stack->addLayout(headerRow);

    breadcrumb = new WorkspaceJumpBarView(inspector);
    breadcrumb->setObjectName(QStringLiteral("breadcrumb"));
    breadcrumb->setAccessibleName(QStringLiteral("Inspected file path"));
    // This is a plain callback that holds the panel, not a Qt connection, so deleting connections_
    // does not remove it; dispose clears it by hand.
    breadcrumb->onOpen = [this](const std::string& path) { openBreadcrumb(path); };
    breadcrumb->hide();
    stack->addWidget(breadcrumb);

    diffBar = new QWidget(inspector);
    auto* diffRow = controlRow(6);
    diffBar->setLayout(diffRow);
    auto* sourceControlButton =
        namedButton(QStringLiteral("Source Control…"), diffBar, "sourceControlButton",
                    QStringLiteral("Open dedicated Source Control window (Shift+Ctrl+G)"));
    QObject::connect(sourceControlButton, &QPushButton::clicked, context,
                     call(&Services::showSourceControl));
    diffScope = new QButtonGroup(diffBar);
    diffScope->setExclusive(true);
    // The number is both the button's id and the end of its object name: 0 is Working Tree and 1
    // is Staged. The click handler below relies on this order when it compares the id with 1.
    int scope = 0;
    for (const auto* title : {"Working Tree", "Staged"}) {
        auto* segment = new QToolButton(diffBar);
        segment->setText(QString::fromUtf8(title));
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("diffScope%1").arg(scope));
        diffScope->addButton(segment, scope++);
        diffRow->addWidget(segment);
    }
    diffScope->button(0)->setChecked(true);
    // idClicked is raised for clicks and not for setChecked, so code can set the scope to match
    // what is shown without asking for the diff again.
    QObject::connect(diffScope, &QButtonGroup::idClicked, context, [this](int segment) {
        // The locked pointer is kept to the end of the handler, so the model cannot go while the
        // file taken from it is in use.
        const auto model = model_.lock();
        if (!model || !services_.inspect) return;
        const auto& file = model->inspectedFile();
        // The scope means something only for a diff; with a plain file or nothing inspected, the
        // click sends no request. A click on Staged asks for the same file with true as the last
        // value.
        if (model->inspectedDiff() && file)
            services_.inspect({core::InspectionDestination::Kind::diff, *file, segment == 1});
    });
    diffRow->addWidget(sourceControlButton);
    diffRow->addStretch(1);
    diffBar->hide();
    stack->addWidget(diffBar);

    auto* evidenceRow = controlRow(4);
    fileGuideButton = namedButton(QStringLiteral("Explain This"), inspector, "fileGuideButton",
                                  QStringLiteral("Open the 1-on-1 Code Tutor window to explore "
                                                 "this file's architecture, meaning, and recent "
                                                 "changes"));
    // A click leaves the keyboard where it was: a focused button would reopen the tutor on the
    // next Space typed for the composer.
    fileGuideButton->setFocusPolicy(Qt::TabFocus);
    fileGuideButton->setAccessibleName(QStringLiteral("Explain This in Code Tutor"));
    QObject::connect(fileGuideButton, &QPushButton::clicked, context,
                     call(&Services::openFileGuide));
    recordedOutput =
        namedButton(QStringLiteral("View Recorded Output"), inspector, "recordedOutput",
                    QStringLiteral("Inspect output recorded for this run"));
    QObject::connect(recordedOutput, &QPushButton::clicked, context,
                     call(&Services::openRecordedOutput));
    jumpToChangesButton =
        namedButton(QStringLiteral("Jump to Changes"), inspector, "jumpToChangesButton",
                    QStringLiteral("Jump to the next recently added or modified line"));
    QObject::connect(jumpToChangesButton, &QPushButton::clicked, context,
                     call(&Services::jumpToChanges));
    relatedEvidence = namedButton(QStringLiteral("Related"), inspector, "relatedEvidence",
                                  QStringLiteral("Open activity, the previous instruction, or a "
                                                 "recorded checkpoint"));
    relatedMenu = new QMenu(relatedEvidence);
    relatedMenu->setObjectName(QStringLiteral("relatedEvidenceMenu"));
    // A button with a menu opens it when pressed, so this one has no clicked connection and no
    // service.
    relatedEvidence->setMenu(relatedMenu);
    prepareCodeReview =
        namedButton(QStringLiteral("Prepare Review"), inspector, "prepareCodeReview",
                    QStringLiteral("Add the findings to a review draft without "
                                   "sending it"));
    QObject::connect(prepareCodeReview, &QPushButton::clicked, context,
                     call(&Services::prepareReview));
    for (auto* w : {fileGuideButton, recordedOutput, jumpToChangesButton, relatedEvidence,
                    prepareCodeReview}) {
        w->hide();
        evidenceRow->addWidget(w);
    }
    evidenceRow->addStretch(1);
    stack->addLayout(evidenceRow);

    inspection = new QPlainTextEdit(inspector);
    inspection->setObjectName(QStringLiteral("inspection"));
    inspection->setReadOnly(true);
    inspection->setAccessibleName(QStringLiteral("Read-only file, diff or recorded evidence"));
    QFont mono(QStringLiteral("monospace"));
    // The hint makes Qt choose another fixed-pitch font where no family of that name exists, which
    // keeps the columns of code and diffs aligned.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(10);
    inspection->setFont(mono);
    // textChanged is raised for text set by code as well as for typing. Code that loads a page has
    // to set inspectionLoading first, or the load would be reported as the user's edit.
    QObject::connect(inspection, &QPlainTextEdit::textChanged, context, [this] {
        if (!inspectionLoading && services_.edited) services_.edited();
    });
    buildFindBar();
    stack->addWidget(findBar);
    stack->addWidget(inspection, 1);
    // The document view and the text page have the same stretch in the same column. A hidden
    // widget takes no room, so showing one and hiding the other swaps them in place.
    documents = new NativeDocumentView(inspector);
    documents->hide();
    stack->addWidget(documents, 1);

    auto* pageRow = controlRow(6);
    previousButton = namedButton(QStringLiteral("Previous"), inspector, "previousButton");
    previousButton->setEnabled(false);
    moreButton = namedButton(QStringLiteral("Next Page"), inspector, "moreButton");
    moreButton->hide();
    QObject::connect(previousButton, &QPushButton::clicked, context, call(&Services::previousPage));
    QObject::connect(moreButton, &QPushButton::clicked, context, call(&Services::nextPage));
    revealButton = namedButton(QStringLiteral("Reveal"), inspector, "revealButton",
                               QStringLiteral("Reveal in Files"));
    revealButton->setAccessibleName(QStringLiteral("Reveal in Files"));
    revealButton->hide();
    QObject::connect(revealButton, &QPushButton::clicked, context, call(&Services::reveal));
    pageLabel = namedLabel(QStringLiteral("Read only"), inspector, "pageLabel");
    pageLabel->setForegroundRole(QPalette::PlaceholderText);
    pageRow->addWidget(previousButton);
    pageRow->addWidget(moreButton);
    pageRow->addWidget(revealButton);
    pageRow->addWidget(pageLabel, 1);
    stack->addLayout(pageRow);
    inspector->hide();
}

// A panel that was disposed earlier passes through here unharmed, as dispose returns at once the
// second time.
InspectorPanel::~InspectorPanel() { dispose(); }

void InspectorPanel::registerIn(PanelRegistry& registry,
                                std::weak_ptr<core::InspectorModel> inspectorModel,
                                Services services) {
    // The factory keeps the model weakly, so a registration does not hold it alive, and it passes
    // copies of its captures, so it can build a panel more than once.
    registry.add("inspector", PanelPlace::inspector,
                 [inspectorModel = std::move(inspectorModel),
                  services = std::move(services)](QWidget* parent) {
                     return std::make_unique<InspectorPanel>(inspectorModel, services, parent);
                 });
}

void installInspectorPanel(FeaturePanelSite& site) {
    using Screen = InspectorScreen;
    using Navigation = core::WorkspaceNavigation;
    // A service left out here would stay empty, and its control would do nothing when clicked.
    InspectorPanel::Services services;
    services.backToChat = site.later(&Screen::backToChat);
    services.back = site.later(&core::WorkspaceScreen::inspectBack);
    services.forward = site.later(&core::WorkspaceScreen::inspectForward);
    services.toggleRecentChanges = site.later(&Screen::toggleRecentChanges);
    services.save = site.later(&Screen::saveFile);
    services.find = site.later(&Screen::findInInspection);
    services.reload = site.later(&Screen::reloadPage);
    services.showSourceControl = site.later(&core::WorkspaceScreen::showSourceControl);
    // A destination the user picks goes on the Back and Forward list.
    services.inspect = [navigation = site.finder<Navigation>()](
                            const core::InspectionDestination& destination) {
        // The navigation is looked up at the time of the pick; when there is none, the pick is
        // dropped.
        if (auto* found = navigation()) found->inspect(destination, true);
    };
    services.openFileGuide = site.later(&Navigation::openFileGuide);
    services.openRecordedOutput = site.later(&Screen::openRecordedOutput);
    services.jumpToChanges = site.later(&Screen::jumpToRecentChanges);
    services.prepareReview = site.step(&core::InspectorModel::draftCodeReview);
    services.previousPage = site.later(&Screen::previousPage);
    services.nextPage = site.later(&Screen::nextPage);
    services.reveal = site.later(&Screen::revealFile);
    // This closes the loop for typing: the text page raises textChanged, the panel calls this
    // service, and the screen's fileEdited decides whether the page is modified.
    services.edited = site.later(&Screen::fileEdited);
    InspectorPanel::registerIn(site.panels(), site.feature<core::InspectorModel>(),
                               std::move(services));
}

// Can be called by the owner and again by the destructor; the flag makes the second call do
// nothing. The widgets are not deleted here, so they may outlive the wiring, and a click on one
// then reaches nothing.
void InspectorPanel::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // No control, timer or reply calls into the window after this.
    connections_.reset();
    // Clearing the services also releases whatever their functions captured. The two callbacks
    // after this are held by the widgets themselves, so neither this nor the deleted connections
    // would stop them.
    services_ = {};
    if (documents != nullptr) documents->onChange = nullptr;
    if (breadcrumb != nullptr) breadcrumb->onOpen = nullptr;
}

// The pointer is set before the binding because workspace() goes through it. It is not owned.
void InspectorPanel::attach(Window& window) {
    window_ = &window;
    bindDocumentView();
}

// Does nothing before attach. Segments stay empty when no file is inspected or when its diff is
// shown, and an empty list hides the bar.
void InspectorPanel::showBreadcrumb() {
    if (breadcrumb == nullptr || window_ == nullptr) return;
    const auto& shown = workspace().inspector();
    const auto& file = shown.inspectedFile();
    auto segments = file && !shown.inspectedDiff()
                        ? core::inspectedFileSegments(window_->folder(), *file)
                        : std::vector<core::JumpBarSegment>();
    breadcrumb->setVisible(!segments.empty());
    // An unchanged path is not set again. An empty list does replace an old path, so a hidden bar
    // keeps no segments of the previous file.
    if (segments != breadcrumb->segments()) breadcrumb->setSegments(std::move(segments));
}

void InspectorPanel::openBreadcrumb(const std::string& path) {
    if (window_ == nullptr) return;
    // The file shown opens nothing, nor does what lies outside the workspace.
    const auto target = core::resolveJumpBarClick(window_->folder(), path);
    // Only a folder goes on to the navigator; a target that is a file ends here, just as an empty
    // one does.
    if (!target || !target->directory) return;
    if (auto* navigation = workspace().collaborators().navigation)
        navigation->listFolder(target->relative);
}

// The handle is tied to connections_, which dispose deletes while the panel may still exist, so a
// late reply finds the handle empty in that time too. The cast lets const methods make one.
InspectorPanel::Self InspectorPanel::guard() const {
    return Self(const_cast<InspectorPanel*>(this), connections_.get());
}

// Needs an attached window. The position is saved while the page is still laid out, the flag
// changes before adapt arranges the columns by it, and the composer takes the keyboard last, after
// the layout has changed.
void InspectorPanel::backToChat() {
    // The user leaves the file where they were reading it; coming back starts there.
    saveViewport();
    centerInspectorOpen = false;
    window_->adapt();
    window_->focusComposer();
}

// Runs on each change of the text and acts only for a file page that can be edited. With the label
// at "Page 1", the first letter typed stores "Page 1", enables Save and shows the modified text;
// undoing that letter puts "Page 1" back and disables Save.
void InspectorPanel::fileEdited() {
    if (!workspace().inspector().inspectedFile() || workspace().inspector().inspectedDiff() ||
        inspection->isReadOnly())
        return;
    // The document knows when undo has brought it back to the text read or saved: nothing is
    // then modified, and nothing is offered for saving.
    if (!inspection->document()->isModified()) {
        // A page that was already clean keeps its label and tooltip as they are.
        if (!editorDirty) return;
        editorDirty = false;
        saveFileButton->setEnabled(false);
        pageLabel->setText(cleanPageLabel);
        pageLabel->setToolTip(cleanPageLabel);
        return;
    }
    // Only the change from clean to dirty stores the label. Storing it on a later edit would keep
    // the modified text instead, and undo would then bring that back.
    if (!editorDirty) cleanPageLabel = pageLabel->text();
    editorDirty = true;
    saveFileButton->setEnabled(true);
    const auto modified = QStringLiteral("Modified · Unsaved changes (Ctrl+S)");
    pageLabel->setText(modified);
    pageLabel->setToolTip(modified);
}

// Called from the constructor once connections_ and inspector exist. Unlike the header's buttons,
// these controls call the panel directly, and their connections still end with connections_.
void InspectorPanel::buildFindBar() {
    findBar = new QWidget(inspector);
    findBar->setObjectName(QStringLiteral("inspectionFindBar"));
    auto* row = new QHBoxLayout(findBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    findField = new QLineEdit(findBar);
    findField->setObjectName(QStringLiteral("inspectionFindField"));
    findField->setPlaceholderText(QStringLiteral("Find in Current Page"));
    findField->setClearButtonEnabled(true);
    auto* previous = new QPushButton(QStringLiteral("Previous"), findBar);
    auto* next = new QPushButton(QStringLiteral("Next"), findBar);
    auto* done = new QPushButton(QStringLiteral("Done"), findBar);
    auto* context = connections_.get();
    QObject::connect(findField, &QLineEdit::returnPressed, context, [this] { findNext(false); });
    // Incremental: each change searches again from the start of the selection.
    QObject::connect(findField, &QLineEdit::textEdited, context, [this] {
        // A forward search begins after the selection, so the cursor first returns to the
        // selection's start. In "cat cat", typing "ca" selects 0 to 2; adding "t" searches from 0
        // and extends the same match to 0 to 3, where a search from 2 would jump to the second
        // word.
        auto cursor = inspection->textCursor();
        cursor.setPosition(cursor.selectionStart());
        inspection->setTextCursor(cursor);
        findNext(false);
    });
    QObject::connect(previous, &QPushButton::clicked, context, [this] { findNext(true); });
    QObject::connect(next, &QPushButton::clicked, context, [this] { findNext(false); });
    QObject::connect(done, &QPushButton::clicked, context, [this] {
        // The keyboard goes back to the text page, where the last match is still selected.
        findBar->hide();
        inspection->setFocus(Qt::OtherFocusReason);
    });
    row->addWidget(findField, 1);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(done);
    findBar->hide();
}

// The earlier search text stays and is selected, so typing replaces it and Return repeats it.
// Nothing is searched until then.
void InspectorPanel::showFindBar() {
    findBar->show();
    findField->setFocus(Qt::ShortcutFocusReason);
    findField->selectAll();
}

// isHidden tells whether the bar itself was hidden, so an open bar still counts as visible while
// the whole inspector is hidden; isVisible would say no.
bool InspectorPanel::findBarVisible() const { return findBar != nullptr && !findBar->isHidden(); }

// Searches the loaded text page only, ignoring case as no flag asks for it. Qt starts after the
// current selection going forward and before it going backward, so repeated calls step from match
// to match. An empty needle leaves the cursor alone.
void InspectorPanel::findNext(bool backward) {
    const auto needle = findField->text();
    if (needle.isEmpty()) return;
    QTextDocument::FindFlags flags;
    if (backward) flags |= QTextDocument::FindBackward;
    auto* document = inspection->document();
    auto found = document->find(needle, inspection->textCursor(), flags);
    if (found.isNull()) {
        // Wrap around once.
        QTextCursor from(document);
        // A new cursor stands at position 0, which suits a forward search; a backward one has to
        // start at the end. In "ab ab" with the second "ab" selected, searching forward from 5
        // finds nothing, and the second try from 0 selects 0 to 2.
        if (backward) from.movePosition(QTextCursor::End);
        found = document->find(needle, from, flags);
    }
    // With no match in the page, the selection and the scroll position stay as they were and
    // nothing is reported.
    if (found.isNull()) return;
    inspection->setTextCursor(found);
    inspection->ensureCursorVisible();
}

} // namespace vaveviv::app
