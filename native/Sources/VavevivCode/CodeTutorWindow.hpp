/*
 * Declares a top-level window that owns copies of a file's name, path, text and declarations, so
 * the caller's originals may go away. It reaches its owner only through three callbacks, which
 * last until dispose().
 */
#pragma once
// The code tutor of one file: its outline, lessons, recent changes and a mentor conversation.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/CodeOutline.hpp"

namespace vaveviv::app {

class CodeTutorWindow : public QWidget {
    Q_OBJECT
public:
    using Answer = std::function<void(std::expected<std::string, std::string>)>;
    using Jump = std::function<void(const core::CodeDeclaration&)>;
    using AskInChat = std::function<void(std::optional<core::CodeDeclaration>)>;
    using AskTutor = std::function<void(const std::string& question, Answer)>;

    CodeTutorWindow(std::string fileName, std::string filePath, std::string repoFolder,
                    std::string sourceText, std::vector<core::CodeDeclaration> declarations,
                    Jump onJump, AskInChat onAskInChat, AskTutor onAskTutor,
                    QWidget* parent = nullptr);
    ~CodeTutorWindow() override;

    void present();
    // Closes the window and drops its callbacks.
    void dispose();

private:
    std::string fileName_;
    std::string filePath_;
    std::string repoFolder_;
    std::string sourceText_;
    std::vector<core::CodeDeclaration> declarations_;
    // This and the next two are empty after dispose(), and calling an empty std::function throws,
    // so test them first.
    Jump onJump_;
    AskInChat onAskInChat_;
    AskTutor onAskTutor_;
};

} // namespace vaveviv::app
