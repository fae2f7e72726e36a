// ctest-labels: s21
// The Model & Provider window and the reasoning pull-down on screen: typing, keys, clicks and
// the engine requests they lead to, against a recording request function.
#include <memory>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "VavevivCode/models/ModelChoiceList.hpp"
#include "VavevivCode/models/ModelProviderWindow.hpp"
#include "VavevivCode/models/ReasoningPickerButton.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelStatus.hpp"
#include "WidgetTestSupport.hpp"
#include "models/ModelPickerTestSupport.hpp"

namespace {

using vaveviv::app::ModelProviderWindow;
using vaveviv::app::ReasoningPickerButton;
using vaveviv::core::Json;
using vaveviv::testing::RecordingEngine;
using vaveviv::testing::waitFor;

// One provider entry as the engine lists it. The detail is derived from the label, so "Anthropic"
// gets "Anthropic route".
Json provider(const std::string& id, const std::string& label, Json models) {
    return Json{{"id", id}, {"label", label}, {"detail", label + " route"}, {"models", models}};
}

// The engine's answer to both models.list and models.select, with three providers and one recent
// choice. The tests vary only the model and the revision; the revision matters because the window
// sends it back with its next selection.
Json catalog(const std::string& model, std::int64_t revision) {
    return Json{{"provider", "openai"},
                {"model", model},
                {"revision", revision},
                {"recent", Json::array({{{"provider", "anthropic"},
                                         {"model", "claude-x"},
                                         {"revision", 1}}})},
                {"providers",
                 {provider("openai", "OpenAI API", {"gpt-6-luna", "gpt-6-luna-pro"}),
                  provider("anthropic", "Anthropic", {"claude-x"}),
                  provider("openrouter", "OpenRouter", {"anthropic/claude-sonnet-4.5"})}}};
}

// A model window over a visible workspace, with a recording engine in place of the real one:
// requests wait there until a test answers them, so the state between request and answer can be
// examined. The engine and the workspace are declared before the window and outlive it.
struct WindowFixture : ::testing::Test {
    RecordingEngine engine;
    QWidget workspace;
    // Owned by the workspace through Qt's parent link, so it is not deleted here.
    QLineEdit* composer = nullptr;
    std::unique_ptr<ModelProviderWindow> window;

