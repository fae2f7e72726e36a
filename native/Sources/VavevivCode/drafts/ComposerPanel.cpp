/*
 * Builds the composer's widgets and connects them to the panel's services. User actions go
 * outwards: a button or editor callback calls a Services function, which installComposer() binds
 * to the window's features. State comes inwards through present() and showStatus(), which draw
 * what they are given. The editor's height follows its text: a geometry change first calls the
 * window's service, then fitHeight() measures the document and sets or animates the height.
 * dispose() cuts the outward path, and the destructor runs it again.
 */
#include "VavevivCode/drafts/ComposerPanel.hpp"

#include <algorithm>
#include <filesystem>

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "VavevivCode/drafts/AttachmentTokenBarView.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/widgets/NamedControls.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCode/workspace/StatusLineView.hpp"
#include "VavevivCodeCore/drafts/ComposerControls.hpp"
#include "VavevivCodeCore/drafts/ComposerLayout.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/drafts/SubmissionController.hpp"
#include "VavevivCodeCore/workspace/StatusLine.hpp"
#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"
#include "VavevivCodeCore/workspace/window/RunControl.hpp"

namespace vaveviv::app {

ComposerPanel::ComposerPanel(Services services, QWidget* parent)
    : services_(std::move(services)), connections_(std::make_unique<QObject>()) {
    // Every control calls a service through `s`, which lives as long as this panel; dispose()
    // takes the editor's and the bar's callbacks back and the connections go with
    // `connections_`.
    auto& s = services_;
    auto* context = connections_.get();
    // Binds a pointer to a Services member, not the function itself, so the member is looked up at
    // the moment of the call. An unset service, or one emptied by dispose(), then simply does
    // nothing.
    const auto call = [&s](std::function<void()> Services::*service) {
        return [&s, service] {
            if (s.*service) (s.*service)();
        };
    };
    surface = new QFrame(parent);
    surface->setObjectName(QStringLiteral("composerSurface"));
    surface->setStyleSheet(
        QStringLiteral("#composerSurface { border: 1px solid palette(mid); border-radius: 8px; "
                       "background: palette(base); }"));
    alive_ = surface;
    stack_ = new QVBoxLayout(surface);

    attachments = new AttachmentTokenBarView(surface);
    attachments->onChange = call(&Services::attachmentsChanged);
    stack_->addWidget(attachments);
    composer = new ComposerView(surface);
    // Needs stack_, and gives the panel the model's default insets and spacing until fitHeight()
    // finds that the text calls for others.
    applySpacing(core::ComposerLayout{});
    composer->setFixedHeight(static_cast<int>(core::ComposerLayout::kEmptyHeight));
    animation_ = new QVariantAnimation(surface);
    animation_->setDuration(static_cast<int>(core::ComposerLayout::kAnimationSeconds * 1000));
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    // The animated value becomes the editor's fixed height at each step, which is why fitHeight()
    // can start a new animation from composer->height() at any moment.
    QObject::connect(animation_, &QVariantAnimation::valueChanged, context,
                     [this](const QVariant& value) { composer->setFixedHeight(value.toInt()); });
    composer->submit = call(&Services::submit);
    composer->onStepPosture = call(&Services::stepPosture);
    // The window's layout is updated before the fit measures the text. With the service unset the
    // fit is skipped too. While the window is hidden the height jumps, as there is nobody to see
    // it move.
    composer->onTextGeometryInvalidated = [this] {
        if (!services_.textGeometryInvalidated) return;
        services_.textGeometryInvalidated();
        fitHeight(surface->window()->isVisible());
    };
    composer->onFileDropped = [this](const std::string& path) { attachDroppedFile(path); };
    QObject::connect(composer, &QPlainTextEdit::textChanged, context, call(&Services::textChanged));
    stack_->addWidget(composer, 1);

    auto* controls = controlRow(8);
    // The buttons beside it keep their width; the status takes what is left and ends in "…",
    // with the whole line in its tooltip.
    status = new ElidedLabel(QStringLiteral("Preparing workspace…"), Qt::ElideRight, surface);
    status->setObjectName(QStringLiteral("connectionStatus"));
    QFont small = status->font();
    small.setPixelSize(11);
    status->setFont(small);
    status->setForegroundRole(QPalette::PlaceholderText);
    queueButton =
        namedButton(QStringLiteral("Up Next"), surface, "queueButton",
                    QStringLiteral("Review, edit, or remove queued instructions (Ctrl+4)"));
    stopSendButton = namedButton(QStringLiteral("Stop & Send"), surface, "stopSendButton");
    // A doubled ampersand draws as one in a button; a single one would mark the next character as
    // a shortcut.
    stopSendButton->setText(QStringLiteral("Stop && Send"));
    stopSendButton->hide();
    stopButton = namedButton(QStringLiteral("Stop"), surface, "stopButton",
                             QStringLiteral("Stop current and queued instructions (Ctrl+.)"));
    stopButton->setIcon(symbolImage(QStringLiteral("stop.fill")));
    stopButton->setAccessibleName(QStringLiteral("Stop All Work"));
    stopButton->setEnabled(false);
    sendButton = namedButton(QStringLiteral("Send"), surface, "sendButton");
    sendButton->setAccessibleName(QStringLiteral("Send instruction to ZIVI"));
    JourneyStyle::accent(sendButton);
    QObject::connect(queueButton, &QPushButton::clicked, context, call(&Services::showQueue));
    QObject::connect(stopSendButton, &QPushButton::clicked, context, call(&Services::stopAndSend));
    QObject::connect(stopButton, &QPushButton::clicked, context, call(&Services::stop));
    QObject::connect(sendButton, &QPushButton::clicked, context, call(&Services::submit));
    controls->addWidget(status, 1);
    for (auto* b : {queueButton, stopSendButton, stopButton, sendButton}) controls->addWidget(b);
    stack_->addLayout(controls);
    hint = new ElidedLabel(QStringLiteral("Enter to send · Shift–Enter for a new line"),
                           Qt::ElideRight, surface);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setFont(small);
    hint->setForegroundRole(QPalette::PlaceholderText);
    stack_->addWidget(hint);
}

ComposerPanel::~ComposerPanel() { dispose(); }

void ComposerPanel::registerIn(PanelRegistry& registry, Services services) {
    registry.add("composer", PanelPlace::composer,
                 [services = std::move(services)](QWidget* parent) {
                     return std::make_unique<ComposerPanel>(services, parent);
                 });
}

void installComposer(FeaturePanelSite& site) {
    using Submission = core::SubmissionController;
    ComposerPanel::Services composer;
    composer.submit = site.step(&Submission::submit);
    composer.stepPosture = site.step(&core::PostureControl::stepPosture);
    // Held weakly, so the callback neither keeps the layout model alive nor calls it once it is
    // gone.
    const std::weak_ptr layout = site.feature<core::WindowLayoutModel>();
    composer.textGeometryInvalidated = [layout] {
        if (const auto alive = layout.lock()) alive->updateComposerLayout(true);
    };
    composer.textChanged = site.step(&Submission::composerTextChanged);
    composer.attachmentsChanged = site.step(&Submission::saveDraft);
    composer.admitDroppedFile = [submission = std::weak_ptr(site.feature<Submission>())](
                                    std::optional<std::uintmax_t> size) {
        // If the submission is gone, lock() gives null and the answer is false, so
        // attachDroppedFile() adds nothing.
        const auto alive = submission.lock();
        return alive && alive->admitDroppedFile(size);
    };
    composer.showQueue = site.step(&core::InstructionQueueModel::show);
    composer.stopAndSend = site.step(&core::RunControl::stopAndSend);
    composer.stop = site.step(&core::RunControl::stop);
    ComposerPanel::registerIn(site.panels(), std::move(composer));
}

void ComposerPanel::dispose() {
    // connections_ doubles as the mark of a live panel: a second call, such as the destructor's
    // after an explicit dispose(), finds it null and returns.
    if (!connections_) return;
    connections_.reset();
    services_ = {};
    // The editor and the bar are children of the surface and are deleted with it, while the plain
    // pointers to them keep their old values. They may be used only while alive_ still holds.
    if (!alive_) return;
    // The panel does not delete the surface, so the editor can outlive it. Its callbacks refer to
    // this panel or its services_ and must be gone before the panel's memory is.
    composer->submit = nullptr;
    composer->onStepPosture = nullptr;
    composer->onTextGeometryInvalidated = nullptr;
    composer->onFileDropped = nullptr;
    attachments->onChange = nullptr;
}

void ComposerPanel::present(const core::ComposerControls& controls) {
    // Read-only instead of disabled, so the text can still be selected and copied.
    composer->setReadOnly(!controls.editable);
    sendButton->setText(literalLabel(qt(controls.sendTitle)));
    sendButton->setEnabled(controls.sendEnabled);
    stopSendButton->setVisible(!controls.stopSendHidden);
    stopSendButton->setEnabled(controls.stopSendEnabled);
    queueButton->setText(literalLabel(qt(controls.queueTitle)));
    queueButton->setAccessibleName(qt(controls.queueAccessibility));
    hint->setFullText(qt(controls.hint));
    hint->setToolTip(plainToolTip(controls.hintTooltip));
}

void ComposerPanel::showStatus(const core::StatusLine& line) {
    status->setFullText(qt(line.text));
    status->setToolTip(plainToolTip(line.text));
    showStop(*stopButton, line);
}

void ComposerPanel::applySpacing(const core::ComposerLayout& layout) {
    const auto& in = layout.insets;
    stack_->setContentsMargins(static_cast<int>(in.left), static_cast<int>(in.top),
                               static_cast<int>(in.right), static_cast<int>(in.bottom));
    stack_->setSpacing(static_cast<int>(layout.spacing));
}

void ComposerPanel::fitHeight(bool animated) {
    // The height the text's layout uses at the composer's width, in whole lines; the layout
    // model turns it into the composer's height, insets and spacing.
    const auto* layout = composer->document()->documentLayout();
    // A plain text editor's document layout gives its height in lines, not pixels, wrapped lines
    // included. The minimum of 1 keeps room for a line in any case.
    const double lines = std::max(1.0, layout->documentSize().height());
    // For example, three lines at a line spacing of 17 with a document margin of 4 use 3 × 17 + 2
    // × 4 = 59 pixels.
    const double used =
        lines * composer->fontMetrics().lineSpacing() + 2 * composer->document()->documentMargin();
    const auto fitted = core::ComposerLayout::forText(composer->toPlainText().toStdString(), used);
    if (fitted.changes(std::nullopt, stack_->spacing())) applySpacing(fitted);
    // Cut to whole pixels, so it can be compared with the integer heights below.
    const int wanted = static_cast<int>(fitted.height);
    // A fit towards the height already being animated to lets that animation finish, so typing on
    // does not restart it. For another target it stops and starts again from where it is: on the
    // way from 60 to 100, at 72, a wish for 120 animates from 72 to 120.
    if (animation_->state() == QAbstractAnimation::Running) {
        if (animation_->endValue().toInt() == wanted) return;
        animation_->stop();
    }
    // Also covers an animation stopped just as it passed the wanted height.
    if (composer->height() == wanted) return;
    if (!animated) {
        composer->setFixedHeight(wanted);
        return;
    }
    animation_->setStartValue(composer->height());
    animation_->setEndValue(wanted);
    animation_->start();
}

void ComposerPanel::attachDroppedFile(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // An unreadable size is passed as no value, not as 0, so the service can tell it from an empty
    // file. Without the service the file is refused.
    if (!services_.admitDroppedFile ||
        !services_.admitDroppedFile(error ? std::nullopt : std::optional<std::uintmax_t>(size)))
        return;
    attachments->add(path); // saves the draft through the bar's onChange
}

} // namespace vaveviv::app
