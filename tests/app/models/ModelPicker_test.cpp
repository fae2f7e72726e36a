// ctest-labels: s21
// The Model & Provider window without its widgets, driven through a recording request
// function: loading, switching, validation, recent chips, keys and discovery.
#include <memory>

#include <gtest/gtest.h>

#include "VavevivCodeCore/models/ModelPicker.hpp"
#include "VavevivCodeCore/models/ModelSuggestions.hpp"
#include "models/ModelPickerTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::ModelPicker;
using vaveviv::core::WorkspaceModelSelection;
using vaveviv::testing::RecordingEngine;

Json pickerProvider(const std::string& id, const std::string& label, Json models) {
    return Json{{"id", id}, {"label", label}, {"detail", label + " route"}, {"models", models}};
}

// Builds a models.list reply, which also serves for models.select and pushed selections. The
// provider order matters to the filter test. model need not be listed under its provider, and
// model-10 stands before model-2 so that sorting has something to change.
Json catalog(const std::string& providerId, const std::string& model, std::int64_t revision,
             Json recent = Json::array()) {
    return Json{{"provider", providerId},
                {"model", model},
                {"revision", revision},
                {"recent", recent},
                {"providers",
                 {pickerProvider("openai", "OpenAI API",
                                 {"gpt-6-luna", "gpt-6-luna-pro", "model-10", "model-2"}),
                  pickerProvider("openrouter", "OpenRouter", {"anthropic/claude-sonnet-4.5"}),
                  pickerProvider("nous", "Nous Portal", {"hermes-5"}),
                  pickerProvider("opencode", "OpenCode", {"zen-1"}),
                  pickerProvider("anthropic", "Anthropic", {"claude-x"}),
                  pickerProvider("apple-playground", "Apple Intelligence", {"apple-on-device"}),
                  pickerProvider("openai-codex", "OpenAI Codex", {"gpt-6-luna"})}}};
}

Json recentEntry(const std::string& providerId, const std::string& model) {
    return Json{{"provider", providerId}, {"model", model}, {"revision", 1}};
}

// Without a label the entry shows its ID as the title, which the suggestions test relies on.
Json model(const std::string& id, const std::string& label = "") {
    return Json{{"id", id}, {"label", label}, {"detail", ""}};
}

// checkedAt is a thousand times the value the picker keeps: 1.7e12 here is read back as 1.7e9. A
// providerId other than the one asked for makes the reply count as a failed discovery.
Json discovery(const std::string& providerId, Json models, const std::string& state = "ready") {
    return Json{{"provider", providerId}, {"models", models},  {"state", state},
                {"source", "provider API"}, {"message", "Listed."}, {"checkedAt", 1.7e12}};
}

// Records what the picker asks of its window. Nothing is drawn, and focus requests are only
// counted.
struct FakeView final : vaveviv::core::ModelPickerView {
    bool visible = false;
    // Stays unset until the first orderOut, so a window that was never closed differs from one
    // closed without restoring focus.
    std::optional<bool> restoredFocus;
    int renders = 0, searchFocus = 0, exactFocus = 0;
    bool isVisible() const override { return visible; }
    bool isKey() const override { return visible; }
    void present() override { visible = true; }
    void orderOut(bool restoreFocus) override {
        visible = false;
        restoredFocus = restoreFocus;
    }
    void syncPresentation(bool) override {}
    void focusModelSearch() override { ++searchFocus; }
    void focusExactId() override { ++exactFocus; }
    void render() override { ++renders; }
};

struct FakeOnDevice final : vaveviv::core::OnDeviceModelStatus {
    std::string status = "ready";
    int opened = 0;
    std::string localTextModelStatus() const override { return status; }
    std::string statusSummary() const override { return "On-device summary for " + status; }
    std::function<void()> settingsOpener() const override {
        // The interface makes this method const, so the counter is reached through const_cast.
        // That is allowed because the fixture's object is not itself const. The returned function
        // must not outlive this object.
        return [this] { ++const_cast<FakeOnDevice*>(this)->opened; };
    }
};

// Hooks read these members through this, so a test changes the picker's surroundings by assigning
// a flag. picker comes last and is destroyed first, before the engine, view and on-device status
// it uses.
struct WindowFixture : ::testing::Test {
    RecordingEngine engine;
    FakeView view;
    FakeOnDevice onDevice;
    bool connected = true, discovers = true, credentials = true, allowed = true;
    std::vector<WorkspaceModelSelection> adopted;
    int accountsOpened = 0;
    std::unique_ptr<ModelPicker> picker;

