// ctest-labels: s21
// The openers that bind the model window and the reasoning pull-down to a workspace's model:
// requests go through its client, confirmed selections become the workspace's model, pushed
// selections reach the window, and the probe steps drive both.
#include <QWidget>
#include <gtest/gtest.h>

#include "VavevivCode/models/ModelProviderWindow.hpp"
#include "VavevivCode/models/ReasoningPickerButton.hpp"
#include "VavevivCodeCore/workspace/window/ModelPickerHooks.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::app::AppServices;
using vaveviv::app::ModelProviderWindow;
using vaveviv::app::ReasoningPickerButton;
using vaveviv::core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::WindowHarness;

// One shape serves as the list answer, the selection answer and the pushed event, with the
// reasoning level at "low" unless a test changes it. The second model ID contains "+" and "@" so
// that a probe step has to carry such characters through unchanged.
Json workspaceCatalog(const std::string& model, std::int64_t revision) {
    return Json{{"provider", "openai"},
                {"model", model},
                {"revision", revision},
                {"reasoningEffort", "low"},
                {"reasoningOptions", {"low", "high"}},
                {"providers",
                 {{{"id", "openai"},
                   {"label", "OpenAI API"},
                   {"detail", ""},
                   {"models", {"gpt-6-luna", "luna+beta@2024"}}}}}};
}

// Looks from the newest request back and passes over answered ones, so a repeated method gives its
// latest open request, or null if there is none. The pointer leads into the client's own list and
// is meant for immediate use.
FakeWorkspaceClient::Sent* lastSent(WindowHarness& harness, const std::string& method) {
    for (auto it = harness.client->sent.rbegin(); it != harness.client->sent.rend(); ++it)
        if (it->method == method && !it->answered) return &*it;
    return nullptr;
}

// Plays the workspace's engine for one open request and returns false if there is none. The
// request is marked and its completion moved out before the call, because the completion may send
// further requests and change the list that the pointer leads into.
bool answer(WindowHarness& harness, const std::string& method, Json result) {
    auto* sent = lastSent(harness, method);
    if (!sent) return false;
    sent->answered = true;
    auto completion = std::move(sent->completion);
    completion(std::move(result));
    return true;
}

TEST(ModelProviderWorkspace, TheOpenersBindBothPickersToTheWorkspace) {
    // Declared before the workspace widget, so the pickers attached to that widget go away while
    // the model they are bound to still exists.
    WindowHarness harness;
    QWidget workspace;
    workspace.resize(900, 700);
    workspace.show();
    std::vector<std::string> notices;
    // Attached before the connection is made, so the button is already in place when the first
    // selection arrives.
    auto* reasoning = ReasoningPickerButton::attach(
        &workspace, vaveviv::core::reasoningPickerBinding(harness.model),
        [&](const std::string& text) { notices.push_back(text); });
    EXPECT_EQ(harness.model->collaborators().reasoningPicker, &reasoning->picker());
    harness.connect({"model-selection-v1", "reasoning-selection-v1"});

    const AppServices services;
    const auto site = vaveviv::core::modelPickerSite(harness.model);
    // The step both creates and presents the window; existing() then finds that same window
    // through the workspace.
    ASSERT_TRUE(ModelProviderWindow::probeStep(&workspace, site, services, "models"));
    auto* window = ModelProviderWindow::existing(&workspace);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(harness.model->collaborators().modelPicker, &window->picker());
    ASSERT_TRUE(answer(harness, "models.list", workspaceCatalog("gpt-6-luna", 3)));
    // The answer went to the model window's request, yet the workspace's model row and the
    // reasoning button both show it. A confirmed selection is shared through the model.
    EXPECT_EQ(harness.model->modelRow().presentation().buttonTitle, "gpt-6-luna");
    EXPECT_EQ(reasoning->text(), "Reasoning: Low");

    // Everything after the first colon is taken as the model ID, and the request must contain it
    // whole.
    ASSERT_TRUE(ModelProviderWindow::probeStep(&workspace, site, services,
                                               "model-select:luna+beta@2024"));
    EXPECT_EQ(lastSent(harness, "models.select")->params,
              (Json{{"provider", "openai"}, {"model", "luna+beta@2024"}, {"revision", 3}}));
    ASSERT_TRUE(answer(harness, "models.select", workspaceCatalog("luna+beta@2024", 4)));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(harness.model->modelRow().presentation().buttonTitle, "luna+beta@2024");
    EXPECT_EQ(ModelProviderWindow::probeLayout(&workspace, site)["modelPicker"]["visible"],
              false);

    // A pushed newer selection reaches the closed window too.
    harness.event("models.changed", workspaceCatalog("gpt-6-luna", 5), 1);
    EXPECT_EQ(window->picker().selection()->revision, 5);

    ASSERT_TRUE(
        ModelProviderWindow::probeStep(&workspace, site, services, "reasoning:high"));
    // A reasoning change travels by the same method as a model change, with the level added to the
    // parameters.
    EXPECT_EQ(lastSent(harness, "models.select")->params["reasoningEffort"], "high");
    // The same catalog with only the level changed and the revision raised from 5 to 6, as the
    // confirmation of that request.
    auto high = workspaceCatalog("gpt-6-luna", 6);
    high["reasoningEffort"] = "high";
    ASSERT_TRUE(answer(harness, "models.select", high));
    const auto layout = ModelProviderWindow::probeLayout(&workspace, site);
    EXPECT_EQ(layout["reasoningPicker"]["title"], "Reasoning: High");
    EXPECT_EQ(layout["reasoningPicker"]["value"], "high");
    EXPECT_EQ(layout["reasoningPicker"]["reconciled"], true);
    // The hidden model window follows a change made through the reasoning button, so both hold the
    // same revision.
    EXPECT_EQ(window->picker().selection()->revision, 6);
    // The probe returns false for a step it does not carry out, so a caller can tell it from one
    // that ran.
    EXPECT_FALSE(ModelProviderWindow::probeStep(&workspace, site, services, "settle"));
    EXPECT_TRUE(notices.empty());
}

// The window reads the picker it holds (its pending save): a picker that goes lets go of the
// window's hold only while it is the one held, so no hold outlives its picker.
TEST(ModelProviderWorkspace, APickerThatGoesLeavesNoHoldOnTheWorkspaceBehind) {
    WindowHarness harness;
    QWidget workspace;
    auto* older = ReasoningPickerButton::attach(
        &workspace, vaveviv::core::reasoningPickerBinding(harness.model), {});
    auto* newer = ReasoningPickerButton::attach(
        &workspace, vaveviv::core::reasoningPickerBinding(harness.model), {});
    // The latest button attached takes the workspace's single place from the one before it.
    EXPECT_EQ(harness.model->collaborators().reasoningPicker, &newer->picker());
    // The older picker is no longer the one held, so its end must leave the newer one in place.
    // Deleting a child directly also takes it out of its parent, so the workspace will not delete
    // it again.
    delete older;
    EXPECT_EQ(harness.model->collaborators().reasoningPicker, &newer->picker());
    delete newer;
    // The held picker clears the place as it goes, leaving null and not an address that is no
    // longer valid.
    EXPECT_EQ(harness.model->collaborators().reasoningPicker, nullptr);
}

} // namespace
