// ctest-labels: s13
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/skill_tree.hpp"

namespace {

using dz::domain::SkillTreeCatalog;
using nlohmann::json;

const std::string kZeroWidthSpace = "\u200B";

json forge_ok(SkillTreeCatalog& catalog, const json& request) {
    auto result = catalog.forge_skill(request);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result.value_or(json());
}

TEST(SkillForge, EmptyRequestTakesEveryDefault) {
    for (const json& request : {json::object(), json::array(), json("text"), json()}) {
        SkillTreeCatalog catalog;
        const json reply = forge_ok(catalog, request);
        EXPECT_EQ(reply["status"], "forged");
        const json& skill = reply["skill"];
        EXPECT_EQ(skill["id"], "custom-riveruvu-skill");
        EXPECT_EQ(skill["name"], "custom-riveruvu-skill");
        EXPECT_EQ(skill["category"], "custom");
        EXPECT_EQ(skill["tier"], 2);
        EXPECT_EQ(skill["prerequisites"], json::array({"ruzedozev-virelancy"}));
        EXPECT_EQ(skill["tags"], json::array({"custom", "forged"}));
        EXPECT_EQ(skill["description"], "Synthesized capability for: custom-riveruvu-skill");
        EXPECT_EQ(skill["instructions"],
                  "1. Analyze target context for custom-riveruvu-skill.\n2. Execute minimal, "
                  "deterministic mutations.\n3. Verify outcome with tests and structural checks.");
        EXPECT_EQ(skill["mastery"], 90);
        EXPECT_EQ(skill["unlocked"], true);
        EXPECT_EQ(skill["source_format"], "forged");
        EXPECT_EQ(catalog.skill_count(), 7u);
        EXPECT_EQ(reply["markdown"], SkillTreeCatalog::render_skill_markdown(
                                         *catalog.find_node("custom-riveruvu-skill")));
    }
}

TEST(SkillForge, PromptGivesIdAndNameAndMarkdownLeadsWithFrontMatter) {
    SkillTreeCatalog catalog;
    const json reply = forge_ok(catalog, {{"prompt", "Deploy Checker!"}});
    EXPECT_EQ(reply["skill"]["id"], "deploy-checker");
    EXPECT_EQ(reply["skill"]["name"], "Deploy Checker!");
    EXPECT_TRUE(reply["markdown"].get<std::string>().starts_with(
        "<!-- [LAYER: UI] -->\n---\nname: \"Deploy Checker!\"\n"));
    EXPECT_EQ(catalog.evaluate_dag()["topologicalOrder"][5], "deploy-checker");
}

TEST(SkillForge, TierTable) {
    const struct {
        json tier;
        int expected;
    } rows[] = {{json(0), 1},
                {json(1), 1},
                {json(4), 4},
                {json(9), 5},
                {json(9u), 5},
                {json(-3), 2},
                {json(2.5), 2},
                {json(3.0), 2},
                {json("3"), 2},
                {json(), 2},
                {json(18446744073709551615ull), 5}};
    for (const auto& row : rows) {
        SkillTreeCatalog catalog;
        EXPECT_EQ(forge_ok(catalog, {{"tier", row.tier}})["skill"]["tier"], row.expected)
            << row.tier.dump();
    }
}

TEST(SkillForge, FieldTypesFallBackOneByOne) {
    SkillTreeCatalog catalog;
    const json reply = forge_ok(catalog, {{"prompt", 7},
                                          {"name", "  Named  "},
                                          {"category", ""},
                                          {"prerequisites", json::array({1, "a"})},
                                          {"tags", "not-an-array"},
                                          {"description", "D" + kZeroWidthSpace + "esc"},
                                          {"instructions", "I" + kZeroWidthSpace + "nst"}});
    const json& skill = reply["skill"];
    // A non-string prompt gives the default prompt (and id), even with a string name.
    EXPECT_EQ(skill["id"], "custom-riveruvu-skill");
    EXPECT_EQ(skill["name"], "Named");
    EXPECT_EQ(skill["category"], "");
    EXPECT_EQ(skill["prerequisites"], json::array({"a"}));
    EXPECT_EQ(skill["tags"], json::array({"", "forged"}));
    EXPECT_EQ(skill["description"], "Desc");
    EXPECT_EQ(skill["instructions"], "Inst");
}

TEST(SkillForge, SelfPrerequisiteFailsButEmptyListReplacesTheBuiltin) {
    SkillTreeCatalog catalog;
    const auto refused = catalog.forge_skill({{"id", "ruzedozev-virelancy"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Skill 'ruzedozev-virelancy' cannot list itself as a prerequisite.");
    EXPECT_EQ(catalog.find_node("ruzedozev-virelancy")->source_format, "markdown");

    forge_ok(catalog, {{"id", "ruzedozev-virelancy"}, {"prerequisites", json::array()}});
    EXPECT_EQ(catalog.skill_count(), 6u);
    EXPECT_EQ(catalog.nodes().front().source_format, "forged");
}

TEST(PowerUpPack, NormalisesNameAppendsOnceAndRaisesMastery) {
    SkillTreeCatalog catalog;
    forge_ok(catalog, {{"id", "x"}}); // mastery 90
    const auto first = catalog.apply_power_up_pack("x", "  TDD ");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["pack"], "  TDD ");
    EXPECT_EQ((*first)["status"], "power_up_applied");
    EXPECT_EQ((*first)["skill"]["mastery"], 95);
    const std::string directive = "\n- [Power-Up: TDD Enforcer] Write failing deterministic tests "
                                  "before mutating implementation code.";
    EXPECT_TRUE((*first)["skill"]["instructions"].get<std::string>().ends_with(directive));

    const auto second = catalog.apply_power_up_pack("x", "tdd-enforcer");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["skill"]["mastery"], 100);
    const std::string instructions = catalog.find_node("x")->instructions;
    EXPECT_EQ(instructions.find(directive), instructions.rfind(directive));
}

TEST(PowerUpPack, MasteryStepsTable) {
    const std::pair<int, int> rows[] = {{0, 5}, {89, 94}, {94, 99}, {95, 100}, {100, 100}};
    for (const auto& [before, after] : rows) {
        SkillTreeCatalog catalog;
        auto n = *catalog.find_node("adversarial-auditor");
        n.mastery = static_cast<std::uint8_t>(before);
        catalog.upsert_node(n);
        const auto reply = catalog.apply_power_up_pack("adversarial-auditor", "som");
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["skill"]["mastery"], after) << before;
    }
}

TEST(PowerUpPack, UnknownPackIsReportedBeforeUnknownSkill) {
    SkillTreeCatalog catalog;
    const auto both = catalog.apply_power_up_pack("nope", "  Turbo ");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message, "Unknown power-up pack 'turbo'. Supported: tdd-enforcer, "
                                    "security-hardener, latency-optimizer, "
                                    "accessibility-som, ruzedozev-strict, telemetry-auditor");
    const auto skill = catalog.apply_power_up_pack("nope", "security");
    ASSERT_FALSE(skill);
    EXPECT_EQ(skill.error().message, "Skill 'nope' not found");
}