    // Can be called again inside a test to get a fresh picker. The recorder, the view and adopted
    // are not reset, so earlier calls stay in engine.calls.
    void SetUp() override {
        ModelPicker::Hooks hooks;
        hooks.request = engine.function();
        hooks.connected = [this] { return connected; };
        hooks.supportsDiscovery = [this] { return discovers; };
        hooks.supportsCredentials = [this] { return credentials; };
        hooks.canApply = [this] { return allowed; };
        hooks.onSelection = [this](const WorkspaceModelSelection& s) { adopted.push_back(s); };
        hooks.onDevice = &onDevice;
        hooks.openChatGPTAccounts = [this] { ++accountsOpened; };
        // A fixed text keeps the expected status lines independent of the time zone and locale.
        hooks.formatTime = [](double) { return std::string("3:45 PM"); };
        picker = std::make_unique<ModelPicker>(std::move(hooks));
        picker->setView(&view);
    }
    // Presents and answers the load with `reply`.
    void open(Json reply = catalog("openai", "gpt-6-luna", 3)) {
        // The ASSERT below leaves only this helper when it fails; the calling test goes on. The
        // discovery and key status requests that follow the load are left unanswered for the test
        // to handle.
        picker->present();
        ASSERT_TRUE(engine.answer("models.list", std::move(reply)));
    }
    std::string status() const { return picker->presentation().status; }
};

// Loading comes in two steps: models.list goes out alone, and its reply supplies the provider that
// models.discover then asks about.
TEST_F(WindowFixture, PresentingLoadsThenDiscoversTheCurrentProviderFresh) {
    picker->present();
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].method, "models.list");
    EXPECT_EQ(engine.calls[0].params, Json::object());
    EXPECT_EQ(status(), "Loading current selection…");
    EXPECT_FALSE(picker->presentation().reloadEnabled);
    engine.answer("models.list", catalog("openai", "gpt-6-luna", 3));
    const auto* discover = engine.last("models.discover");
    ASSERT_NE(discover, nullptr);
    // Opening the window asks for a fresh list, whereas switching provider later sends refresh as
    // false.
    EXPECT_EQ(discover->params, (Json{{"provider", "openai"}, {"refresh", true}}));
    EXPECT_EQ(status(), "Current: OpenAI API · gpt-6-luna");
    EXPECT_EQ(picker->presentation().catalogStatus, "Loading models from this connection…");
    EXPECT_EQ(adopted.size(), 1u);
    EXPECT_EQ(view.searchFocus, 1);
    // Pins the number of top-level diagnostic entries, so adding or removing one means changing
    // this count too.
    EXPECT_EQ(picker->diagnostics().size(), 18u);
}

TEST_F(WindowFixture, ChoosingAModelSendsItWithTheRevisionAndClosesWhenConfirmed) {
    open();
    // Row 0 is the current model, so row 1 is the first real change. One click both picks the
    // model and sends it.
    picker->list().click(1);
    ASSERT_EQ(picker->suggestions()[1], "gpt-6-luna-pro");
    const auto* select = engine.last("models.select");
    ASSERT_NE(select, nullptr);
    // The revision is the one from the last accepted catalog, here the 3 given by open().
    EXPECT_EQ(select->params,
              (Json{{"provider", "openai"}, {"model", "gpt-6-luna-pro"}, {"revision", 3}}));
    EXPECT_EQ(status(), "Saving selection…");
    engine.answer("models.select", catalog("openai", "gpt-6-luna-pro", 4));
    EXPECT_FALSE(view.visible);
    EXPECT_EQ(view.restoredFocus, true);
    EXPECT_EQ(adopted.back().model, "gpt-6-luna-pro");
}

// Row 0 already holds the current selection, so there is nothing to confirm and the window closes
// at once.
TEST_F(WindowFixture, ChoosingTheCurrentModelClosesWithoutSending) {
    open();
    picker->list().click(0);
    EXPECT_EQ(engine.count("models.select"), 0u);
    EXPECT_FALSE(view.visible);
}

