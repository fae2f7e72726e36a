// The file guide: "Explain This" opens the code tutor on the file the inspector shows, with the
// three ways back into this window (jump to a line, continue in the chat, ask the agent a side
// question). The callbacks hold this window weakly: an open tutor keeps no closed window alive.
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include "VavevivCode/foundation/WorkspacePaths.hpp"
#include "VavevivCode/tutor/CodeTutorWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/tutor/TutorConversation.hpp"
#include "VavevivCodeCore/tutor/TutorRecentChanges.hpp"

namespace vaveviv::app {
namespace {

// The probe's wait for the inspector to show the file it asked for.
constexpr int kProbeTries = 200;
constexpr int kProbeTryMilliseconds = 100;

} // namespace

CodeTutorWindow* WorkspaceWindow::codeTutorWindow() const {
    return qobject_cast<CodeTutorWindow*>(codeTutor_.data());
}

void WorkspaceWindow::openFileGuide() {
    const auto& page = pane().shownTextPage;
    if (!page || page->method != "files.read" || page->path.empty()) return;
    const auto path = page->path;
    if (auto* open = codeTutorWindow()) {
        open->dispose();
        open->deleteLater();
    }
    const auto source = pane().inspection->toPlainText().toStdString();
    auto declarations = core::CodeOutline::declarations(source, path);
    QPointer<WorkspaceWindow> weak(this);
    auto onJump = [weak](const core::CodeDeclaration& declaration) {
        if (!weak) return;
        weak->bringForward();
        weak->pane().selectDeclaration(declaration);
    };
    // The hand-off names the file inspected now, even after the inspector moved on.
    auto onAskInChat = [weak, path](std::optional<core::CodeDeclaration> declaration) {
        if (weak) weak->continueFileGuideInChat(core::fileGuideChatText(path, declaration));
    };
    auto onAskTutor = [weak, ask = model_->inspector().tutorRequest()](
                          const std::string& question, CodeTutorWindow::Answer answer) {
        if (!weak) return answer(std::unexpected(std::string(core::kWorkspaceClosedText)));
        ask(question, std::move(answer));
    };
    // A child window of this one: it closes and goes with the workspace window.
    auto* tutor = new CodeTutorWindow(lastComponent(path), path, folder_, source,
                                      std::move(declarations), std::move(onJump),
                                      std::move(onAskInChat), std::move(onAskTutor), this);
    codeTutor_ = tutor;
    // Closed from the keyboard, the tutor leaves no window focused: the focus goes back to the
    // field that had it here, or to the composer.
    tutor->onClosed = [weak, returnTo = QPointer<QWidget>(focusWidget())] {
        if (!weak || !weak->isVisible()) return;
        weak->returnFocusAfterTutor(returnTo);
    };
    tutor->present();
}

void WorkspaceWindow::returnFocusAfterTutor(QWidget* returnTo) {
    if (returnTo != nullptr && returnTo != this && returnTo->isVisible() && returnTo->isEnabled() &&
        returnTo->focusPolicy() != Qt::NoFocus) {
        bringForward();
        returnTo->setFocus(Qt::OtherFocusReason);
        return;
    }
    focusComposer();
}

void WorkspaceWindow::continueFileGuideInChat(const std::string& text) {
    // Back to the conversation: the file leaves the centre (its reading position kept) and the
    // composer is ready for the user to finish the sentence.
    pane().backToChat();
    setComposerText(text);
    bringForward();
    focusComposer();
}

bool WorkspaceWindow::tutorProbeStep(const std::string& name) {
    if (name != "tutor") return false;
    // The first changed file in the tutor's own order, found off this thread.
    QPointer<WorkspaceWindow> weak(this);
    QThreadPool::globalInstance()->start([weak, folder = folder_] {
        auto files = core::TutorRecentChanges::scan({}, folder, "");
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, files = std::move(files)] {
                if (!weak || !files || files->empty()) return;
                // Through the model's navigation, as the probe's other file steps go.
                weak->model_->collaborators().navigation->readFile(files->front());
                weak->openFileGuideWhenShown(files->front(), kProbeTries);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void WorkspaceWindow::openFileGuideWhenShown(const std::string& path, int triesLeft) {
    const auto& page = pane().shownTextPage;
    if (page && page->method == "files.read" &&
        (page->path == path || page->path.ends_with("/" + path))) {
        openFileGuide();
        return;
    }
    if (triesLeft <= 0) return;
    QTimer::singleShot(kProbeTryMilliseconds, this,
                       [this, path, triesLeft] { openFileGuideWhenShown(path, triesLeft - 1); });
}

} // namespace vaveviv::app
