// ctest-labels: s07 s13
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/file_tools/fs_tools.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "plumbing/atomic_write.hpp"
#include "support/fakes/fake_skills_ingestor.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeSkillsIngestor;
using dz::testing::TempDir;
using nlohmann::json;

// Checks how the file tool dispatcher lists skills, opens one by name and copies its bundled
// scripts into a workspace. The fixture keeps the workspace in "ws" below a temporary folder, so a
// test can put a folder beside it and see whether a call reached out of the root. The fixture's
// helpers pass the same root, journal and fake ingestor each time, so a later call in a test sees
// what an earlier one left on disk. Errors come back as values, and the tests compare their text.
constexpr std::string_view kScriptsFolder = ".agents/skills/builtin-docs/scripts";

class SkillTools : public ::testing::Test {
protected:
    // The one workspace skill set here plus the fake's built-in one give the count of 2 in the
    // listing test. The root is made first because the tools resolve their paths against it.
    SkillTools() {
        root_ = tmp_.path() / "ws";
        fs::create_directories(root_);
        skills_.set_workspace_skills({FakeSkillsIngestor::workspace_skill()});
    }

    // With with_skills false the dispatcher gets a null ingestor, which stands for a build without
    // skills. The nullopt means there is no cancellation token.
    dz::Result<json> run(std::string_view tool, const json& arguments, bool with_skills = true) {
        const dz::core::ISkillsIngestor* skills = with_skills ? &skills_ : nullptr;
        return dz::infrastructure::fs_tools::dispatch_fs_tool_cancellable(tool, arguments, root_, journal_,
                                                                          std::nullopt, skills);
    }
    // A failed call is recorded without ending the test, and a null JSON value comes back.
    // Indexing that value by key yields null again, so the checks that follow fail instead of
    // throwing.
    json ok(std::string_view tool, const json& arguments) {
        auto outcome = run(tool, arguments);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
        return outcome.value_or(json());
    }
    std::string script(std::string_view name) const {
        return tmp_.read("ws/" + std::string(kScriptsFolder) + "/" + std::string(name));
    }

    // Declared first and so destroyed last: the folder outlives the journal and the ingestor.
    TempDir tmp_;
    fs::path root_;
    dz::infrastructure::SharedJournal journal_;
    FakeSkillsIngestor skills_;
};

TEST_F(SkillTools, ListSkillsGivesWorkspaceAndBuiltInSkills) {
    auto result = ok("list_skills", {{"ignored", 1}});
    EXPECT_EQ(result["count"], 2);
    EXPECT_FALSE(result.contains("success"));
    // Comparing the dumped text fixes the order of the skills as well as their fields. Key order
    // in the literal does not matter, since a JSON object here keeps its keys sorted.
    EXPECT_EQ(result["skills"].dump(),
              json::array({{{"description", "Steps before a deploy."},
                            {"name", "Deploy-Checklist"},
                            {"path", "/ws/.agents/skills/deploy-checklist/SKILL.md"}},
                           {{"description", "Built-in documentation skill."},
                            {"name", "builtin-docs"},
                            {"path", "builtin://skills/builtin-docs/SKILL.md"}}})
                  .dump());

    auto without = run("list_skills", json::object(), false);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message, "Skills are not available in this build");
}

TEST_F(SkillTools, UseSkillMatchesTrimmedNameIgnoringCase) {
    auto result = ok("use_skill", {{"name", " \t BUILTIN-DOCS\n"}});
    EXPECT_EQ(result.dump(), json({{"bundledScripts", {"scripts/scaffold-docs.mjs", "scripts/docs-check.mjs",
                                                       "scripts/docs-roll.mjs"}},
                                   {"instructions", "Write the docs."},
                                   {"location", "builtin://skills/builtin-docs/SKILL.md"},
                                   {"materializedPaths", json::array()},
                                   {"name", "builtin-docs"},
                                   {"success", true}})
                                 .dump());
    // Without materialize the call only reads, so not even the parent folder may appear.
    EXPECT_FALSE(fs::exists(root_ / ".agents"));

    // This skill bundles no scripts, so materialize has nothing to write and must not leave an
    // empty folder behind.
    auto workspace = ok("use_skill", {{"name", "deploy-checklist"}, {"materialize", true}});
    // The reply carries the skill's own spelling, not the one asked for.
    EXPECT_EQ(workspace["name"], "Deploy-Checklist");
    EXPECT_EQ(workspace["bundledScripts"], json::array());
    EXPECT_EQ(workspace["materializedPaths"], json::array());
    EXPECT_FALSE(fs::exists(root_ / ".agents"));
}

