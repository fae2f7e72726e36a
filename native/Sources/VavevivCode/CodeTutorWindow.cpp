/*
 * Keeps one file's data and callbacks in a window that present() brings to the front and dispose()
 * shuts for good. Construction shows nothing.
 */
#include "CodeTutorWindow.hpp"

namespace vaveviv::app {

CodeTutorWindow::CodeTutorWindow(std::string fileName, std::string filePath,
                                 std::string repoFolder, std::string sourceText,
                                 std::vector<core::CodeDeclaration> declarations, Jump onJump,
                                 AskInChat onAskInChat, AskTutor onAskTutor, QWidget* parent)
    : QWidget(parent, Qt::Window), fileName_(std::move(fileName)), filePath_(std::move(filePath)),
      repoFolder_(std::move(repoFolder)), sourceText_(std::move(sourceText)),
      declarations_(std::move(declarations)), onJump_(std::move(onJump)),
      onAskInChat_(std::move(onAskInChat)), onAskTutor_(std::move(onAskTutor)) {
    // Reads the member, because the parameter of the same content has already been moved from.
    setWindowTitle(QStringLiteral("Code Tutor — ") + QString::fromStdString(fileName_));
}

CodeTutorWindow::~CodeTutorWindow() = default;

void CodeTutorWindow::present() {
    show();
    raise();
    activateWindow();
}

// The callbacks are emptied before close(), so nothing that runs during closing can reach the
// owner through them. close() only hides the window, since delete-on-close is not set here.
void CodeTutorWindow::dispose() {
    onJump_ = nullptr;
    onAskInChat_ = nullptr;
    onAskTutor_ = nullptr;
    close();
}

} // namespace vaveviv::app
