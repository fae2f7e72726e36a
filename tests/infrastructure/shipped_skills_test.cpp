// ctest-labels: s13
// The skills as the program ships them: one ingestor behind the prompt and the skill tools,
// and a skill tree with its soul in every registry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/tool_registry.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::domain::types::AgentConfig;
using dz::infrastructure::ScriptedProvider;
using dz::infrastructure::ScriptedReply;
using nlohmann::json;

// Checks the shipped skills from three sides: the file tools called directly, the skill tree in an
// engine's tool registry, and the system message the provider receives. The engines share this
// fixed model and context window, so the results do not hang on the defaults of AgentConfig. Each
// engine is given newly made services, which the test comparing two registries relies on.
// Workspace skills have to be written before the turn or tool call that is expected to find them.
AgentConfig standard_config() {
    AgentConfig config;
    config.model = "gpt-5";
    config.context_window_tokens = 200000;
    return config;
}

std::shared_ptr<dz::core::AgentEngine> standard_shipped_engine(const dz::testing::TempDir& workspace,
                                                      std::shared_ptr<ScriptedProvider> provider) {
    return dz::core::AgentEngine::create(workspace.path().string(), standard_config(),
                                         std::move(provider),
                                         dz::infrastructure::make_shipped_engine_services());
}

TEST(ShippedSkills, ListSkillsShowsWorkspaceAndBuiltinSkills) {
    dz::testing::TempDir workspace;
    // The front matter gives a description but no name, so the name "deploy" expected below comes
    // from the folder.
    workspace.write(".agents/skills/deploy/SKILL.md", "---\ndescription: Ship it\n---\nSteps.");
    const auto services = dz::infrastructure::make_shipped_engine_services();
    const auto tools = services.tool_services.file_tools;
    // Both tool calls below need a journal and share this one; no engine is there to provide it.
    const auto journal =
        std::make_shared<dz::core::SharedTransactionJournal>(tools->make_journal());
    const auto outcome = tools->dispatch_fs_tool_cancellable(
        "list_skills", json::object(), workspace.path(), journal, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // One workspace skill and one built in. "deploy" precedes "tirmex" alphabetically as well, so
    // the order seen here does not tell whether source or name decides it.
    EXPECT_EQ((*outcome)["count"], 2);
    EXPECT_EQ((*outcome)["skills"][0]["name"], "deploy");
    EXPECT_EQ((*outcome)["skills"][0]["description"], "Ship it");
    EXPECT_EQ((*outcome)["skills"][1]["name"], "tirmex-documentation-virelancy");

    const auto used = tools->dispatch_fs_tool_cancellable("use_skill", {{"name", "deploy"}},
                                                          workspace.path(), journal, std::nullopt);
    ASSERT_TRUE(used) << used.error().message;
    // Success alone is not taken as enough: the result's text is also searched for the message of
    // a tool without skills.
    EXPECT_EQ(used->dump().find("Skills are not available"), std::string::npos);
}

TEST(ShippedSkills, EveryRegistryHoldsAFreshSkillTree) {
    dz::testing::TempDir workspace;
    auto first = standard_shipped_engine(workspace, std::make_shared<ScriptedProvider>());
    auto second = standard_shipped_engine(workspace, std::make_shared<ScriptedProvider>());
    const auto count = [](dz::core::AgentEngine& engine) {
        return engine.tool_registry()->with_skill_tree(
            [](dz::domain::interfaces::ISkillTreeCatalog* tree) {
                // A missing tree counts as 0, so it fails the comparison with 6 instead of being
                // dereferenced.
                return tree == nullptr ? std::size_t{0} : tree->skill_count();
            });
    };
    EXPECT_EQ(count(*first), 6u);
    first->tool_registry()->with_skill_tree([](dz::domain::interfaces::ISkillTreeCatalog* tree) {
        ASSERT_NE(tree, nullptr);
        // A failed ASSERT leaves only this lambda, not the test; the count of 7 expected below
        // would then fail as well.
        ASSERT_TRUE(tree->forge_skill({{"prompt", "Deploy Checker!"}}));
    });
    EXPECT_EQ(count(*first), 7u);
    // Forging took the first tree from 6 to 7. A tree shared by both engines would show 7 here
    // too.
    EXPECT_EQ(count(*second), 6u);
    const auto soul = first->tool_registry()->active_soul();
    ASSERT_TRUE(soul.has_value());
    // A pinned value: a change to the shipped soul that alters its hash has to be matched here.
    EXPECT_EQ(soul->integrity_hash, "8976b926");
}

TEST(ShippedSkills, ComposedPromptCarriesTheSoulAndTheSkills) {
    dz::testing::TempDir workspace;
    // This skill lies under skills/ and has no front matter, unlike the one under .agents/skills/
    // above; both places are searched.
    workspace.write("skills/deploy/SKILL.md", "Deploy steps.");
    auto provider = std::make_shared<ScriptedProvider>(
        std::vector<ScriptedReply>{ScriptedReply{ScriptedReply::Response{{}, "Done."}}});
    auto engine = standard_shipped_engine(workspace, provider);
    dz::core::TurnRequest req;
    req.input = "hello";
    // The result is ignored, since the turn is run only to make the provider record the request it
    // was sent.
    engine->run_turn(req);
    // Held in a local, because the reference to the system message below points into it.
    const auto requests = provider->requests();
    ASSERT_FALSE(requests.empty());
    ASSERT_FALSE(requests[0].messages.empty());
    const std::string& system = requests[0].messages[0].content;
    EXPECT_NE(system.find("# Soul (Riveruvu Systems Architect)"), std::string::npos) << system;
    EXPECT_NE(system.find("tirmex-documentation-virelancy"), std::string::npos);
    EXPECT_NE(system.find("deploy"), std::string::npos);

    const auto snapshot = engine->context_inspector().snapshot("");
    // The workspace's "deploy" and the built-in skill, the same two the prompt names.
    EXPECT_EQ(snapshot.skillsDiscovered, 2u);
}

} // namespace
