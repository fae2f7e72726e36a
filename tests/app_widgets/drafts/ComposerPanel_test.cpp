// ctest-labels: s19
// The composer as a panel of its own, made without a window: its buttons and the editor's keys
// reach its services until it is disposed, a dropped file joins the attachments only when the
// window admits it, and a panel whose widgets the window deleted first lets go of them.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "VavevivCode/drafts/AttachmentTokenBarView.hpp"
#include "VavevivCode/drafts/ComposerPanel.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"

namespace {

namespace app = vaveviv::app;

struct ComposerPanelFixture : ::testing::Test {
    std::vector<std::string> calls;
    bool admit = false;
    QWidget window;
    std::unique_ptr<app::ComposerPanel> panel;

    void SetUp() override {
        app::ComposerPanel::Services services;
        const auto record = [this](std::string name) {
            return [this, name] { calls.push_back(name); };
        };
        services.submit = record("submit");
        services.stepPosture = record("posture");
        services.showQueue = record("queue");
        services.stopAndSend = record("stop and send");
        services.stop = record("stop");
        services.attachmentsChanged = record("attachments");
        services.admitDroppedFile = [this](std::optional<std::uintmax_t> size) {
            calls.push_back(size ? "admit " + std::to_string(*size) : "admit unknown");
            return admit;
        };
        app::PanelRegistry registry;
        app::ComposerPanel::registerIn(registry, std::move(services));
        auto made = registry.make(app::PanelPlace::composer, &window);
        ASSERT_EQ(made.size(), 1u);
        panel.reset(dynamic_cast<app::ComposerPanel*>(made.front().release()));
        ASSERT_NE(panel, nullptr);
    }
};

TEST_F(ComposerPanelFixture, ItsControlsReachTheirServicesUntilItIsDisposed) {
    EXPECT_EQ(panel->widget()->parentWidget(), &window);
    panel->stopButton->setEnabled(true);
    panel->stopSendButton->show();
    for (auto* button :
         {panel->sendButton, panel->queueButton, panel->stopSendButton, panel->stopButton})
        button->click();
    panel->composer->submit();
    panel->composer->onStepPosture();
    EXPECT_EQ(calls, (std::vector<std::string>{"submit", "queue", "stop and send", "stop", "submit",
                                               "posture"}));

    calls.clear();
    panel->dispose();
    panel->sendButton->click();
    panel->stopButton->click();
    EXPECT_FALSE(panel->composer->submit);
    EXPECT_FALSE(panel->composer->onFileDropped);
    EXPECT_FALSE(panel->attachments->onChange);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ComposerPanelFixture, ADroppedFileJoinsTheAttachmentsOnlyWhenAdmitted) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "composer-panel-drop.txt";
    std::ofstream(path) << "12345";
    panel->composer->onFileDropped(path.string());
    EXPECT_TRUE(panel->attachments->urls().empty());
    admit = true;
    panel->composer->onFileDropped(path.string());
    EXPECT_EQ(panel->attachments->urls(), std::vector<std::string>{path.string()});
    // A file whose size cannot be read is asked about as of unknown size.
    panel->composer->onFileDropped((path.string() + ".missing"));
    EXPECT_EQ(calls, (std::vector<std::string>{"admit 5", "admit 5", "attachments", "admit unknown",
                                               "attachments"}));
    EXPECT_EQ(panel->attachments->urls().size(), 2u);
    std::filesystem::remove(path);
}

TEST_F(ComposerPanelFixture, LetsGoOfWidgetsTheWindowDeletedFirst) {
    delete panel->widget();
    panel->dispose();
    panel.reset();
}

} // namespace
