#pragma once
// "On-Device Model Settings": the status of the on-device model, the GGUF file it loads (with
// "Choose…" and "Use This File") and the loader's reason when the last load failed. Non-modal;
// one per application. The state lives in core::OnDeviceModelSettings.

#include <memory>

#include <QDialog>
#include <QPointer>

#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelSettings.hpp"

class QLabel;
class QLineEdit;
class QTimer;

namespace vaveviv::app {

class OnDeviceModelSettingsDialog : public QDialog {
    Q_OBJECT
public:
    OnDeviceModelSettingsDialog(std::shared_ptr<core::OnDeviceModelSettings> settings,
                                QWidget* parent = nullptr);

    // Shows the one dialog (created on first use) without a nested event loop.
    static OnDeviceModelSettingsDialog* present(
        const std::shared_ptr<core::OnDeviceModelSettings>& settings);

    // Reads the state again into the labels.
    void refresh();
    QLineEdit* pathField() const { return path_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* summaryLabel() const { return summary_; }
    QLabel* statusLabel() const { return status_; }

private:
    void choose();
    void useThisFile();

    std::shared_ptr<core::OnDeviceModelSettings> settings_;
    QLabel* status_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* override_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* notice_ = nullptr;
    QTimer* poll_ = nullptr;
};

// The application's on-device service over its real model: the node-llama-cpp helper over the
// file in the settings (or VAVEVIV_ONDEVICE_GGUF), with this dialog as its settings opener. The
// caller owns the service; the model and the settings are made on the first call only.
std::shared_ptr<core::OnDevicePlaygroundService> installOnDeviceModel(const AppServices& services);
// Ends the helper: end of input, then killed if it is still there 2 s later.
void shutDownOnDeviceModel();

} // namespace vaveviv::app
