// ctest-labels: s21
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VavevivCodeCore/models/ModelRowState.hpp"

namespace {

using vaveviv::core::ModelRowState;
using vaveviv::core::WorkspaceModelSelection;

// Runs a ModelRowState through short sequences of events and compares the label, tooltip and
// button title it presents afterwards. Each case begins with a fresh state, so the calls in its
// steps are the state's whole history. The fixed selection built here plays the model the engine
// named, and two cases pass it to adopt before the event they are about.
WorkspaceModelSelection modelRowSelection() {
    WorkspaceModelSelection selection;
    selection.provider = "openai";
    selection.model = "gpt-5";
    return selection;
}

// The active-model line across denied and returned folder access, with and without a model
// the engine named; the button keeps what it had throughout.
TEST(ModelRowState, FolderAccessHidesOnlyThePreparingLine) {
    struct Case {
        // The name is printed only when an expectation fails, to tell which row of the table it
        // was.
        const char* name;
        std::function<void(ModelRowState&)> steps;
        std::string label;
        std::string tooltip;
        std::string buttonTitle;
    };
    const std::vector<Case> cases = {
        {"preparing", [](ModelRowState&) {}, "Active: Preparing…", "", "Model & Provider…"},
        {"denied while preparing", [](ModelRowState& s) { s.folderAccessChanged(true); }, "", "",
         "Model & Provider…"},
        {"access returns",
         [](ModelRowState& s) {
             s.folderAccessChanged(true);
             s.folderAccessChanged(false);
         },
         "Active: Preparing…", "", "Model & Provider…"},
        {"denied after a model was named",
         [](ModelRowState& s) {
             // adopt runs first so that the denial meets a named model. Label and tooltip then
             // stay, while the same denial without adopt leaves the label empty.
             s.adopt(modelRowSelection());
             s.folderAccessChanged(true);
         },
         "Active: OpenAI API · gpt-5", "Active: OpenAI API · gpt-5", "gpt-5"},
        {"no model switching",
         [](ModelRowState& s) {
             s.adopt(modelRowSelection());
             s.modelSwitchingUnsupported();
         },
         "Active: OpenAI API · gpt-5", "Active: OpenAI API · gpt-5", "gpt-5"},
    };
    for (const auto& c : cases) {
        ModelRowState state;
        c.steps(state);
        const auto& p = state.presentation();
        EXPECT_EQ(p.activeLabel, c.label) << c.name;
        EXPECT_EQ(p.activeTooltip, c.tooltip) << c.name;
        EXPECT_EQ(p.buttonTitle, c.buttonTitle) << c.name;
    }
    // The button tooltip is not a column of the table, so it gets its own state. No model is
    // adopted here, which shows that the text does not need one.
    ModelRowState unsupported;
    unsupported.modelSwitchingUnsupported();
    EXPECT_EQ(unsupported.presentation().buttonTooltip,
              "This runtime does not support model switching. Rebuild the app and runtime "
              "together.");
}

} // namespace
