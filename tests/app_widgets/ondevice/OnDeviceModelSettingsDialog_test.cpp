// ctest-labels: s24
// "On-Device Model Settings": the status, the file field with "Use This File", the loader's
// reason, and the way there from the on-device service's settings opener.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/ondevice/OnDeviceModelSettingsDialog.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelStatus.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "WidgetTestSupport.hpp"

namespace vaveviv::app {
namespace {

using testing::TempFolder;

// Searches nested children too and returns the first button whose text matches exactly, or null.
// Callers have to check for null before clicking.
QPushButton* button(QWidget& parent, const QString& text) {
    for (auto* candidate : parent.findChildren<QPushButton*>()) {
        if (candidate->text() == text) return candidate;
    }
    return nullptr;
}

// A helper that can never start: the dialog must still say why.
std::shared_ptr<core::NodeLlamaHelperModel> modelWithoutNode(const TempFolder& folder) {
    // Both paths lie in the temporary folder and nothing is created there, so starting the helper
    // fails the same way on a machine that has Node.js installed.
    core::NodeLlamaHelperModel::Options options;
    options.node = folder / "no-node";
    options.helperFolder = folder / "helper";
    return std::make_shared<core::NodeLlamaHelperModel>(std::move(options));
}

TEST(OnDeviceModelSettingsDialog, UseThisFileStoresThePathAndShowsTheLoadError) {
    TempFolder folder;
    testing::writeFile(folder / "model.gguf", std::string(1024, '\0'));
    core::SettingsStore store(folder / "settings");
    auto model = modelWithoutNode(folder);
    core::OnDeviceModelSettings::Hooks hooks;
    // The hook holds its own shared pointer, so the model lives as long as the hook does. It turns
    // the model's state into one of two status words.
    hooks.status = [model] {
        return model->availability().state == core::ModelAvailabilityState::notEnabled
                   ? "enable-apple-intelligence"
                   : "unavailable";
    };
    hooks.summary = [] { return std::string("Summary sentence."); };
    auto settings =
        std::make_shared<core::OnDeviceModelSettings>(&store, core::Environment{}, model, hooks);
    OnDeviceModelSettingsDialog dialog(settings);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("On-Device Model Settings"));
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.summaryLabel()->text(), QStringLiteral("Summary sentence."));
    // The service's status word is for programs: the dialog names it.
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("No model file chosen"));
    // No load has been tried yet, so there is no reason to show.
    EXPECT_TRUE(dialog.errorLabel()->isHidden());
    ASSERT_NE(button(dialog, QStringLiteral("Choose…")), nullptr);

    dialog.pathField()->setText(QString::fromStdString(folder / "model.gguf"));
    auto* use = button(dialog, QStringLiteral("Use This File"));
    ASSERT_NE(use, nullptr);
    use->click();
    // A second store opened on the same folder reads the value back, which proves that the click
    // wrote it out and did not just keep it in the first store's memory.
    EXPECT_EQ(core::SettingsStore(folder / "settings").value(core::kOnDeviceModelPathKey),
              core::Json(folder / "model.gguf"));
    // The text is read straight after click() with no waiting, so the failed load must be reported
    // before the click returns.
    EXPECT_EQ(dialog.errorLabel()->text().toStdString(),
              "Last load error: Node.js was not found at " + (folder / "no-node") + ".");
    // Plain text keeps characters in a path from being read as markup.
    EXPECT_EQ(dialog.errorLabel()->textFormat(), Qt::PlainText);
}

TEST(OnDeviceModelSettingsDialog, TheServicesOpenerShowsTheDialogWithTheReason) {
    TempFolder folder;
    testing::writeFile(folder / "zeros.gguf", std::string(1024, '\0'));
    core::SettingsStore store(folder / "settings");
    AppServices services;
    // The model path comes from the environment here, not from the settings store, and HOME points
    // into the temporary folder as well.
    services.environment = {{"HOME", folder.path()},
                            {"VAVEVIV_ONDEVICE_GGUF", folder / "zeros.gguf"}};
    services.defaults = &store;
    const auto service = installOnDeviceModel(services);

    const core::PlaygroundOnDeviceModel onDevice(service);
    EXPECT_EQ(onDevice.localTextModelStatus(), "unavailable");
    const auto open = onDevice.settingsOpener();
    ASSERT_TRUE(open) << "the model window offers its settings button";
    open();
    OnDeviceModelSettingsDialog* shown = nullptr;
    // The opener returns nothing, so the dialog is looked for among the top-level windows. Other
    // widgets set shown to null, and the wait succeeds just when it points to a visible dialog.
    ASSERT_TRUE(testing::waitFor([&] {
        for (auto* widget : QApplication::topLevelWidgets()) {
            shown = qobject_cast<OnDeviceModelSettingsDialog*>(widget);
            if (shown != nullptr && shown->isVisible()) return true;
        }
        return false;
    }));
    EXPECT_TRUE(shown->errorLabel()->isVisible());
    // Only the opening words are compared, since the rest depends on the reason the loader gives.
    EXPECT_TRUE(shown->errorLabel()->text().startsWith(QStringLiteral("Last load error: ")));
    shown->close();
    // Shutting down comes before the end of the test, while the store and folder that the services
    // refer to still exist.
    shutDownOnDeviceModel();
}

} // namespace
} // namespace vaveviv::app
