// ctest-labels: s13
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/skill_tree.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/value.hpp"

namespace {

using dz::domain::SkillTreeCatalog;
using dz::domain::types::SkillTreeNode;
using nlohmann::json;

SkillTreeNode node(std::string id, std::vector<std::string> prerequisites,
                   std::uint8_t mastery = 50) {
    SkillTreeNode n;
    n.id = std::move(id);
    n.name = n.id;
    n.prerequisites = std::move(prerequisites);
    n.mastery = mastery;
    n.unlocked = true;
    return n;
}

std::vector<std::string> order_of(const SkillTreeCatalog& catalog) {
    return catalog.evaluate_dag()["topologicalOrder"].get<std::vector<std::string>>();
}

TEST(SkillTree, FreshCatalogEvaluatesToTheBuiltinOrderAndCompetencies) {
    const SkillTreeCatalog catalog;
    const json dag = catalog.evaluate_dag();
    EXPECT_EQ(dag["nodeCount"], 6);
    EXPECT_EQ(dag["acyclic"], true);
    EXPECT_EQ(order_of(catalog),
              (std::vector<std::string>{"ruzedozev-virelancy", "tirmex-documentation-virelancy",
                                        "computer-use-operator", "adversarial-auditor",
                                        "performance-auditor", "browser-dom-navigator"}));
    EXPECT_EQ(dag["competencies"], (json{{"architecturalVirelancy", 0.9},
                                         {"computerUseAutonomy", 0.96},
                                         {"adversarialResilience", 0.97},
                                         {"tokenEfficiency", 0.95}}));
    EXPECT_EQ(dag["nodes"].size(), 6u);
    EXPECT_EQ(dag["nodes"][1]["instructions"],
              std::string(dz::domain::types::builtin_documentation_skill_document()));
    EXPECT_EQ(dag["nodes"][1]["tags"].size(), 9u);
    // Keys in byte order.
    EXPECT_EQ(dz::plumbing::json::to_compact(dag).substr(0, 40),
              R"({"acyclic":true,"competencies":{"adversa)");
}

TEST(SkillTree, BuiltinNodesCarryTheirFixedFields) {
    const SkillTreeCatalog catalog;
    const auto& nodes = catalog.nodes();
    ASSERT_EQ(nodes.size(), 6u);
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> tiers = {{1, 100}, {1, 100}, {2, 85},
                                                                      {2, 85},  {3, 85},  {3, 85}};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].tier, tiers[i].first) << nodes[i].id;
        EXPECT_EQ(nodes[i].mastery, tiers[i].second) << nodes[i].id;
        EXPECT_TRUE(nodes[i].unlocked);
        EXPECT_TRUE(nodes[i].synergies.empty());
        EXPECT_EQ(nodes[i].source_format, "markdown");
    }
    EXPECT_EQ(nodes[0].instructions,
              "1. Tag every file with [LAYER: <ZONE>].\n2. Verify pre-edit and post-edit with "
              "daz-check.\n3. Keep files under 800 lines.");
    EXPECT_EQ(nodes[3].prerequisites, std::vector<std::string>{"computer-use-operator"});
}

TEST(SkillTree, DefaultSoulHashesItsAxiomsAndWritesTraitsByKey) {
    const auto soul = SkillTreeCatalog::default_soul();
    EXPECT_EQ(soul.integrity_hash, "8976b926");
    EXPECT_EQ(
        soul.integrity_hash,
        dz::plumbing::fnv1a_32_hex(soul.axioms[0] + "|" + soul.axioms[1] + "|" + soul.axioms[2]));
    auto changed = soul.axioms;
    changed[2].back() = '!';
    EXPECT_NE(SkillTreeCatalog::integrity_hash(changed[0] + "|" + changed[1] + "|" + changed[2]),
              "8976b926");
    const std::string text =
        dz::plumbing::json::to_compact(dz::domain::types::soul_document_to_value(soul));
    EXPECT_NE(
        text.find(
            R"("traits":{"autonomy":0.96,"conciseness":0.95,"creativity":0.88,"rigor":0.98})"),
        std::string::npos);
    EXPECT_EQ(SkillTreeCatalog().active_soul(), soul);
}

TEST(SkillTree, DanglingPrerequisiteIsARootAndCyclesAreLeftOut) {
    SkillTreeCatalog catalog;
    catalog.upsert_node(node("aaa-orphan", {"no-such-node"}));
    catalog.upsert_node(node("self", {"self"}));
    catalog.upsert_node(node("ping", {"pong"}));
    catalog.upsert_node(node("pong", {"ping"}));
    catalog.upsert_node(node("after-pong", {"pong", "ruzedozev-virelancy"}));
    const json dag = catalog.evaluate_dag();
    EXPECT_EQ(dag["acyclic"], false);
    EXPECT_EQ(dag["nodeCount"], 11);
    EXPECT_EQ(dag["nodes"].size(), 11u);
    const auto order = order_of(catalog);
    EXPECT_EQ(order.size(), 7u);
    EXPECT_EQ(order[0], "aaa-orphan");
    EXPECT_EQ(order[1], "ruzedozev-virelancy");
    for (const std::string id : {"self", "ping", "pong", "after-pong"}) {
        EXPECT_EQ(std::find(order.begin(), order.end(), id), order.end()) << id;
    }
}

TEST(SkillTree, DuplicatedPrerequisiteCountsTwice) {
    SkillTreeCatalog catalog;
    catalog.upsert_node(node("twice", {"ruzedozev-virelancy", "ruzedozev-virelancy"}));
    // Both entries are released when the root is taken, right after the root's other dependants.
    const auto order = order_of(catalog);
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order[5], "twice");
    EXPECT_EQ(order[6], "browser-dom-navigator");
    EXPECT_EQ(catalog.evaluate_dag()["acyclic"], true);
}

TEST(SkillTree, UpsertReplacesInPlaceOrAppendsAndRecomputes) {
    SkillTreeCatalog catalog;
    SkillTreeNode replacement = node("computer-use-operator", {}, 0);
    replacement.description = "replaced";
    catalog.upsert_node(replacement);
    ASSERT_EQ(catalog.skill_count(), 6u);
    EXPECT_EQ(catalog.nodes()[2], replacement);
    // (100 + 100 + 0 + 85 * 3) / 6 / 100
    EXPECT_DOUBLE_EQ(catalog.competencies().at("architecturalVirelancy"), 455.0 / 600.0);

    catalog.upsert_node(node("new-one", {}, 100));
    ASSERT_EQ(catalog.skill_count(), 7u);
    EXPECT_EQ(catalog.nodes().back().id, "new-one");
    EXPECT_EQ(catalog.find_node("NEW-ONE"), nullptr);
    EXPECT_NE(catalog.find_node("new-one"), nullptr);
}

TEST(SkillTree, SlugTable) {
    const struct {
        std::string_view text;
        std::string_view slug;
    } rows[] = {
        {"  Deploy, Checker! ", "deploy-checker"},
        {"!!!", "custom-skill"},
        {"", "custom-skill"},
        {"\u3000\u00A0 Tab\tSep\u2003", "tab-sep"},
        {"snake_case--and  spaces", "snake-case-and-spaces"},
        {"Caf\u00e9 au lait", "caf-au-lait"},
        {"v2.0 R\u00e9sum\u00e9", "v2-0-r-sum"},
        {"\u00e9", "custom-skill"},
        {"ABC123", "abc123"},
    };
    for (const auto& row : rows) EXPECT_EQ(SkillTreeCatalog::slug(row.text), row.slug) << row.text;
}

} // namespace