TEST_F(WindowFixture, AnUnconfirmedSwitchKeepsTheWindowOpenAndTheEdit) {
    // The window starts at revision 3. Revision 2 is too old, while 3 itself passes the age check
    // and fails only because it names another model. The last case has the right model and a newer
    // revision but the wrong provider, so both names must match.
    const struct {
        const char* name;
        Json reply;
        std::string_view status;
    } cases[] = {
        {"older revision", catalog("openai", "gpt-6-luna-pro", 2), ModelPicker::kOutdated},
        {"not a catalog", Json{{"ok", true}}, ModelPicker::kOutdated},
        {"another model", catalog("openai", "gpt-6-luna", 3), ModelPicker::kNotConfirmed},
        {"another provider", catalog("anthropic", "gpt-6-luna-pro", 4),
         ModelPicker::kNotConfirmed},
    };
    for (const auto& c : cases) {
        // Each case needs a picker that is reconciled again. Recorded calls pile up across cases,
        // but each models.select is answered before the next is sent, so answer() finds the
        // current one.
        SetUp();
        open();
        // The trailing space must still be in the field afterwards: the edit is kept exactly as
        // typed, not in a trimmed form.
        picker->editModel("gpt-6-luna-pro ");
        picker->save();
        ASSERT_TRUE(engine.answer("models.select", c.reply)) << c.name;
        EXPECT_TRUE(view.visible) << c.name;
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_FALSE(picker->reconciled()) << c.name;
        EXPECT_EQ(picker->presentation().modelText, "gpt-6-luna-pro ") << c.name;
        // The typed ID is valid, yet it cannot be applied while the picker is unreconciled.
        EXPECT_FALSE(picker->presentation().applyEnabled) << c.name;
    }
}

// The shown text is the engine's own message followed by a fixed ending, which differs between a
// failed save and a failed load. Neither failure touches the typed ID.
TEST_F(WindowFixture, AFailedLoadOrSaveKeepsTheTypedText) {
    open();
    picker->editModel("my-model");
    picker->save();
    engine.fail("models.select", "Engine refused.");
    EXPECT_EQ(status(), "Engine refused. Your model edit is preserved. Choose Refresh to check "
                        "the current selection.");
    picker->load();
    engine.fail("models.list", "Timed out.");
    EXPECT_EQ(status(), "Timed out. Your model edit is preserved. Choose Refresh to try again.");
    EXPECT_EQ(picker->presentation().modelText, "my-model");
}

TEST_F(WindowFixture, OneLoadAtATimeAndAfterAConnectionChangeAnyRevisionIsTaken) {
    open(catalog("openai", "gpt-6-luna", 9));
    // Two calls raise the count from 1 to 2, not 3, because the second finds a load still in
    // flight.
    picker->load();
    picker->load();
    EXPECT_EQ(engine.count("models.list"), 2u);
    // Revision 2 is below the 9 already held, so the reply is refused although it is otherwise a
    // proper catalog.
    engine.answer("models.list", catalog("openai", "gpt-6-luna", 2));
    EXPECT_EQ(status(), ModelPicker::kOutdated);

    // A connection change starts its own load and forgets the held revision. Revision 1 is
    // therefore accepted after 9 and becomes the new floor, which is why 0 is refused below.
    picker->connectionChanged();
    EXPECT_EQ(engine.count("models.list"), 3u);
    engine.answer("models.list", catalog("openai", "gpt-6-luna-pro", 1));
    EXPECT_TRUE(picker->reconciled());
    EXPECT_EQ(status(), "Current: OpenAI API · gpt-6-luna-pro");
    picker->load();
    engine.answer("models.list", catalog("openai", "gpt-6-luna", 0));
    EXPECT_EQ(status(), ModelPicker::kOutdated);
}

TEST_F(WindowFixture, PushedSelectionsNewerOnlyAndTheDirtyDraftSurvives) {
    open();
    picker->editModel("typed-id");
    // A pushed selection must be strictly newer: 3 against a held 3 is ignored, and 4 is taken.
    // Even then only the selection moves, and the text being typed stays.
    picker->receive(catalog("openai", "gpt-6-luna-pro", 3));
    EXPECT_EQ(picker->selection()->model, "gpt-6-luna");
    picker->receive(catalog("openai", "gpt-6-luna-pro", 4));
    EXPECT_EQ(picker->selection()->model, "gpt-6-luna-pro");
    EXPECT_EQ(picker->presentation().modelText, "typed-id");
}