TEST_F(SkillTools, UnknownSkillListsEveryName) {
    // Replaces the skill from the constructor. The quotes and the backslash in the name show that
    // the list in the message is escaped like JSON.
    skills_.set_workspace_skills({{"say \"hi\"\\now", "", "p", ""}});
    auto outcome = run("use_skill", {{"name", " nope "}});
    ASSERT_FALSE(outcome);
    // The message holds the trimmed name: " nope " is reported as 'nope'.
    EXPECT_EQ(outcome.error().message,
              R"(Skill 'nope' not found. Available skills: ["builtin-docs", "say \"hi\"\\now"])");
    // Same letters but another length is no match.
    EXPECT_FALSE(run("use_skill", {{"name", "builtin-doc"}}));
}

TEST_F(SkillTools, MaterializeWritesMissingScriptsOnceAndNeverOverwrites) {
    // materialize must be JSON true: the text "true" counts as false.
    ok("use_skill", {{"name", "builtin-docs"}, {"materialize", "true"}});
    EXPECT_FALSE(fs::exists(root_ / ".agents"));

    // One of the three scripts is already there with other text, so the next call may write just
    // the other two.
    tmp_.write("ws/" + std::string(kScriptsFolder) + "/docs-check.mjs", "mine");
    auto first = ok("use_skill", {{"name", "Builtin-Docs"}, {"materialize", true}});
    // The paths are relative to the root and follow the bundled order, with docs-check.mjs left
    // out.
    EXPECT_EQ(first["materializedPaths"].dump(),
              R"([".agents/skills/builtin-docs/scripts/scaffold-docs.mjs",".agents/skills/builtin-docs/scripts/docs-roll.mjs"])");
    EXPECT_EQ(script("scaffold-docs.mjs"), "// scaffold the docs folder\n");
    EXPECT_EQ(script("docs-check.mjs"), "mine");
    EXPECT_EQ(script("docs-roll.mjs"), "// roll the docs forward\n");

    // All three files exist now, so nothing is written, while bundledScripts still names all
    // three.
    auto second = ok("use_skill", {{"name", "builtin-docs"}, {"materialize", true}});
    EXPECT_EQ(second["materializedPaths"], json::array());
    EXPECT_EQ(second["bundledScripts"].size(), 3u);
    // Materialized scripts are not journaled, so undoing the last change does not remove them.
    EXPECT_EQ(journal_.lock()->transaction_count(), 0u);
}

TEST_F(SkillTools, MaterializeThroughALinkOutOfTheWorkspaceIsRefused) {
    const fs::path outside = tmp_.path() / "outside";
    fs::create_directories(outside);
    // The link's target exists, so the refusal comes from where the path leads and not from a
    // missing folder.
    fs::create_symlink(outside, root_ / ".agents");
    auto outcome = run("use_skill", {{"name", "builtin-docs"}, {"materialize", true}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Access denied: path '.agents/skills/builtin-docs/scripts/scaffold-docs.mjs' "
                                       "escapes workspace root '" +
                                           root_.string() + "'");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(SkillTools, AFailedScriptWriteFailsTheCallAndKeepsEarlierScripts) {
    const fs::path second = root_ / kScriptsFolder / "docs-check.mjs";
    // The fault hits the second of the three scripts at the creation of its temporary file, so the
    // first has been written and the third not yet tried.
    dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::CreateTemp, second);
    auto outcome = run("use_skill", {{"name", "builtin-docs"}, {"materialize", true}});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message.starts_with("Failed to write temp file for '" + second.string() + "'"))
        << outcome.error().message;
    // There is no rollback: what was written before the failure stays, and the loop stops at the
    // script that failed.
    EXPECT_TRUE(fs::exists(root_ / kScriptsFolder / "scaffold-docs.mjs"));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(root_ / kScriptsFolder / "docs-roll.mjs"));
}

TEST_F(SkillTools, WorkspaceFileToolsPassTheirIngestorToTheSkillTools) {
    // A second fake without workspace skills: a count of 1 shows that this ingestor was asked,
    // since the fixture's own would give 2.
    auto ingestor = std::make_shared<FakeSkillsIngestor>();
    const dz::infrastructure::WorkspaceFileTools tools(ingestor);
    auto journal = std::make_shared<dz::core::SharedTransactionJournal>(tools.make_journal());
    auto listed = tools.dispatch_fs_tool_cancellable("list_skills", json::object(), root_, journal, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ((*listed)["count"], 1);
    EXPECT_EQ(ingestor->discover_calls(), 1);
}

} // namespace
