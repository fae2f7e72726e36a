#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCode/workspace/window/WorkspacePanelHosts.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindowNavigation.hpp"

#include <algorithm>

#include <QCloseEvent>
#include <QLayout>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/WindowPanel.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/transcript/TranscriptScrollView.hpp"
#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"
#include "VavevivCode/transcript/WorkspaceTranscriptModel.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"
#include "VavevivCodeCore/workspace/WindowFit.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/window/ClosingGate.hpp"
#include "VavevivCodeCore/workspace/window/WorkerPayloadChecks.hpp"

namespace vaveviv::app {
namespace {

constexpr double kRequestTimeout = 15;
// How far right and down a window with no place of its own opens from the one shown before it.
constexpr int kCascadeStep = 24;

// The workspace window shown last, while it is open.
QPointer<WorkspaceWindow>& lastShownWorkspace() {
    static QPointer<WorkspaceWindow> window;
    return window;
}

} // namespace

// The model's view of this window.
class WorkspaceWindow::ModelView final : public core::WorkspaceWindowView {
public:
    explicit ModelView(WorkspaceWindow& window) : w_(window) {}

    bool hasWindow() const override { return true; }
    bool isKey() const override { return w_.isActiveWindow(); }
    bool isVisible() const override { return w_.QWidget::isVisible() && !w_.QWidget::isMinimized(); }
    bool isMinimized() const override { return w_.QWidget::isMinimized(); }
    bool hasAttachedSheet() const override { return w_.hasAttachedSheet(); }
    double windowWidth() const override { return w_.width(); }
    bool contextPanelVisible() const override {
        return w_.contextPanel_ != nullptr && !w_.contextPanel_->isHidden();
    }
    bool centerPreviewVisible() const override {
        return w_.centerPreview_ != nullptr && !w_.centerPreview_->isHidden();
    }
    std::string composerText() const override { return w_.composerText(); }
    void setComposerText(const std::string& text) override { w_.setComposerText(text); }
    bool composerHasMarkedText() const override { return w_.composerHasMarkedText(); }
    core::ScrollSituation scrollSituation() const override { return w_.scrollSituation(); }
    void updateTable(const core::TableUpdate& update) override { w_.updateTable(update); }
    void jumpLatest() override { w_.jumpLatest(); }
    void restoreScroll(double x, double y) override { w_.restoreScroll(x, y); }
    void render() override { w_.render(); }
    void closeWindow() override { w_.close(); }
    void focusComposer() override { w_.focusComposer(); }
    void remeasureTranscript() override { w_.remeasureTranscript(); }
    void scrollToRow(std::size_t index) override { w_.scrollToRow(index); }
    void confirmStopAndClose(std::function<void(bool)> answer) override {
        w_.confirmStopAndClose(std::move(answer));
    }

private:
    WorkspaceWindow& w_;
};

// The model reports what the integration probe waits for; the probe acts on this window.
class WorkspaceWindow::ProbeBridge final : public core::WorkspaceProbe {
public:
    ProbeBridge(WorkspaceWindow& window, WindowProbe& probe) : w_(window), probe_(probe) {}

