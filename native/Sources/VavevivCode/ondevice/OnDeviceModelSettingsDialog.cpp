/*
 * Shows and edits which model file the on-device model loads, and wires that model into the
 * service the application uses. installOnDeviceModel() creates the model and its settings once,
 * then builds a service whose settings opener leads to present(). The dialog keeps no model state:
 * refresh() reads the settings object into labels, once a second and after an applied path. The
 * settings in turn ask the most recently installed service for status and summary through hooks.
 */
#include "VavevivCode/ondevice/OnDeviceModelSettingsDialog.hpp"

#include <utility>

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelStatus.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"

namespace vaveviv::app {

namespace {

QLabel* selectableWrappedLabel() {
    auto* label = new QLabel;
    // Paths and the loader's words are outside text: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The model and its settings stay for the life of the program once made, so later services share
// the same helper and chosen file.
std::shared_ptr<core::NodeLlamaHelperModel> installedModel;
std::shared_ptr<core::OnDeviceModelSettings> installedSettings;
// The settings' status lines read the service the application holds, without keeping it.
std::weak_ptr<core::OnDevicePlaygroundService> installedService;
// Turns null by itself when the closed dialog is deleted, which is how present() knows to build a
// new one.
QPointer<OnDeviceModelSettingsDialog> openDialog;

} // namespace

OnDeviceModelSettingsDialog::OnDeviceModelSettingsDialog(
    std::shared_ptr<core::OnDeviceModelSettings> settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)) {
    setWindowTitle(qt(std::string(core::kOnDeviceModelSettingsTitle)));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    status_ = selectableWrappedLabel();
    form->addRow(QStringLiteral("Status:"), status_);
    summary_ = selectableWrappedLabel();
    form->addRow(QString(), summary_);
    layout->addLayout(form);

    layout->addWidget(new QLabel(QStringLiteral("Model file (GGUF):")));
    auto* row = new QHBoxLayout;
    path_ = new QLineEdit;
    path_->setPlaceholderText(QStringLiteral("/path/to/model.gguf"));
    row->addWidget(path_, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose…"));
    // The local button named choose hides the method of that name, so the call needs the explicit
    // this.
    connect(choose, &QPushButton::clicked, this, [this] { this->choose(); });
    row->addWidget(choose);
    layout->addLayout(row);
    override_ = selectableWrappedLabel();
    layout->addWidget(override_);

    error_ = selectableWrappedLabel();
    layout->addWidget(error_);
    notice_ = selectableWrappedLabel();
    layout->addWidget(notice_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    auto* use = new QPushButton(QStringLiteral("Use This File"));
    // Return in the path field presses this button, applying the typed path.
    use->setDefault(true);
    connect(use, &QPushButton::clicked, this, [this] { useThisFile(); });
    buttons->addWidget(use);
    layout->addLayout(buttons);

    // The field is filled once here and left out of refresh(); the timer would otherwise overwrite
    // a path while it is being typed.
    path_->setText(qt(settings_->storedPath()));
    // Loading takes a while: the status follows it while the dialog is open.
    poll_ = new QTimer(this);
    poll_->setInterval(1000);
    connect(poll_, &QTimer::timeout, this, &OnDeviceModelSettingsDialog::refresh);
    poll_->start();
    // Fills and hides labels before sizeHint() is read, so the starting height matches what is
    // shown.
    refresh();
    resize(560, sizeHint().height());
}

void OnDeviceModelSettingsDialog::refresh() {
    // The service's status word is for programs; the dialog names it.
    status_->setText(qt(std::string(core::onDeviceStatusLabel(settings_->status()))));
    summary_->setText(qt(settings_->summary()));
    const auto note = settings_->overrideNote();
    override_->setText(qt(note));
    // A hidden label takes no room in the layout, so an empty note leaves no gap.
    override_->setVisible(!note.empty());
    const auto error = settings_->lastLoadErrorText();
    error_->setText(qt(error));
    error_->setVisible(!error.empty());
}

// Only puts the picked file into the field; nothing is applied until useThisFile() runs. The file
// dialog opens without blocking and deletes itself on close, and cancelling leaves the field as it
// was.
void OnDeviceModelSettingsDialog::choose() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Choose a GGUF Model"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("GGUF models (*.gguf)"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& file) { path_->setText(file); });
    dialog->open();
}

void OnDeviceModelSettingsDialog::useThisFile() {
    // The result holds a message when the path was refused and is empty when it was accepted.
    // Blanks around the path are cut first, so " /models/a.gguf " is applied as "/models/a.gguf".
    // The typed text stays in the field either way.
    const auto refused = settings_->apply(path_->text().trimmed().toStdString());
    notice_->setText(refused ? qt(*refused) : QString());
    notice_->setVisible(refused.has_value());
    refresh();
}

OnDeviceModelSettingsDialog* OnDeviceModelSettingsDialog::present(
    const std::shared_ptr<core::OnDeviceModelSettings>& settings) {
    if (!openDialog) {
        openDialog = new OnDeviceModelSettingsDialog(settings);
        // Deletion on close belongs to this shared dialog and is set where it is made; one
        // constructed directly keeps the lifetime its creator gives it.
        openDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    openDialog->refresh();
    openDialog->open();
    openDialog->raise();
    openDialog->activateWindow();
    return openDialog.data();
}

std::shared_ptr<core::OnDevicePlaygroundService> installOnDeviceModel(const AppServices& services) {
    if (!installedModel) {
        installedModel = std::make_shared<core::NodeLlamaHelperModel>(
            core::NodeLlamaHelperModel::defaultOptions(services.environment));
        // The model has its effective path before the settings object or any service can reach it.
        installedModel->setModelPath(
            core::effectiveOnDeviceModelPath(services.environment, services.defaults));
        core::OnDeviceModelSettings::Hooks hooks;
        // The hooks capture nothing and look up installedService when called, so they can be made
        // before the service exists and follow it when a later call replaces it.
        hooks.status = [] { return core::PlaygroundOnDeviceModel(installedService).localTextModelStatus(); };
        hooks.summary = [] { return core::PlaygroundOnDeviceModel(installedService).statusSummary(); };
        installedSettings = std::make_shared<core::OnDeviceModelSettings>(
            services.defaults, services.environment, installedModel, std::move(hooks));
    }
    core::OnDevicePlaygroundService::Platform platform;
    platform.model = installedModel;
    platform.environment = services.environment;
    platform.settingsOpener = [] {
        if (installedSettings) OnDeviceModelSettingsDialog::present(installedSettings);
    };
    auto service = std::make_shared<core::OnDevicePlaygroundService>(std::move(platform));
    // Only a weak reference is kept: the service ends with its last outside owner, and the hooks
    // don't prolong it.
    installedService = service;
    return service;
}

void shutDownOnDeviceModel() {
    // Does nothing if no service was ever installed, so it can be called at exit without knowing
    // whether the model was used.
    if (installedModel) installedModel->shutdown();
}

} // namespace vaveviv::app
