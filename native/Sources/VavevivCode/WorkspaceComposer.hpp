#pragma once
// The composer in its first form: a plain-text editor where Return sends and Shift+Return breaks
// the line, Shift+Tab steps the posture, and a dropped local file is offered for attaching.

#include <functional>
#include <string>

#include <QPlainTextEdit>

namespace vaveviv::app {

class WorkspaceComposer : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit WorkspaceComposer(QWidget* parent = nullptr);

    std::function<void()> submit;
    std::function<void()> onStepPosture;
    std::function<void()> onTextGeometryInvalidated;
    std::function<void(const std::string&)> onFileDropped;

    // Replaces the text, redraws it and re-measures its geometry.
    void setText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace vaveviv::app
