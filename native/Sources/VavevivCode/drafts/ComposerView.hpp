#pragma once
// The instruction composer: plain text where Return sends (Shift-Return breaks the line, the
// keypad's Enter is left to the editor), Shift-Tab steps the posture, and local files dropped or
// pasted are reported for attaching instead of inserted. An input method that is composing keeps
// every key. The placeholder names the shortcuts that fit the width.

#include <functional>
#include <string>

#include <QPlainTextEdit>

namespace vaveviv::app {

class ComposerView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerView(QWidget* parent = nullptr);

    std::function<void()> submit;
    std::function<void()> onStepPosture;
    std::function<void()> onTextGeometryInvalidated;
    std::function<void(const std::string&)> onFileDropped; // a local file's path

    // Replaces the text, redraws (placeholder included) and reports a geometry change.
    void setText(const QString& text);
    // An input method holds a non-empty preedit.
    bool hasMarkedText() const;
    // The placeholder drawn now; empty while text or a preedit shows.
    QString placeholderShown() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    bool composing_ = false;
};

} // namespace vaveviv::app
