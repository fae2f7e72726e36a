// ctest-labels: s21
// The Model & Provider window against the built engine: the key is saved through the worker
// into its own configuration, survives a new worker, a refusal keeps the typed key, and the key
// appears in none of the worker's output.
#include <gtest/gtest.h>

#include "VavevivCodeCore/models/ModelPicker.hpp"
#include "engine/EngineFixture.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Json;
using vaveviv::core::ModelPicker;
using vaveviv::testing::EngineFixture;
using vaveviv::testing::readFile;

// Visibility is the only state this view keeps, and isKey mirrors it. The other calls do nothing,
// so the tests read their results from picker->presentation() instead.
struct QuietView final : vaveviv::core::ModelPickerView {
    bool visible = false;
    bool isVisible() const override { return visible; }
    bool isKey() const override { return visible; }
    void present() override { visible = true; }
    void orderOut(bool) override { visible = false; }
    void syncPresentation(bool) override {}
    void focusModelSearch() override {}
    void focusExactId() override {}
    void render() override {}
};

struct PickerEngineFixture : EngineFixture {
    QuietView view;
    // Declared after view so that it is destroyed first, because the picker is handed a pointer to
    // view.
    std::unique_ptr<ModelPicker> picker;

    // The hooks reach the client through this at the time of each call. A test can therefore
    // replace the client and keep the same picker.
    void bindPicker() {
        ModelPicker::Hooks hooks;
        hooks.request = [this](const std::string& method, Json params,
                               vaveviv::core::Completion done) {
            client->request(method, std::move(params), vaveviv::core::makeUuid(),
                            std::move(done));
        };
        // Captured by value in the hooks below, since this local is gone when they run. A
        // capability counts only while the client is ready.
        const auto offers = [this](const char* capability) {
            return client->isReady() && client->capabilities().contains(capability);
        };
        hooks.connected = [offers] { return offers("model-selection-v1"); };
        hooks.supportsDiscovery = [offers] { return offers("model-discovery-v1"); };
        hooks.supportsCredentials = [offers] { return offers("openrouter-credentials-v1"); };
        hooks.canApply = [this] { return client->isReady(); };
        picker = std::make_unique<ModelPicker>(std::move(hooks));
        picker->setView(&view);
    }
    // Returns false after 30 seconds without a match, so callers stream the text that was really
    // shown.
    bool keyStatusReads(const std::string& text) {
        return main.runUntil([&] { return picker->presentation().keyStatus == text; }, 30s);
    }
};

TEST_F(PickerEngineFixture, AKeyIsSavedIntoTheEngineConfigurationAndSurvivesANewWorker) {
    connect();
    bindPicker();
    picker->present();
    ASSERT_TRUE(main.runUntil([&] { return picker->reconciled(); }, 30s))
        << picker->presentation().status;
    picker->providerProbe("openai");
    // Waits out the first status reply, so that the texts checked below come from the save.
    ASSERT_TRUE(main.runUntil([&] {
        return !picker->presentation().keyStatus.empty() &&
               picker->presentation().keyStatus != "Checking saved key…";
    }, 30s));

    picker->editKey("sk-test-Z9");
    picker->storeKey();
    // Checked before the main queue runs again, so storeKey must set this text itself, without
    // waiting for the worker.
    EXPECT_EQ(picker->presentation().keyStatus, "Saving key…");
    ASSERT_TRUE(keyStatusReads("API key saved. Access is checked when you send."))
        << picker->presentation().keyStatus;
    EXPECT_EQ(picker->presentation().apiKey, "");
    EXPECT_NE(readFile(temp / ".vaveviv/config.json").find("sk-test-Z9"), std::string::npos);

    // Three bytes of prefix and 4094 of filler make 4097, one byte over the limit that the worker
    // reports.
    const std::string huge = "sk-" + std::string(4094, 'q');
    picker->editKey(huge);
    picker->storeKey();
    ASSERT_TRUE(keyStatusReads("API key exceeds 4096-byte safety limit."))
        << picker->presentation().keyStatus;
    EXPECT_EQ(picker->presentation().apiKey, huge);
    EXPECT_EQ(picker->diagnostics().dump().find("sk-test-Z9"), std::string::npos);
    const auto errorOutput = client->diagnosticTail().bytes();
    EXPECT_EQ(errorOutput.find("sk-test-Z9"), std::string::npos);
    // A run of eight filler letters also catches a shortened copy of the refused key, which a
    // search for the whole key would miss.
    EXPECT_EQ(errorOutput.find("qqqqqqqq"), std::string::npos);

    // A new worker reads the saved key back.
    client->fail("Reconnect.");
    // The old worker must be gone before its client is replaced. The counter and the connection
    // texts are then cleared so that they describe the new worker alone.
    ASSERT_TRUE(main.runUntil([&] { return exits > 0; }, 10s));
    exits = 0;
    connections.clear();
    // The same temp directory gives the new worker the configuration file written above. The
    // handlers are set again because they belonged to the old client.
    client = vaveviv::testing::makeEngineClient(temp, main, defaults, "http://127.0.0.1:9/v1");
    client->onConnection = [this](const std::string& text) { connections.push_back(text); };
    client->onExit = [this] { ++exits; };
    connect();
    // The picker outlives the change of worker and has to be told of it before it loads the
    // selection again.
    picker->connectionChanged();
    ASSERT_TRUE(main.runUntil([&] { return picker->reconciled(); }, 30s));
    ASSERT_TRUE(keyStatusReads("API key saved. Access is checked when you send."))
        << picker->presentation().keyStatus;
}

// A key that only the environment holds is named as such, never as saved.
TEST_F(PickerEngineFixture, ACustomEndpointKeyFromTheEnvironmentIsNamed) {
    // Replaces the fixture's client before connect(), so the variable is in place when the worker
    // is first used.
    client = vaveviv::testing::makeEngineClient(temp, main, defaults, "http://127.0.0.1:9/v1",
                                                {{"CUSTOM_LLM_API_KEY", "sk-custom-env"}});
    client->onConnection = [this](const std::string& text) { connections.push_back(text); };
    client->onExit = [this] { ++exits; };
    connect();
    bindPicker();
    picker->present();
    ASSERT_TRUE(main.runUntil([&] { return picker->reconciled(); }, 30s));
    picker->providerProbe("custom");
    EXPECT_EQ(picker->presentation().keyPlaceholder, "Custom Endpoint API key");
    ASSERT_TRUE(keyStatusReads("Using CUSTOM_LLM_API_KEY from the environment."))
        << picker->presentation().keyStatus;
    // The key must not show up in the worker's diagnostics even when it was never typed into the
    // window.
    EXPECT_EQ(client->diagnosticTail().bytes().find("sk-custom-env"), std::string::npos);
}

} // namespace