    bool hasInstruction() const override { return probe_.config().instruction.has_value(); }
    void connected() override { probe_.connected(w_); }
    void walkthroughChanged(const std::string& stage) override {
        probe_.walkthroughChanged(w_, stage);
    }
    void outcome(const std::string& state) override { probe_.outcome(w_, state); }

private:
    WorkspaceWindow& w_;
    WindowProbe& probe_;
};

WorkspaceWindow::WorkspaceWindow(std::string folder, const AppServices& services)
    : folder_(std::move(folder)) {
    initialise(services, nullptr, nullptr);
}

WorkspaceWindow::WorkspaceWindow(std::string folder, const AppServices& services,
                                 std::shared_ptr<core::WorkspaceClient> client,
                                 core::WorkspaceNavigation* injectedNavigation)
    : folder_(std::move(folder)) {
    initialise(services, std::move(client), injectedNavigation);
}

void WorkspaceWindow::initialise(const AppServices& services,
                                 std::shared_ptr<core::WorkspaceClient> client,
                                 core::WorkspaceNavigation* injectedNavigation) {
    services_ = services;
    navigation_ = std::make_unique<Navigation>(*this);
    defaults_ = services.defaults;
    main_ = services.main;
    probeRun_ = std::ranges::find(services.arguments, "--integration-probe") !=
                services.arguments.end();
    probe_ = services.makeProbe();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qt(core::folderName(folder_)) + QStringLiteral(" — VAVEVIV-VEZE"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kInitialWidth, kInitialHeight);
    // The first size is at most what the screen it opens on has room for.
    JourneyStyle::fitWindow(this, std::nullopt, kScreenMargin, true);

    // Each connection gets a client of its own: the first here, later ones on reconnect.
    const auto makeRuntime = [services] {
        core::RuntimeClient::Dependencies deps;
        deps.main = services.main;
        deps.engines = core::EngineManager(services.engineLayout);
        deps.environment = services.environment;
        deps.workerEnvironment = [onDevice = std::weak_ptr(services.onDevice)] {
            const auto service = onDevice.lock();
            return service ? service->workerEnvironment() : core::Environment{};
        };
        deps.defaults = services.defaults;
        deps.admissionLock = services.admissionLock;
        deps.payloads = core::workerPayloadChecks();
        return core::RuntimeClient::create(std::move(deps), std::nullopt, std::nullopt,
                                           kRequestTimeout,
                                           std::make_shared<core::RunSleepAssertion>());
    };
    runtime_ = makeRuntime();
    const bool ownClient = client == nullptr;
    if (ownClient) client = std::make_shared<core::RuntimeWorkspaceClient>(runtime_);

    view_ = std::make_unique<ModelView>(*this);
    if (probe_) probeBridge_ = std::make_unique<ProbeBridge>(*this, *probe_);
    core::WorkspaceWindowModel::Collaborators collaborators;
    collaborators.main = services.main;
    collaborators.view = view_.get();
    collaborators.probe = probeBridge_.get();
    collaborators.navigation =
        injectedNavigation != nullptr ? injectedNavigation : navigation_.get();
    // The probe keeps its drafts in a folder of its own.
    const auto draftRoot = probe_ ? probe_->config().draftRoot : std::optional<std::string>();
    draftStore_ = std::make_unique<core::WorkspaceDraftStore>(
        folder_,
        draftRoot ? *draftRoot : core::WorkspaceDraftStore::defaultRoot(services.environment));
    collaborators.draftStore = draftStore_.get();
    model_ = core::WorkspaceWindowModel::create(folder_, std::move(client),
                                                std::move(collaborators));
    if (ownClient) {
        QPointer<WorkspaceWindow> self(this);
        model_->runControl().panels().makeClient =
            [self, makeRuntime]() -> std::shared_ptr<core::WorkspaceClient> {
            if (!self) return nullptr;
            self->runtime_ = makeRuntime();
            return std::make_shared<core::RuntimeWorkspaceClient>(self->runtime_);
        };
    }
    transcriptRows_ = new WorkspaceTranscriptModel(this);
    transcriptRows_->bind(&model_->transcript());
    installSwarmAlerts();
    build();
    bindActionHost();
    installConversationPanels();
    installMenuButton();
    restoreGeometry();
    model_->submission().restoreDraft();
    render();
}

core::WorkspaceNavigation& WorkspaceWindow::navigation() { return *navigation_; }

WorkspaceWindow::~WorkspaceWindow() {
    // Nothing the model still runs may reach the widgets that go now.
    auto& c = model_->collaborators();
    c.view = nullptr;
    c.probe = nullptr;
    c.receiptBar = nullptr;
    c.memoryWindow = nullptr;
    if (memoryWindow_ != nullptr) memoryWindow_->dismiss();
    if (sourceControl_ != nullptr) {
        sourceControl_->dispose();
        delete sourceControl_.data();
    }
    model_->dispose();
    model_->commands().setActionHost(nullptr);
    detachContextPanel();
    disposeConversationPanels();
    c.draftStore = nullptr;
    model_->client().install({});
    if (!model_->client().closed()) model_->client().fail("Disconnected · Connection closed.");
    if (!runtime_->closed()) runtime_->fail("Disconnected · Connection closed.");
}

QString WorkspaceWindow::statusText() const { return composerPane().status->fullText(); }

void WorkspaceWindow::showWindow() {
    if (!isVisible() && !placed_) {
        placed_ = true;
        cascadeFromLastWindow();
    }
    // Whole on its screen, which may be smaller than the one it was last placed on; fitted
    // again once shown, when the frame around it is known.
    JourneyStyle::fitWindow(this, std::nullopt, kScreenMargin, false);
    show();
    JourneyStyle::fitWindow(this, std::nullopt, kScreenMargin, false);
    lastShownWorkspace() = this;
}

void WorkspaceWindow::cascadeFromLastWindow() {
    // Opened where no window of this folder was before, it would cover the one shown last.
    const auto& previous = lastShownWorkspace();
    if (!previous || previous == this || !previous->isVisible() || screen() == nullptr) return;
    const auto before = previous->frameGeometry();
    // This window's frame is not known yet: it will be the same as the other's.
    const QSize extra = before.size() - previous->size();
    const auto room = screen()->availableGeometry();
    const auto rect = core::cascadeWindow(
        {double(room.x()), double(room.y()), double(room.width()), double(room.height())},
        {double(before.x()), double(before.y()), double(before.width()), double(before.height())},
        {double(width() + extra.width()), double(height() + extra.height())},
        {double(minimumWidth() + extra.width()), double(minimumHeight() + extra.height())},
        kCascadeStep, kScreenMargin);
    resize(int(rect.width) - extra.width(), int(rect.height) - extra.height());
    move(int(rect.x), int(rect.y));
}

void WorkspaceWindow::bringForward() {
    showWindow();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void WorkspaceWindow::startEngine() { runtime_->start(folder_); }

void WorkspaceWindow::stop() { model_->runControl().stop(); }

void WorkspaceWindow::beginShutdown() {
    if (shutdownStarted_) return;
    shutdownStarted_ = true;
    model_->setClosing();
    const QString stopping = QString::fromUtf8(
        core::kStoppingStatus.data(), static_cast<qsizetype>(core::kStoppingStatus.size()));
    composerPane().status->setFullText(stopping);
    toolbarStatus_->setFullText(stopping);
    composerPane().composer->setReadOnly(true);
    model_->runControl().stop();
    runtime_->shutdown();
}

core::CommandContext WorkspaceWindow::menuState() const {
    // Taken as the palette takes it, inspector and find state included: the two cannot disagree.
    return model_->commands().commandContext();
}

bool WorkspaceWindow::composerHasMarkedText() const {
    return findPanel<ComposerPanel>() != nullptr && composerPane().composer->hasMarkedText();
}

bool WorkspaceWindow::hasAttachedSheet() const {
    for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal)
            return true;
    }
    return false;
}