TEST_F(WindowFixture, DisconnectedOrBusyWindowsSendNothing) {
    open();
    allowed = false;
    picker->editModel("gpt-6-luna-pro");
    EXPECT_EQ(picker->presentation().availability, ModelPicker::kBusy);
    EXPECT_FALSE(picker->presentation().applyEnabled);
    // Called directly, past the disabled button, so save() itself has to refuse. The count at the
    // end covers both the busy and the disconnected state.
    picker->save();
    connected = false;
    picker->connectionChanged();
    // canApply still returns false here, so the disconnected text takes precedence over the busy
    // one.
    EXPECT_EQ(picker->presentation().availability, ModelPicker::kDisconnected);
    EXPECT_EQ(picker->presentation().modelText, "gpt-6-luna-pro");
    EXPECT_EQ(engine.count("models.select"), 0u);
}

TEST(ModelPickerValidation, ExactIdsByProvider) {
    // An unset message means the ID is accepted. Lengths of 200 and 201 mark the two sides of the
    // limit. Spaces and newlines around an ID are ignored, but one inside it is refused. The
    // Claude check ignores case and applies to nous and openai-codex, while openai accepts the
    // same kind of name.
    const struct {
        std::optional<std::string> provider;
        std::string id;
        std::optional<std::string> message;
    } cases[] = {
        {"openrouter", "claude-sonnet",
         "Enter an OpenRouter model ID, such as anthropic/claude-sonnet-4.5."},
        {"openrouter", "anthropic/claude-sonnet-4.5", std::nullopt},
        {"nous", "Claude-x",
         "Choose Claude Code for a native Claude model, or enter a compatible model ID."},
        {"openai-codex", "claude-3", "Choose Claude Code for a native Claude model, or enter a "
                                     "compatible model ID."},
        {"openai", "Claude-x", std::nullopt},
        {"openai", std::string(201, 'a'),
         "Enter a model ID of up to 200 characters, without spaces."},
        {"openai", std::string(200, 'a'), std::nullopt},
        {"openai", "gpt 6", "Enter a model ID of up to 200 characters, without spaces."},
        {std::nullopt, "", "Enter a model ID of up to 200 characters, without spaces."},
        {"openai", "~x", std::nullopt},
        {"openai", "a+b@c", std::nullopt},
        {"openai", "  gpt-6-luna\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelPicker::validate(c.provider, c.id), c.message)
            << c.provider.value_or("-") << " / " << c.id;
}

TEST_F(WindowFixture, AnInvalidEntryShowsItsMessageAndCannotBeSaved) {
    open();
    picker->providerProbe("openrouter");
    // The message appears as soon as the ID is edited, without a save. The rule is that of the
    // displayed provider, not of the one currently selected in the engine.
    picker->editProbe("gpt-5");
    EXPECT_EQ(status(), "Enter an OpenRouter model ID, such as anthropic/claude-sonnet-4.5.");
    EXPECT_FALSE(picker->presentation().applyEnabled);
    // save() repeats the check itself and does not rely on the button being disabled.
    picker->save();
    EXPECT_EQ(engine.count("models.select"), 0u);
    picker->editProbe("anthropic/claude-sonnet-4.5");
    EXPECT_TRUE(picker->presentation().applyEnabled);
}

TEST_F(WindowFixture, RecentChipsOfferThreeOtherChoices) {
    // Of the five entries the first is the current selection and is skipped. The next three become
    // chips, and hermes-5 falls outside the limit.
    open(catalog("openai", "gpt-6-luna", 3,
                 {recentEntry("openai", "gpt-6-luna"), recentEntry("anthropic", "claude-x"),
                  recentEntry("openrouter", "anthropic/claude-sonnet-4.5"),
                  recentEntry("openai", "model-2"), recentEntry("nous", "hermes-5")}));
    EXPECT_EQ(picker->presentation().recentChips,
              (std::vector<std::string>{"Anthropic · claude-x",
                                        "OpenRouter · anthropic/claude-sonnet-4.5",
                                        "OpenAI API · model-2"}));
    allowed = false;
    // While changes are not allowed, a chip does nothing at all: it does not even switch the
    // displayed provider.
    picker->selectRecentChip(0);
    EXPECT_EQ(picker->displayedProvider(), "openai");
    EXPECT_EQ(engine.count("models.select"), 0u);
    allowed = true;
    // This filter could hide the chip's provider, so choosing a chip has to drop it. The chip then
    // sends its model at once, and index 0 counts chips, not recent entries, hence anthropic.
    picker->editFilter("qwen");
    picker->selectRecentChip(0);
    EXPECT_EQ(picker->presentation().filterText, "");
    EXPECT_EQ(engine.last("models.select")->params,
              (Json{{"provider", "anthropic"}, {"model", "claude-x"}, {"revision", 3}}));
}

TEST_F(WindowFixture, EachProviderKeepsItsTypedText) {
    open();
    // Typed text is kept per provider. Going away and back restores it along with custom mode, and
    // a provider without typed text does not inherit another's.
    picker->editModel("typed-for-openai");
    picker->providerProbe("nous");
    EXPECT_EQ(picker->presentation().modelText, "");
    picker->editModel("typed-for-nous");
    picker->providerProbe("openai");
    EXPECT_EQ(picker->presentation().modelText, "typed-for-openai");
    EXPECT_TRUE(picker->customMode());
    picker->providerProbe("nous");
    EXPECT_EQ(picker->presentation().modelText, "typed-for-nous");
}

TEST_F(WindowFixture, TheProviderFilterFoldsAndKeepsTheDisplayedProvider) {
    open();
    // Case and accents are folded, so this matches as "open" would. The four matches keep the
    // order of the catalog.
    picker->editFilter("OPÉN");
    std::vector<std::string> ids;
    for (const auto& p : picker->visibleProviders()) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"openai", "openrouter", "opencode", "openai-codex"}));
    // The displayed provider moves only when the filter leaves matches that do not include it.
    // Here openai is among them; with no match at all it also stays, and "nous portal" then moves
    // it to nous.
    EXPECT_EQ(picker->displayedProvider(), "openai");
    picker->editFilter("nothing matches this");
    EXPECT_TRUE(picker->presentation().providerItems.empty());
    EXPECT_FALSE(picker->presentation().providerEnabled);
    EXPECT_EQ(picker->displayedProvider(), "openai");
    picker->editFilter("nous portal");
    EXPECT_EQ(picker->displayedProvider(), "nous");
}