    void SetUp() override {
        composer = new QLineEdit(&workspace);
        workspace.resize(900, 700);
        workspace.show();
        composer->setFocus();
        // Every condition answers true, so nothing but the window's own rules can hold back a
        // request.
        vaveviv::core::ModelPicker::Hooks hooks;
        hooks.request = engine.function();
        hooks.connected = [] { return true; };
        hooks.supportsDiscovery = [] { return true; };
        hooks.supportsCredentials = [] { return true; };
        hooks.canApply = [] { return true; };
        window = std::make_unique<ModelProviderWindow>(std::move(hooks), &workspace);
    }
    // Ends the window while the workspace it was given as parent is still whole.
    void TearDown() override { window.reset(); }
    // Presents the window and answers its first request, leaving it on the first of two models at
    // revision 3. The requests expected in the tests carry that 3.
    void open() {
        window->picker().present();
        ASSERT_TRUE(engine.answer("models.list", catalog("gpt-6-luna", 3)));
    }
};

// The on-device model's status sentence beside its settings button, on as many lines as it
// takes: never cut top and bottom by a fixed height.
TEST(ModelProviderOnDevice, TheStatusSentenceIsShownWholeBesideItsButton) {
    // Supplies a sentence long enough to wrap. It is declared before the window because the hooks
    // carry only its address.
    struct NoModelFile final : vaveviv::core::OnDeviceModelStatus {
        std::string localTextModelStatus() const override { return "enable-apple-intelligence"; }
        std::string statusSummary() const override {
            return "No on-device model file is chosen. Choose a GGUF model file in On-Device "
                   "Model Settings to run on-device models.";
        }
        std::function<void()> settingsOpener() const override { return [] {}; }
    } status;
    RecordingEngine engine;
    QWidget workspace;
    workspace.resize(900, 700);
    workspace.show();
    vaveviv::core::ModelPicker::Hooks hooks;
    hooks.request = engine.function();
    hooks.connected = [] { return true; };
    hooks.supportsDiscovery = [] { return true; };
    hooks.supportsCredentials = [] { return true; };
    hooks.canApply = [] { return true; };
    // Has to be set before the hooks are moved into the window, which is why this test builds its
    // own window and does not use the fixture's.
    hooks.onDevice = &status;
    ModelProviderWindow window(std::move(hooks), &workspace);
    window.picker().present();
    // The only provider is also the selected one, so the window opens directly on the on-device
    // row.
    ASSERT_TRUE(engine.answer(
        "models.list",
        Json{{"provider", "apple-playground"},
             {"model", "apple-foundation-model"},
             {"revision", 1},
             {"recent", Json::array()},
             {"providers", {provider("apple-playground", "On this computer (Playground)",
                                     {"apple-foundation-model"})}}}));
    // The layout must settle before heights are compared; until then the label may not have its
    // final width.
    QCoreApplication::processEvents();
    auto* label = window.findChild<QLabel*>("onDeviceStatus");
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(label->text().toStdString(), status.statusSummary());
    // Guards the check below: if the sentence fitted on two lines, a fixed height could pass
    // unnoticed. With a line spacing of 16, the wrapped text has to need more than 32 pixels.
    ASSERT_GT(label->heightForWidth(label->width()), label->fontMetrics().lineSpacing() * 2)
        << "the sentence needs more than two lines here";
    // The label's real height must cover what its text needs at its real width.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    window.picker().dismiss(false);
}

TEST_F(WindowFixture, PresentsOverTheWorkspaceAndShowsTheCurrentSelection) {
    // Presented without open(), because the loading state before the first answer is part of what
    // is checked.
    window->picker().present();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(window->status()->text(), "Loading current selection…");
    EXPECT_FALSE(window->reload()->isEnabled());
    engine.answer("models.list", catalog("gpt-6-luna", 3));
    EXPECT_EQ(window->status()->text(), "Current: OpenAI API · gpt-6-luna");
    EXPECT_EQ(window->provider()->count(), 3);
    EXPECT_EQ(window->provider()->currentText(), "OpenAI API");
    // Only the models of the shown provider are listed, two of the four in the catalog.
    EXPECT_EQ(window->modelChoice()->table()->model()->rowCount(), 2);
    EXPECT_TRUE(window->credentialsRow()->isVisible());
    EXPECT_EQ(window->apiKey()->echoMode(), QLineEdit::Password);
    ASSERT_EQ(window->recentChips().size(), 1u);
    EXPECT_EQ(window->recentChips()[0]->text(), "Anthropic · claude-x");
    // The answer alone sets off a discovery for the current provider; no click or key leads to it.
    EXPECT_EQ(engine.last("models.discover")->params,
              (Json{{"provider", "openai"}, {"refresh", true}}));
}

TEST_F(WindowFixture, TypingInTheSearchAndReturnSwitchesThenTheWindowCloses) {
    open();
    auto* search = window->modelChoice()->search();
    // Matching ignores case: "PRO" leaves only the model ending in "-pro", so Return has a single
    // row to take.
    QTest::keyClicks(search, "PRO");
    EXPECT_EQ(window->modelChoice()->table()->model()->rowCount(), 1);
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_NE(engine.last("models.select"), nullptr);
    // The revision is the one from the catalog the window last received, not a new one.
    EXPECT_EQ(engine.last("models.select")->params,
              (Json{{"provider", "openai"}, {"model", "gpt-6-luna-pro"}, {"revision", 3}}));
    // The window closes on the engine's confirmation of the choice.
    engine.answer("models.select", catalog("gpt-6-luna-pro", 4));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowFixture, EscClearsTheSearchFirstAndThenClosesTheWindow) {
    open();
    auto* search = window->modelChoice()->search();
    // No model contains this text, so the list is empty and its message shows. The first Escape
    // then restores the list and the second closes the window.
    QTest::keyClicks(search, "zzz");
    EXPECT_TRUE(window->modelChoice()->empty()->isVisible());
    EXPECT_EQ(window->modelChoice()->empty()->text(),
              "No matching models. Try another search or enter an exact ID.");
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), "");
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowFixture, TheCloseButtonOnlyHidesAndTheWindowIsReused) {
    open();
    // Goes through the window's ordinary close path, which must also mark the picker as dismissed.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->picker().dismissed());
    window->picker().present();
    EXPECT_TRUE(window->isVisible());
    // One request came from open() and one from presenting again: a reused window asks for a fresh
    // list.
    EXPECT_EQ(engine.count("models.list"), 2u);
}