bool WorkspaceWindow::saveDraft() {
    // A draft that could not be written keeps the window (and the application) open: the model
    // has told the user to copy the text first.
    return model_->submission().saveDraft();
}

std::string WorkspaceWindow::composerText() const {
    return composerPane().composer->toPlainText().toStdString();
}

void WorkspaceWindow::setComposerText(const std::string& text) {
    composerPane().composer->setText(qt(text));
}

void WorkspaceWindow::confirmStopAndClose(std::function<void(bool)> answer) {
    AlertDialog::show(this, QStringLiteral("Stop work and close this workspace?"),
                      QStringLiteral("Keep Running leaves the window open. Stop and Close waits "
                                     "for ZIVI to finish cancellation. Existing edits are "
                                     "retained."),
                      {QStringLiteral("Keep Running"), QStringLiteral("Stop and Close")},
                      [answer = std::move(answer)](int choice) { answer(choice == 1); });
}

// Geometry lives in the settings store under the folder's key; a probe run leaves it alone.
void WorkspaceWindow::saveGeometry() {
    if (probeRun_ || defaults_ == nullptr || isMinimized()) return;
    // The client area, as restoreGeometry() places it.
    const auto frame = normalGeometry();
    defaults_->setValue(geometryKey(), core::Json{{"x", frame.x()},
                                                  {"y", frame.y()},
                                                  {"width", frame.width()},
                                                  {"height", frame.height()}});
    defaults_->synchronize();
}

void WorkspaceWindow::restoreGeometry() {
    if (probeRun_ || defaults_ == nullptr) return;
    const auto stored = defaults_->value(geometryKey());
    if (!stored || !stored->is_object()) return;
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto found = stored->find(key);
        if (found == stored->end() || !found->is_number_integer()) return std::nullopt;
        return found->get<int>();
    };
    const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
    if (!x || !y || !w || !h) return;
    // The client area as it was saved (the frame around it is the window system's), so that
    // what is restored is what is saved next.
    setGeometry(*x, *y, std::max(*w, minimumWidth()), std::max(*h, minimumHeight()));
    placed_ = true;
    // Saved on another screen, or on this one at another size: pulled back inside it, and
    // again once shown, when the frame is known (the fit moves the window only when it must).
    JourneyStyle::fitWindow(this, std::nullopt, kScreenMargin, false);
}