// Keys.

TEST_F(WindowFixture, KeysOfSpacesCannotBeSavedAndRemoveNeedsASavedKey) {
    open();
    // The key status is asked for as part of opening, for the provider that the catalog names.
    EXPECT_EQ(engine.last("openai.status")->params, Json::object());
    EXPECT_EQ(picker->presentation().keyStatus, "Checking saved key…");
    // A key can be configured without being saved. Only a saved one can be removed, so the button
    // stays disabled.
    engine.answer("openai.status", Json{{"saved", false}, {"configured", true}});
    EXPECT_EQ(picker->presentation().keyStatus, "Using OPENAI_API_KEY from the environment.");
    EXPECT_FALSE(picker->presentation().removeKeyEnabled);
    picker->editKey("   ");
    EXPECT_FALSE(picker->presentation().saveKeyEnabled);
    // storeKey() must refuse this itself, since the disabled button does not stand in the way of a
    // direct call.
    picker->storeKey();
    EXPECT_EQ(engine.count("openai.saveKey"), 0u);

    picker->editKey(" sk-test-Z9 ");
    EXPECT_TRUE(picker->presentation().saveKeyEnabled);
    picker->storeKey();
    // The surrounding spaces typed above are trimmed before the key is sent.
    EXPECT_EQ(engine.last("openai.saveKey")->params,
              (Json{{"apiKey", "sk-test-Z9"}, {"persist", true}}));
    EXPECT_EQ(picker->presentation().keyStatus, "Saving key…");
    // The model field is locked while the key is being saved.
    EXPECT_FALSE(picker->presentation().modelEnabled);
    // Diagnostics are taken while the key is still in flight, when the picker is most likely to be
    // holding it.
    EXPECT_EQ(picker->diagnostics().dump().find("sk-test"), std::string::npos);
    engine.answer("openai.saveKey", Json{{"saved", true}});
    EXPECT_EQ(picker->presentation().keyStatus,
              "API key saved. Access is checked when you send.");
    EXPECT_EQ(picker->presentation().apiKey, "");
    EXPECT_TRUE(picker->presentation().removeKeyEnabled);
    // Removal has no method of its own and goes through the same openai.saveKey request.
    picker->clearKey();
    EXPECT_EQ(engine.last("openai.saveKey")->params, (Json{{"apiKey", ""}, {"persist", true}}));
}