TEST(SkillClone, CopiesUnderSlugIdWithForkName) {
    SkillTreeCatalog catalog;
    const auto reply = catalog.clone_skill("adversarial-auditor", "  My Auditor ", std::nullopt);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["sourceId"], "adversarial-auditor");
    EXPECT_EQ((*reply)["status"], "cloned");
    const auto* clone = catalog.find_node("my-auditor");
    ASSERT_NE(clone, nullptr);
    const auto* source = catalog.find_node("adversarial-auditor");
    EXPECT_EQ(clone->name, "Adversarial Security & Failure-Mode Auditor (Fork)");
    EXPECT_EQ(clone->prerequisites, std::vector<std::string>{"adversarial-auditor"});
    EXPECT_EQ(clone->instructions, source->instructions);
    EXPECT_EQ(clone->tags, source->tags);
    EXPECT_EQ(clone->mastery, source->mastery);

    ASSERT_TRUE(
        catalog.clone_skill("adversarial-auditor", "performance-auditor", std::string_view("")));
    EXPECT_EQ(catalog.skill_count(), 7u);
    EXPECT_EQ(catalog.nodes()[5].name, "");
    EXPECT_EQ(catalog.nodes()[5].category, "security");
}

TEST(SkillClone, Refusals) {
    SkillTreeCatalog catalog;
    const auto same =
        catalog.clone_skill("performance-auditor", "Performance Auditor", std::nullopt);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message, "Target clone ID must differ from source skill ID");
    const auto missing = catalog.clone_skill("ghost", "x", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Source skill 'ghost' not found");
}