TEST_F(WindowFixture, AnExactIdIsTypedValidatedAndSentWithReturn) {
    open();
    window->providerFilter()->setFocus();
    // The filter leaves one of three providers, and the picker moves to it without anyone choosing
    // it from the box.
    QTest::keyClicks(window->providerFilter(), "router");
    EXPECT_EQ(window->provider()->count(), 1);
    EXPECT_EQ(window->picker().displayedProvider(), "openrouter");
    QTest::mouseClick(window->modelChoice()->custom(), Qt::LeftButton);
    ASSERT_TRUE(window->model()->isVisible());
    // The field is emptied from code and the picker is told so in a call of its own, so both start
    // from nothing before the typing begins.
    window->model()->clear();
    window->picker().editModel("");
    // Without a slash the ID is not valid for this provider, so the hint shows and the button
    // stays off. Adding "/x" makes it "gpt-5/x", which is accepted although it is not in the
    // catalog.
    QTest::keyClicks(window->model(), "gpt-5");
    EXPECT_EQ(window->status()->text(),
              "Enter an OpenRouter model ID, such as anthropic/claude-sonnet-4.5.");
    EXPECT_FALSE(window->apply()->isEnabled());
    QTest::keyClicks(window->model(), "/x");
    EXPECT_TRUE(window->apply()->isEnabled());
    QTest::keyClick(window->model(), Qt::Key_Return);
    EXPECT_EQ(engine.last("models.select")->params,
              (Json{{"provider", "openrouter"}, {"model", "gpt-5/x"}, {"revision", 3}}));
}

TEST_F(WindowFixture, AKeyIsSavedThroughTheEngineAndTheFieldEmptied) {
    open();
    // The engine reports that no key is saved, so there is nothing to remove; with an empty field
    // there is nothing to save either.
    engine.answer("openai.status", Json{{"saved", false}});
    EXPECT_FALSE(window->saveKey()->isEnabled());
    EXPECT_FALSE(window->removeKey()->isEnabled());
    // Blanks alone do not count as a key.
    QTest::keyClicks(window->apiKey(), "   ");
    EXPECT_FALSE(window->saveKey()->isEnabled());
    window->apiKey()->clear();
    window->picker().editKey("");
    QTest::keyClicks(window->apiKey(), "sk-test-Z9");
    QTest::mouseClick(window->saveKey(), Qt::LeftButton);
    EXPECT_EQ(engine.last("openai.saveKey")->params,
              (Json{{"apiKey", "sk-test-Z9"}, {"persist", true}}));
    // Shown between the request and its answer; the field is checked for being empty only after
    // the engine has confirmed the save.
    EXPECT_EQ(window->keyStatus()->text(), "Saving key…");
    engine.answer("openai.saveKey", Json{{"saved", true}});
    EXPECT_EQ(window->apiKey()->text(), "");
    EXPECT_EQ(window->keyStatus()->text(), "API key saved. Access is checked when you send.");
    EXPECT_TRUE(window->removeKey()->isEnabled());
}