void WorkspaceWindow::closeEvent(QCloseEvent* event) {
    if (closeHandled_) {
        event->accept();
        return;
    }
    if (!shutdownStarted_) {
        using Decision = core::ClosingGate::CloseDecision;
        switch (model_->closingGate().decideClose()) {
        case Decision::close: break;
        case Decision::ask: {
            event->ignore();
            QPointer<WorkspaceWindow> self(this);
            confirmStopAndClose([self](bool stopAndClose) {
                if (self) self->model_->closingGate().closeAlertAnswered(stopAndClose);
            });
            return;
        }
        case Decision::refuse: event->ignore(); return;
        }
    }
    closeHandled_ = true;
    saveGeometry();
    if (sourceControl_ != nullptr) sourceControl_->close();
    // Saves the draft, tears the model down and lets the client go.
    model_->closingGate().finishClosing();
    if (auto closed = std::move(onClosed)) {
        onClosed = nullptr;
        closed();
    }
    onProjects = nullptr;
    onAccount = nullptr;
    event->accept();
}

bool WorkspaceWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest) keepRowsApart();
    return handled;
}

void WorkspaceWindow::keepRowsApart() {
    // Given less height than its rows need, the centre column draws them over one another (the
    // composer's placeholder under its status and buttons): the window's smallest height follows
    // what the column shows. The side panels' lists scroll and are left out.
    if (centre_ == nullptr || centre_->layout() == nullptr || !isVisible() ||
        centre_->height() <= 0)
        return;
    // A wrapping line (a notice) needs more at this width than its own minimum says.
    const auto* column = centre_->layout();
    const int least = column->hasHeightForWidth()
                          ? column->totalMinimumHeightForWidth(centre_->width())
                          : column->totalMinimumSize().height();
    const int needed = std::max(kMinimumHeight, height() - centre_->height() + least);
    if (minimumHeight() != needed) setMinimumHeight(needed);
}

void WorkspaceWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (model_ == nullptr) return;
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        model_->refreshOnActivation();
    } else if (event->type() == QEvent::WindowStateChange) {
        model_->refreshForVisibility();
    }
}

void WorkspaceWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (model_ != nullptr) model_->refreshForVisibility();
}

void WorkspaceWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (model_ != nullptr) model_->refreshForVisibility();
}

void WorkspaceWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (model_ != nullptr) model_->layout().adaptToWindowWidth();
}

// --- The transcript ---------------------------------------------------------------------------

core::ScrollSituation WorkspaceWindow::scrollSituation() const {
    const auto* bar = transcript_->verticalScrollBar();
    const double page = transcript_->viewport()->height();
    core::ScrollSituation s;
    s.originX = transcript_->horizontalScrollBar()->value();
    s.originY = bar->value();
    s.visibleBottom = bar->value() + page;
    s.tableHeight = bar->maximum() + page;
    return s;
}

void WorkspaceWindow::updateTable(const core::TableUpdate& update) {
    transcriptRows_->apply(update);
    refreshTranscriptCells();
}

void WorkspaceWindow::jumpLatest() {
    transcript_->scrollToBottom();
    showJumpButton(false);
}

void WorkspaceWindow::showJumpButton(bool shown) {
    jumpButton_->setVisible(shown);
    jumpHolder_->setVisible(shown);
}

void WorkspaceWindow::restoreScroll(double originX, double originY) {
    transcript_->horizontalScrollBar()->setValue(static_cast<int>(originX));
    transcript_->verticalScrollBar()->setValue(static_cast<int>(originY));
}

void WorkspaceWindow::remeasureTranscript() {
    if (auto* layout = centralWidget() ? centralWidget()->layout() : nullptr) layout->activate();
    transcriptRows_->remeasure();
    transcript_->doItemsLayout();
}

void WorkspaceWindow::scrollToRow(std::size_t index) {
    if (index >= static_cast<std::size_t>(transcriptRows_->rowCount())) return;
    transcript_->scrollTo(transcriptRows_->index(static_cast<int>(index)),
                          QAbstractItemView::EnsureVisible);
}

} // namespace vaveviv::app