TEST_F(WindowFixture, ARefusedKeyStaysInTheFieldAndItsMessageIsShownWithoutTheKey) {
    open();
    // A refusal arrives in two ways: as a failed request, or as a successful reply with an error
    // field. In the second case the message repeats the typed key, which must be replaced by [key]
    // before it is shown.
    const struct {
        const char* name;
        vaveviv::core::RequestResult reply;
        std::string shown;
    } cases[] = {
        {"error reply",
         std::unexpected(vaveviv::core::RequestError(vaveviv::core::RuntimeFailure{
             "API key exceeds 4096-byte safety limit.", false, {}})),
         "API key exceeds 4096-byte safety limit."},
        {"error in the result", Json{{"error", "Key sk-bad-1 refused."}}, "Key [key] refused."},
    };
    for (const auto& c : cases) {
        picker->editKey("sk-bad-1");
        picker->storeKey();
        ASSERT_TRUE(engine.answer("openai.saveKey", c.reply)) << c.name;
        EXPECT_EQ(picker->presentation().keyStatus, c.shown) << c.name;
        // The typed key stays so that the user can correct it, unlike after a successful save.
        EXPECT_EQ(picker->presentation().apiKey, "sk-bad-1") << c.name;
    }
}

TEST_F(WindowFixture, ALateKeyStatusAfterAProviderSwitchIsDropped) {
    open();
    picker->providerProbe("opencode");
    // This answers the request sent by open(), but opencode is displayed by now. Taking it would
    // claim a saved key for the wrong provider and enable its removal.
    engine.answer("openai.status", Json{{"saved", true}});
    EXPECT_EQ(picker->presentation().keyStatus, "Checking saved key…");
    EXPECT_FALSE(picker->presentation().removeKeyEnabled);
    EXPECT_EQ(picker->presentation().keyAccessibility, "OpenCode API key");
    engine.answer("opencode.status", Json{{"saved", false}, {"configured", true}});
    EXPECT_EQ(picker->presentation().keyStatus, "Using OPENCODE_API_KEY or OpenCode session.");
    picker->providerProbe("openai");
    picker->providerProbe("opencode");
    // Each return to a provider asks for its status again. The openai reply is late once more and
    // dropped; the opencode one has no fields, which reads as neither saved nor configured.
    engine.answer("openai.status", Json{{"saved", false}});
    engine.answer("opencode.status", Json::object());
    EXPECT_EQ(picker->presentation().keyStatus,
              "Add your OpenCode API key or access token to send instructions.");
    picker->providerProbe("openai");
    // A string is not a boolean true, so a reply of the wrong type counts as no saved key.
    engine.answer("openai.status", Json{{"saved", "yes"}});
    EXPECT_EQ(picker->presentation().keyStatus,
              "Add your key from platform.openai.com/api-keys to send instructions.");
}

TEST_F(WindowFixture, AKeyStatusArrivingDuringASaveLeavesTheSaveToReport) {
    open();
    picker->providerProbe("opencode");
    picker->providerProbe("openai"); // its status request is still out
    picker->editKey("sk-new-1");
    picker->storeKey();
    // This reply describes the key as it was before the save. If it were shown, "Saving key…"
    // would vanish early and the window would ask for a key already on its way.
    ASSERT_TRUE(engine.answer("openai.status", Json{{"saved", false}}));
    EXPECT_EQ(picker->presentation().keyStatus, "Saving key…");
    EXPECT_EQ(picker->presentation().apiKey, "sk-new-1");
    // Only the save's own reply ends the saving state and clears the typed key.
    ASSERT_TRUE(engine.answer("openai.saveKey", Json{{"saved", true}}));
    EXPECT_EQ(picker->presentation().keyStatus, "API key saved. Access is checked when you send.");
    EXPECT_EQ(picker->presentation().apiKey, "");
}

TEST_F(WindowFixture, DismissalAndConnectionChangesEmptyTheKeyField) {
    open();
    // The key is typed twice because the two ways of clearing it, a connection change and a
    // dismissal, are checked separately. Typed model IDs, by contrast, survive a connection
    // change.
    picker->editKey("sk-secret");
    picker->connectionChanged();
    EXPECT_EQ(picker->presentation().apiKey, "");
    engine.answer("models.list", catalog("openai", "gpt-6-luna", 3));
    picker->editKey("sk-secret");
    picker->dismiss(false);
    EXPECT_EQ(picker->presentation().apiKey, "");
}