TEST_F(WindowFixture, ARecentChipSwitchesToItsChoice) {
    open();
    QTest::mouseClick(window->recentChips()[0], Qt::LeftButton);
    // The chip supplies the provider and the model, but the revision is the current selection's 3
    // and not the 1 stored with the recent entry.
    EXPECT_EQ(engine.last("models.select")->params,
              (Json{{"provider", "anthropic"}, {"model", "claude-x"}, {"revision", 3}}));
}

TEST(ReasoningPickerButtonTest, ShowsOnlyConfirmedLevelsAndChoosesFromItsMenu) {
    RecordingEngine engine;
    ReasoningPickerButton button;
    auto& picker = button.picker();
    picker.request = engine.function();
    picker.canApply = [] { return true; };
    // isHidden() reads the button's own flag, so it can be tested although the button sits in no
    // shown window. With no confirmed selection there is nothing to offer.
    EXPECT_TRUE(button.isHidden());
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
    // parse() gives an optional that is dereferenced at once, so the value must be a complete,
    // valid selection.
    picker.receive(*vaveviv::core::WorkspaceModelSelection::parse(
        Json{{"provider", "openai"},
             {"model", "gpt-6-luna"},
             {"revision", 2},
             {"reasoningEffort", "low"},
             {"reasoningOptions", {"none", "low", "medium", "high", "xhigh"}}}));
    picker.refresh(true);
    EXPECT_FALSE(button.isHidden());
    EXPECT_EQ(button.text(), "Reasoning: Low");
    const auto actions = button.levels()->actions();
    // Index 0 is the title, 1 the separator, 2 the default, and 3 to 7 the levels in the order
    // given. So "low" is action 4 and "high" action 6.
    ASSERT_EQ(actions.size(), 8); // title, separator, default and five levels
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[4]->isChecked());
    EXPECT_EQ(actions[6]->text(), "High — More thorough reasoning");
    actions[6]->trigger();
    // The request may not be recorded by the time trigger() returns, so the test waits for it
    // before looking at the saving state.
    ASSERT_TRUE(waitFor([&] { return engine.count("models.select") == 1; }));
    EXPECT_EQ(button.text(), "Saving Reasoning…");
    EXPECT_FALSE(button.isEnabled());
    // A lost connection hides the button even with a save still unanswered.
    picker.connectionLost();
    EXPECT_TRUE(button.isHidden());
}

} // namespace

namespace {

// Escape closes the window from wherever the keyboard is in it: one press where nothing is
// typed, a second where the first cleared a search.
TEST_F(WindowFixture, EscapeClosesTheWindowFromEveryPlaceTheKeyboardCanBe) {
    open();
    ASSERT_TRUE(window->isVisible());
    std::vector<QWidget*> focusable;
    // Gathers what can really take the keyboard: visible, enabled, willing to be focused, and in
    // this very window. The last condition leaves out children that live in a window of their own,
    // such as a pop-up list.
    for (auto* child : window->findChildren<QWidget*>())
        if (child->isVisible() && child->isEnabled() && child->focusPolicy() != Qt::NoFocus &&
            child->window() == window.get())
            focusable.push_back(child);
    ASSERT_FALSE(focusable.empty());
    for (auto* target : focusable) {
        // Presenting the window again can rebuild some of its children. The guarded pointer turns
        // null if this one was deleted, and it is then skipped.
        const QPointer<QWidget> alive(target);
        // The previous round ended with the window closed, so it is presented and answered again
        // before the next widget is tried.
        if (!window->isVisible()) open();
        if (!alive || !alive->isVisible()) continue;
        alive->setFocus(Qt::OtherFocusReason);
        // At most two presses, and none once the window is hidden. The key goes to whatever holds
        // the focus at that moment, since the first press may have moved it, and to the widget
        // itself if nothing does.
        for (int press = 0; press < 2 && window->isVisible(); ++press)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                        : alive.data(),
                            Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible())
            << "two Escapes left the window open from " << target->metaObject()->className() << " "
            << target->objectName().toStdString();
    }
}

} // namespace
