// ctest-labels: s23
// The specialist team's command rows: a palette entry runs the same step of the team's panel as
// its menu item does.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "workspace/WorkspaceActionTestSupport.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::testing::indexOf;
using vaveviv::testing::WindowHarness;

// Ties the title shown in the palette to the engine method the step must reach.
struct TeamEntry {
    const char* title;
    const char* method;
};
// Two titles share agentSwarm.formStatus, because opening the latest stream starts by reading the
// status that names the specialists.
const TeamEntry kTeamEntries[] = {
    {"Formation Status\u2026", "agentSwarm.formStatus"},
    {"Formation History\u2026", "agentSwarm.formHistory"},
    {"Inspect Latest Specialist Stream\u2026", "agentSwarm.formStatus"},
};

TEST(SwarmCommands, PaletteEntriesAskTheEngineAsTheMenuItemsDo) {
    for (const auto& entry : kTeamEntries) {
        WindowHarness h;
        h.connect();
        // Drops whatever connecting sent, so a match below can come only from the palette entry.
        h.client->sent.forget();
        const auto actions = h.model->commands().buildActions();
        const auto at = indexOf(actions, entry.title);
        // Stops before the cast below, where a negative index would turn into a huge one and read
        // past the end of the actions.
        ASSERT_GE(at, 0) << entry.title;
        actions[static_cast<std::size_t>(at)].perform();
        bool asked = false;
        for (const auto& sent : h.client->sent) asked = asked || sent.method == entry.method;
        EXPECT_TRUE(asked) << entry.title << " sends " << entry.method;
    }
}

} // namespace