TEST_F(WindowFixture, OnDeviceAndAccountRows) {
    open();
    // This provider needs no key, so the on-device row takes the place of the credentials row.
    picker->providerProbe("apple-playground");
    EXPECT_TRUE(picker->presentation().onDeviceVisible);
    EXPECT_FALSE(picker->presentation().credentialsVisible);
    EXPECT_EQ(picker->presentation().onDeviceStatus, "On-device summary for ready");
    EXPECT_FALSE(picker->presentation().onDeviceButtonVisible);
    // The fake announces no change, so the button is checked after an edit has passed through the
    // picker. A ready status offered no button.
    onDevice.status = "enable-apple-intelligence";
    picker->editModel("apple-on-device");
    EXPECT_TRUE(picker->presentation().onDeviceButtonVisible);
    picker->showOnDeviceSettings();
    EXPECT_EQ(onDevice.opened, 1);
    // This provider shows the accounts row, whose button only calls the hook given by the fixture.
    picker->providerProbe("openai-codex");
    EXPECT_TRUE(picker->presentation().accountsVisible);
    picker->showChatGPTAccounts();
    EXPECT_EQ(accountsOpened, 1);
}

TEST_F(WindowFixture, TheUnavailableServiceOffersNoSettingsButton) {
    ModelPicker::Hooks hooks;
    // Only request and connected are set. The picker must therefore cope with the other hooks
    // being empty and with having no on-device service.
    hooks.request = engine.function();
    hooks.connected = [] { return true; };
    ModelPicker plain(std::move(hooks));
    plain.setView(&view);
    plain.present();
    // The fixture's own picker was never presented, so the only open models.list request in the
    // shared recorder is that of plain.
    engine.answer("models.list", catalog("apple-playground", "apple-on-device", 1));
    EXPECT_TRUE(plain.presentation().onDeviceVisible);
    EXPECT_EQ(plain.presentation().onDeviceStatus,
              "Apple on-device FoundationModels is currently unavailable on this computer.");
    EXPECT_FALSE(plain.presentation().onDeviceButtonVisible);
}

// The counts follow the window: one load for opening, none for the account change while closed,
// one for opening again and one for the change while visible, three in all.
TEST_F(WindowFixture, AccountChangesReloadOnlyAVisibleWindow) {
    open();
    picker->dismiss(true);
    picker->accountsChanged();
    EXPECT_EQ(engine.count("models.list"), 1u);
    picker->present();
    engine.answer("models.list", catalog("openai", "gpt-6-luna", 3));
    picker->accountsChanged();
    EXPECT_EQ(engine.count("models.list"), 3u);
}

// Discovery.

TEST_F(WindowFixture, SwitchingProviderDiscoversCachedAndOnlyOncePerProvider) {
    open();
    picker->providerProbe("nous");
    EXPECT_EQ(engine.last("models.discover")->params,
              (Json{{"provider", "nous"}, {"refresh", false}}));
    // Going back and forth sends nothing new although neither discovery has been answered yet, so
    // a request in flight also counts as asked.
    picker->providerProbe("openai");
    picker->providerProbe("nous");
    EXPECT_EQ(engine.count("models.discover"), 2u); // openai fresh, nous once
    EXPECT_FALSE(picker->presentation().reloadEnabled);
    // answer() takes the oldest open request, so the replies must follow the order of sending:
    // openai from the opening, then nous.
    engine.answer("models.discover", discovery("openai", Json::array()));
    engine.answer("models.discover", discovery("nous", Json::array({model("hermes-6")})));
    EXPECT_TRUE(picker->presentation().reloadEnabled);
    EXPECT_EQ(picker->presentation().catalogStatus,
              "1 models from provider API · Checked 3:45 PM");
    // The discovered list replaces the catalog's, so hermes-5 is gone.
    EXPECT_EQ(picker->suggestions(), (std::vector<std::string>{"hermes-6"}));
}

