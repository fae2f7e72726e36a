#pragma once
// The Model & Provider window of one workspace window: a tool window over it where the user
// filters the providers, takes a recent choice, picks a model or types an exact id, saves or
// removes the provider's API key, and sees the on-device and ChatGPT account rows. Every
// decision is the core's ModelPicker; this draws its presentation and reports edits.

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCodeCore/models/ModelPicker.hpp"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vaveviv::core {
struct ModelPickerSite;
}

namespace vaveviv::app {

class ModelChoiceList;

class ModelProviderWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 640;

    // The window of `workspaceWindow`, made on first use, bound as `workspace` says (requests,
    // predicates, adopted selections, and the workspace's hold on the open picker), then
    // presented. The window lives as long as `workspaceWindow`.
    static ModelProviderWindow& show(QWidget* workspaceWindow, const core::ModelPickerSite& workspace,
                                     const AppServices& services);

    // The window of `workspaceWindow`, if it was made.
    static ModelProviderWindow* existing(QWidget* workspaceWindow);

    // Runs an integration-probe step of the model window or the reasoning picker: "models" and
    // "models-reopen" present the window, "model-select:<id>" chooses from the list,
    // "models-<provider>" shows a provider, "model-draft:<text>" types an exact id,
    // "models-close" closes, "reasoning:<level>" chooses a level. False for any other step.
    static bool probeStep(QWidget* workspaceWindow, const core::ModelPickerSite& workspace,
                          const AppServices& services, const std::string& step);
    // {"modelPicker": the window's diagnostics, "reasoningPicker": the picker's}, each
    // present only when it exists.
    static core::Json probeLayout(QWidget* workspaceWindow, const core::ModelPickerSite& workspace);

    // `parent` is the workspace window the tool window stays over.
    ModelProviderWindow(core::ModelPicker::Hooks hooks, QWidget* parent);
    ~ModelProviderWindow() override;

    core::ModelPicker& picker() { return picker_; }

    // The controls, for tests and the probe.
    QLineEdit* providerFilter() const { return providerFilter_; }
    QComboBox* provider() const { return provider_; }
    QLineEdit* apiKey() const { return apiKey_; }
    QPushButton* saveKey() const { return saveKey_; }
    QPushButton* removeKey() const { return removeKey_; }
    QLabel* keyStatus() const { return keyStatus_; }
    QLineEdit* model() const { return model_; }
    QPushButton* apply() const { return apply_; }
    QPushButton* reload() const { return reload_; }
    QLabel* status() const { return status_; }
    QLabel* availability() const { return availability_; }
    ModelChoiceList* modelChoice() const { return modelChoice_; }
    QWidget* credentialsRow() const { return credentialsRow_; }
    QWidget* onDeviceRow() const { return onDeviceRow_; }
    QPushButton* openOnDevice() const { return openOnDevice_; }
    QWidget* accountsRow() const { return accountsRow_; }
    QWidget* recentRow() const { return recentRow_; }
    const std::vector<QPushButton*>& recentChips() const { return chips_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the core asks of the screen, answered by the window.
    class Screen final : public core::ModelPickerView {
    public:
        explicit Screen(ModelProviderWindow& window) : window_(window) {}
        bool isVisible() const override { return window_.isVisible(); }
        bool isKey() const override { return window_.isActiveWindow(); }
        void present() override { window_.presentOverParent(); }
        void orderOut(bool restoreFocus) override { window_.orderOut(restoreFocus); }
        void syncPresentation(bool recenter) override { window_.syncPresentation(recenter); }
        void focusModelSearch() override { window_.focusModelSearch(); }
        void focusExactId() override { window_.focusExactId(); }
        void render() override { window_.render(); }

    private:
        ModelProviderWindow& window_;
    };

    void presentOverParent();
    void orderOut(bool restoreFocus);
    void syncPresentation(bool recenter);
    void focusModelSearch();
    void focusExactId();
    void render();

    void build();
    void renderChips(const std::vector<std::string>& titles);

    Screen screen_{*this};
    core::ModelPicker picker_;
    QPointer<QWidget> previousFocus_;
    std::vector<std::string> chipTitles_;
    std::vector<std::string> providerItems_;

    QLabel* status_ = nullptr;
    QWidget* recentRow_ = nullptr;
    QHBoxLayout* recentLayout_ = nullptr;
    std::vector<QPushButton*> chips_;
    QLineEdit* providerFilter_ = nullptr;
    QComboBox* provider_ = nullptr;
    QLabel* detail_ = nullptr;
    QWidget* credentialsRow_ = nullptr;
    QLineEdit* apiKey_ = nullptr;
    QPushButton* saveKey_ = nullptr;
    QPushButton* removeKey_ = nullptr;
    QLabel* keyStatus_ = nullptr;
    QWidget* onDeviceRow_ = nullptr;
    QLabel* onDeviceStatus_ = nullptr;
    QPushButton* openOnDevice_ = nullptr;
    QWidget* accountsRow_ = nullptr;
    ModelChoiceList* modelChoice_ = nullptr;
    QWidget* customRow_ = nullptr;
    QLineEdit* model_ = nullptr;
    QPushButton* apply_ = nullptr;
    QLabel* modelInformation_ = nullptr;
    QLabel* availability_ = nullptr;
    QLabel* catalogStatus_ = nullptr;
    QPushButton* reload_ = nullptr;
};

} // namespace vaveviv::app
