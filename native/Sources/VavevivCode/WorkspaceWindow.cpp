/*
 * Ties one folder's window to one RuntimeClient, whose callbacks drive the status line and the
 * closing. The constructor creates the client and startEngine() starts it. There are two ways out:
 * beginShutdown() asks the client to shut down and engineExited() then closes the window, while a
 * direct close goes straight to closeEvent(), which fails a client that is still open.
 */
#include "WorkspaceWindow.hpp"

#include <QCloseEvent>
#include <QStatusBar>
#include <QVBoxLayout>

#include "JourneyStyle.hpp"
#include "VavevivCodeCore/OnDevicePlaygroundService.hpp"
#include "VavevivCodeCore/ProjectLibrary.hpp"

namespace vaveviv::app {
namespace {

constexpr double kRequestTimeout = 15;

} // namespace

WorkspaceWindow::WorkspaceWindow(std::string folder, const AppServices& services)
    : folder_(std::move(folder)), probe_(services.makeProbe()) {
    // Qt deletes the window after an accepted close, so it must be created with new, and plain
    // pointers to it end with the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(core::folderName(folder_)));
    setMinimumSize(720, 480);
    resize(1100, 740);

    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* heading = new QLabel(QString::fromStdString(folder_), page);
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    layout->addStretch(1);
    setCentralWidget(page);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    status_->setObjectName(QStringLiteral("connectionStatus"));
    statusBar()->addWidget(status_, 1);

    core::RuntimeClient::Dependencies deps;
    deps.main = services.main;
    deps.engines = core::EngineManager(services.engineLayout);
    deps.environment = services.environment;
    deps.workerEnvironment = [] {
        return core::OnDevicePlaygroundService::shared().workerEnvironment();
    };
    deps.defaults = services.defaults;
    deps.admissionLock = services.admissionLock;
    client_ = core::RuntimeClient::create(
        std::move(deps), std::nullopt, std::nullopt, kRequestTimeout,
        std::make_shared<core::RunSleepAssertion>());
    client_->onConnection = [this](const std::string& text) { connectionChanged(text); };
    client_->onExit = [this] { engineExited(); };
}

WorkspaceWindow::~WorkspaceWindow() {
    // clientHandle() shares the client, so it may outlive the window. The callbacks capture this
    // and must be gone before fail() can report anything to a window being destroyed.
    client_->onConnection = nullptr;
    client_->onExit = nullptr;
    client_->onEvent = nullptr;
    client_->onNotice = nullptr;
    if (!client_->closed()) client_->fail("Disconnected · Connection closed.");
}

void WorkspaceWindow::showWindow() {
    JourneyStyle::fitWindow(this, std::nullopt, 24, false);
    show();
}

void WorkspaceWindow::bringForward() {
    showWindow();
    raise();
    activateWindow();
}

void WorkspaceWindow::startEngine() { client_->start(folder_); }

void WorkspaceWindow::connectionChanged(const std::string& text) {
    status_->setText(QString::fromStdString(text));
    // Runs for every connection text while the client is ready, so the probe may be told more than
    // once.
    if (client_->isReady() && probe_) probe_->connected(*this);
}

void WorkspaceWindow::engineExited() {
    stopped_ = true;
    // An engine that exits outside a shutdown leaves the window open, with stopped() now true.
    if (closing_) close();
}

void WorkspaceWindow::beginShutdown() {
    // Must be set before shutdown(): engineExited() closes the window only if it finds this flag.
    closing_ = true;
    status_->setText(QString::fromUtf8(core::kStoppingStatus.data(),
                                       static_cast<qsizetype>(core::kStoppingStatus.size())));
    stop();
    client_->shutdown();
}

core::Json WorkspaceWindow::probeLayout() const {
    return core::Json{{"workspaceKey", isActiveWindow()}, {"composerFocused", false}};
}

core::WorkspaceMenuState WorkspaceWindow::menuState() const {
    core::WorkspaceMenuState state;
    state.connected = client_->isReady();
    state.closing = closing_;
    state.capabilities = client_->capabilities();
    return state;
}

void WorkspaceWindow::closeEvent(QCloseEvent* event) {
    if (!closeHandled_) {
        // Set before the other steps, so that a close() arriving again during them, for instance
        // through engineExited(), is only accepted.
        closeHandled_ = true;
        closing_ = true;
        saveDraft();
        if (!client_->closed()) client_->fail("Disconnected · Connection closed.");
        // Moved out and cleared first, so the callback runs at most once and stays alive while it
        // runs.
        if (auto closed = std::move(onClosed)) {
            onClosed = nullptr;
            closed();
        }
    }
    event->accept();
}

} // namespace vaveviv::app