class SkillLint : public ::testing::Test {
protected:
    void put(std::string description, std::string instructions,
             std::vector<std::string> tags = {"t"}) {
        auto n = *catalog_.find_node("computer-use-operator");
        n.id = "target";
        n.name = "Target";
        n.category = "cat";
        n.description = std::move(description);
        n.instructions = std::move(instructions);
        n.tags = std::move(tags);
        catalog_.upsert_node(n);
    }
    json lint(bool autofix) {
        auto reply = catalog_.lint_and_autofix_skill("target", autofix);
        EXPECT_TRUE(reply);
        return reply.value_or(json());
    }
    SkillTreeCatalog catalog_;
};

TEST_F(SkillLint, CleanNodeHasNoIssueEvenWithAutofix) {
    put(" 0123456789abcdef ", "0123456789abcdefghijklmn");
    const json reply = lint(true);
    EXPECT_EQ(reply["issueCount"], 0);
    EXPECT_EQ(reply["issues"], json::array());
    EXPECT_EQ(reply["autofixed"], false);
    EXPECT_EQ(reply["skillId"], "target");
}

TEST_F(SkillLint, ThresholdsCountBytesAfterTrimming) {
    put("  0123456789abcde  ", " 0123456789abcdefghijklm ", {});
    const json reply = lint(false);
    EXPECT_EQ(reply["issues"], json::array({"Description is too short (< 16 chars)",
                                            "Instructions lack actionable steps (< 24 chars)",
                                            "Skill has no discovery tags"}));
    EXPECT_EQ(reply["autofixed"], false);
    EXPECT_EQ(catalog_.find_node("target")->description, "  0123456789abcde  ");
}

TEST_F(SkillLint, AutofixRepairsTheStoredNode) {
    put("abc", "short", {});
    const double before = catalog_.competencies().at("architecturalVirelancy");
    const json reply = lint(true);
    EXPECT_EQ(reply["issueCount"], 3);
    EXPECT_EQ(reply["autofixed"], true);
    EXPECT_EQ(reply["skill"]["description"],
              "Riveruvu operational capability for Target with deterministic verification.");
    EXPECT_EQ(reply["skill"]["instructions"],
              "1. Inspect target scope for Target.\n2. Apply minimal changes.\n3. "
              "Verify with tests.");
    EXPECT_EQ(reply["skill"]["tags"], json::array({"cat"}));
    EXPECT_EQ(catalog_.skill_count(), 7u);
    EXPECT_EQ(catalog_.find_node("target")->tags, std::vector<std::string>{"cat"});
    EXPECT_EQ(catalog_.competencies().at("architecturalVirelancy"), before);
}

TEST_F(SkillLint, HiddenCodePointIsCleanedBeforeTheThreatScanOnlyWithAutofix) {
    const std::string instructions = "Step one: read the file" + kZeroWidthSpace + " and report.";
    put("A long enough description", instructions);
    const json without = lint(false);
    ASSERT_EQ(without["issueCount"], 2);
    EXPECT_EQ(without["issues"][0], "Instructions contained hidden Trojan Unicode codepoints");
    EXPECT_EQ(without["issues"][1],
              "Security threat detected in skill instructions: invisible unicode character U+200B");
    EXPECT_EQ(catalog_.find_node("target")->instructions, instructions);

    const json with = lint(true);
    EXPECT_EQ(with["issues"],
              json::array({"Instructions contained hidden Trojan Unicode codepoints"}));
    EXPECT_EQ(catalog_.find_node("target")->instructions, "Step one: read the file and report.");
}

TEST(SkillLintLookup, MissingSkill) {
    SkillTreeCatalog catalog;
    const auto reply = catalog.lint_and_autofix_skill("Ruzedozev-Virelancy", true);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "Skill 'Ruzedozev-Virelancy' not found");
}

} // namespace