TEST_F(WindowFixture, SuggestionsPutCurrentThenRecentThenListedInNaturalOrder) {
    // The current model-2 comes first and the recent gpt-6-luna-pro second. The other catalog
    // models follow without repeating either.
    open(catalog("openai", "model-2", 3, {recentEntry("openai", "gpt-6-luna-pro")}));
    EXPECT_EQ(picker->suggestions(),
              (std::vector<std::string>{"model-2", "gpt-6-luna-pro", "gpt-6-luna", "model-10"}));
    const auto& list = picker->list();
    EXPECT_EQ(list.current(), "model-2");
    // The fallback table labels catalog ids the discovery did not describe.
    EXPECT_EQ(list.row(1).title, "GPT-6 Luna Pro");

    engine.answer("models.discover",
                  discovery("openai", Json::array({model("z-10"), model("Z-2"),
                                                   model("gpt-6-luna", "Own label"),
                                                   model("model-2")})));
    // Sorting ignores case and compares digits as numbers, so Z-2 precedes z-10. gpt-6-luna-pro
    // stays because it is recent although discovery did not list it, while model-10 was only in
    // the catalog and drops out.
    EXPECT_EQ(picker->suggestions(), (std::vector<std::string>{"model-2", "gpt-6-luna-pro",
                                                               "gpt-6-luna", "Z-2", "z-10"}));
    EXPECT_EQ(picker->list().row(2).title, "Own label");
    EXPECT_EQ(picker->list().row(0).title, "model-2"); // a discovered empty label stays empty
    EXPECT_EQ(picker->list().row(1).title, "GPT-6 Luna Pro");
}

TEST_F(WindowFixture, AFailedDiscoveryKeepsTheOldListMarkedStale) {
    open();
    engine.answer("models.discover",
                  discovery("openai", Json::array({model("live-1")})));
    // A refresh loads the selection again before it discovers, so both requests need an answer.
    picker->refreshProviderModels();
    engine.answer("models.list", catalog("openai", "gpt-6-luna", 3));
    // The reply is well formed but names another provider, so it counts as a failure for openai.
    // The earlier list and its time are kept and only the state changes.
    engine.answer("models.discover", discovery("nous", Json::array()));
    const auto& stale = picker->discoveries().at("openai");
    EXPECT_EQ(stale.state, "stale");
    EXPECT_EQ(stale.models.size(), 1u);
    EXPECT_EQ(stale.checkedAt, 1.7e9);
    EXPECT_EQ(picker->presentation().modelInformation, vaveviv::core::kDiscoveryFailedMessage);
    EXPECT_TRUE(picker->presentation().modelInformationVisible);
    EXPECT_EQ(picker->presentation().catalogStatus,
              "Saved provider API list · Could not refresh · Checked 3:45 PM");
    // The current model is offered first even though the discovered list does not contain it.
    EXPECT_EQ(picker->suggestions(), (std::vector<std::string>{"gpt-6-luna", "live-1"}));
}

TEST_F(WindowFixture, AFirstFailedDiscoveryLeavesTheCatalogModels) {
    open();
    // There is no earlier list to mark as stale, so the state is unavailable and the four catalog
    // models remain on offer.
    engine.fail("models.discover", "Too many discoveries.");
    EXPECT_EQ(picker->discoveries().at("openai").state, "unavailable");
    EXPECT_EQ(picker->suggestions().size(), 4u);
    EXPECT_EQ(picker->presentation().catalogStatus, "Models unavailable");
}

TEST_F(WindowFixture, TheInformationLineFollowsTheTypedId) {
    open();
    engine.answer("models.discover",
                  discovery("openai", Json::array({model("live-1")})));
    // Choosing the custom entry moves the focus to the field for the exact ID.
    picker->chooseCustom();
    EXPECT_EQ(view.exactFocus, 1);
    picker->editModel("live-1");
    EXPECT_EQ(picker->presentation().modelInformation,
              "Press Return or choose Switch Model to use this ID.");
    // An unlisted ID gets a notice, not a refusal: the text says that it may be kept.
    picker->editModel("other-id");
    EXPECT_EQ(picker->presentation().modelInformation,
              "This ID is not in the latest list. Choose a listed model or keep this exact custom "
              "ID.");
    picker->editModel("");
    EXPECT_EQ(picker->presentation().modelInformation,
              "Choose a model above, or use Other model ID.");
}

TEST_F(WindowFixture, ADismissalDropsDiscoveriesInFlight) {
    open();
    picker->dismiss(true);
    // The completion still runs after the dismissal, so the picker itself must recognise the reply
    // as outdated and store nothing.
    engine.answer("models.discover", discovery("openai", Json::array()));
    EXPECT_TRUE(picker->discoveries().empty());
}

} // namespace
