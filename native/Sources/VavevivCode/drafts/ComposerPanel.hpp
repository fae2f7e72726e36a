#pragma once
// The window's composer as a panel: the attachments, the instruction editor that grows with its
// text, the connection status line, Up Next, Stop & Send, Stop and Send, and the key hint. The
// panel owns these widgets and sizes the editor; what its controls do comes in as services.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "VavevivCode/widgets/WindowPanel.hpp"

class QBoxLayout;
class QObject;
class QPushButton;
class QVariantAnimation;

namespace vaveviv::core {
struct ComposerControls;
struct ComposerLayout;
struct StatusLine;
} // namespace vaveviv::core

namespace vaveviv::app {

class AttachmentTokenBarView;
class ElidedLabel;
class ComposerView;

class ComposerPanel final : public WindowPanel {
public:
    // What the composer asks of the window; an unset service does nothing (an unset
    // `admitDroppedFile` admits nothing).
    struct Services {
        std::function<void()> submit;
        std::function<void()> stepPosture;
        // The text's geometry changed: the window's layout follows; then the panel fits its
        // editor, animated while its window is shown.
        std::function<void()> textGeometryInvalidated;
        std::function<void()> textChanged;
        std::function<void()> attachmentsChanged;
        // Whether a dropped file of this size (none when unknown) may join the attachments.
        std::function<bool(std::optional<std::uintmax_t> size)> admitDroppedFile;
        std::function<void()> showQueue;
        std::function<void()> stopAndSend;
        std::function<void()> stop;
    };

    ComposerPanel(Services services, QWidget* parent);
    ~ComposerPanel() override;

    // Registers the composer for the window's composer place.
    static void registerIn(PanelRegistry& registry, Services services);

    QWidget* widget() const override { return surface; }
    void dispose() override;

    // Draws the status pass's decisions as given: the controls under the editor, and the
    // status line with the Stop beside it.
    void present(const core::ComposerControls& controls);
    void showStatus(const core::StatusLine& line);

    // Moves the editor to the height its text needs, over 0.14 s when `animated`.
    void fitHeight(bool animated);
    // A dropped file joins the attachments unless it is known to exceed the limit; one whose
    // size cannot be read is attached, and reading it later reports its own failure.
    void attachDroppedFile(const std::string& path);

    // ---- The widgets ----
    QWidget* surface = nullptr;
    AttachmentTokenBarView* attachments = nullptr;
    ComposerView* composer = nullptr;
    ElidedLabel* status = nullptr;
    QPushButton* queueButton = nullptr;
    QPushButton* stopSendButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* sendButton = nullptr;
    ElidedLabel* hint = nullptr;

private:
    void applySpacing(const core::ComposerLayout& layout);

    Services services_;
    // The context of every connection the panel makes: they go with the panel.
    std::unique_ptr<QObject> connections_;
    // The surface, while the window has not deleted it: dispose() touches the widgets only then.
    QPointer<QWidget> alive_;
    QBoxLayout* stack_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
};

class FeaturePanelSite;

// Registers the composer with services on the window's own features: the submission, the
// posture, the queue, the run control and the layout.
void installComposer(FeaturePanelSite& site);

} // namespace vaveviv::app
