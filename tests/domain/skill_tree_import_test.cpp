// ctest-labels: s13
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/skill_tree.hpp"

namespace {

using dz::domain::SkillTreeCatalog;
using dz::domain::types::SkillTreeNode;
using nlohmann::json;

using Strings = std::vector<std::string>;

TEST(SkillImport, SkillMdFrontMatterGivesFieldsAndTheWholeDocument) {
    SkillTreeCatalog catalog;
    const std::string doc =
        "---\nname: \"Deploy Helper\"\ndescription: 'Ships it'\ncategory: ops\n"
        "prerequisites: [\"ruzedozev-virelancy\", 'adversarial-auditor', \"\"]\ntier: 5\n"
        "tags: [a]\n---\nname: Body Name\nSteps.\n";
    const json reply = catalog.ingest_multi_format("SKILL.md", doc);
    EXPECT_EQ(reply["kind"], "skill");
    const SkillTreeNode* node = catalog.find_node("deploy-helper");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "Deploy Helper");
    EXPECT_EQ(node->description, "Ships it");
    EXPECT_EQ(node->category, "ops");
    EXPECT_EQ(node->prerequisites, (Strings{"ruzedozev-virelancy", "adversarial-auditor"}));
    EXPECT_EQ(node->tier, 2);
    EXPECT_EQ(node->tags, Strings{"markdown"});
    EXPECT_EQ(node->mastery, 90);
    EXPECT_EQ(node->source_format, "markdown");
    EXPECT_EQ(node->instructions, doc.substr(0, doc.size() - 1));
    EXPECT_EQ(reply["skill"], dz::domain::types::skill_tree_node_to_value(*node));
}

TEST(SkillImport, MarkdownReadsOnlyTheFirst25LinesWithoutFrontMatter) {
    const auto at_line = [](int line) {
        std::string doc;
        for (int i = 1; i < line; ++i) doc += "filler\n";
        return doc + "name: Late\n";
    };
    EXPECT_EQ(SkillTreeCatalog::parse_skill_document("notes.skill.md", at_line(3)).name, "Late");
    EXPECT_EQ(SkillTreeCatalog::parse_skill_document("notes.skill.md", at_line(25)).name, "Late");
    const auto late = SkillTreeCatalog::parse_skill_document("notes.skill.md.md", at_line(26));
    EXPECT_EQ(late.name, "notes");
    EXPECT_EQ(late.id, "notes");
    EXPECT_EQ(late.description, "Markdown skill capability");
    EXPECT_EQ(late.category, "general");
    EXPECT_TRUE(late.prerequisites.empty());
    // Front matter ended: the body's name line is not read.
    EXPECT_EQ(
        SkillTreeCatalog::parse_skill_document("x.md", "---\ncategory: c\n...\nname: No\n").name,
        "x");
}

TEST(SkillImport, MarkdownExportReadsBackWithoutTierOrTags) {
    SkillTreeCatalog catalog;
    const std::string exported =
        (*catalog.export_node("browser-dom-navigator", "markdown"))["content"];
    const SkillTreeNode back = SkillTreeCatalog::parse_skill_document("browser.md", exported);
    const SkillTreeNode* original = catalog.find_node("browser-dom-navigator");
    EXPECT_EQ(back.name, original->name);
    EXPECT_EQ(back.description, original->description);
    EXPECT_EQ(back.category, original->category);
    EXPECT_EQ(back.prerequisites, original->prerequisites);
    EXPECT_EQ(back.tier, 2);
    EXPECT_EQ(back.tags, Strings{"markdown"});
    EXPECT_EQ(back.instructions, exported.substr(0, exported.size() - 1));
    EXPECT_EQ(back.id, "zero-trust-browser-dom-navigator");
}

TEST(SkillImport, JsonObjectsAndCharacterCards) {
    const auto plain = SkillTreeCatalog::parse_skill_document(
        "helper.json",
        R"({"title": "Helper", "name": 5, "personality": "p", "system_prompt": "sp"})");
    // "name" is present, so "title" is not consulted.
    EXPECT_EQ(plain.name, "helper.json");
    EXPECT_EQ(plain.id, "helper-json");
    EXPECT_EQ(plain.description, "p");
    EXPECT_EQ(plain.instructions, "sp");
    EXPECT_EQ(plain.category, "imported-json");
    EXPECT_EQ(plain.tags, (Strings{"imported", "json"}));
    EXPECT_EQ(plain.mastery, 85);
    EXPECT_EQ(plain.source_format, "json");

    const std::string card =
        R"({"spec": "chara_card_v2", "data": {"description": "Card desc", "system_prompt": "Be x"}})";
    const auto carded = SkillTreeCatalog::parse_skill_document("Card.JSON", "  " + card + "\n");
    EXPECT_EQ(carded.name, "Card.JSON");
    EXPECT_EQ(carded.id, "card-json");
    EXPECT_EQ(carded.description, "Card desc");
    EXPECT_EQ(carded.instructions, "Be x");

    const auto empty = SkillTreeCatalog::parse_skill_document("e.json", "{}");
    EXPECT_EQ(empty.description, "Imported JSON capability");
    EXPECT_EQ(empty.instructions, "{}");

    const auto broken =
        SkillTreeCatalog::parse_skill_document("b.md", "{ not json <skill>\nname: Broken");
    EXPECT_EQ(broken.source_format, "markdown");
    EXPECT_EQ(broken.name, "Broken");
}

TEST(SkillImport, XmlElementsDecodeEntitiesWithAmpersandLast) {
    const auto node = SkillTreeCatalog::parse_skill_document(
        "s.xml",
        "<skill id=\"ignored\">\n  <name>R&amp;D &apos;x&apos;</name>\n  <description "
        "a=\"1\">no</description>"
        "\n  <instructions>\n  Use &amp;lt;b&amp;gt; &lt;i&gt;\n  </instructions>\n</skill>");
    EXPECT_EQ(node.name, "R&D 'x'");
    EXPECT_EQ(node.id, "r-d-x");
    EXPECT_EQ(node.description, "Imported Claude XML skill");
    EXPECT_EQ(node.instructions, "Use &lt;b&gt; <i>");
    EXPECT_EQ(node.category, "imported-xml");
    EXPECT_EQ(node.tags, (Strings{"imported", "claude-xml"}));
    EXPECT_EQ(node.source_format, "claude-xml");

    const auto unclosed = SkillTreeCatalog::parse_skill_document("u.xml", "<instructions>open");
    EXPECT_EQ(unclosed.name, "u.xml");
    EXPECT_EQ(unclosed.instructions, "<instructions>open");
}

TEST(SoulImport, RoutingByFileName) {
    const struct {
        std::string_view file;
        std::string_view kind;
    } rows[] = {{"Ops.soul.md", "soul"}, {"OPS.SOUL.MD", "soul"}, {"my-Soul.json", "soul"},
                {"soul.md", "skill"},    {"soul.txt", "skill"},   {"ops.json", "skill"}};
    for (const auto& row : rows) {
        SkillTreeCatalog catalog;
        EXPECT_EQ(catalog.ingest_multi_format(row.file, "name: X")["kind"], row.kind) << row.file;
    }
}

TEST(SoulImport, ReadsNameArchetypeAndExtraAxiomsAndHashesTheDocument) {
    SkillTreeCatalog catalog;
    const std::string doc = "---\nname: \"Night Owl\"\narchetype: Scout\nalignment: Chaotic\n---\n"
                            "- axiom: Measure twice.\n- axiom:   'quoted'  \n- axiom:\nabc\n";
    const json reply = catalog.ingest_multi_format("night-owl.soul.md", "\u200B" + doc);
    EXPECT_EQ(reply["kind"], "soul");
    const auto& soul = catalog.active_soul();
    EXPECT_EQ(soul.id, "night-owl");
    EXPECT_EQ(soul.name, "Night Owl");
    EXPECT_EQ(soul.archetype, "Scout");
    EXPECT_EQ(soul.alignment, "Lawful Riveruvu");
    ASSERT_EQ(soul.axioms.size(), 6u);
    EXPECT_EQ(soul.axioms[3], "Measure twice.");
    EXPECT_EQ(soul.axioms[4], "'quoted'");
    EXPECT_EQ(soul.axioms[5], "");
    EXPECT_EQ(soul.integrity_hash, SkillTreeCatalog::integrity_hash(doc));
    EXPECT_EQ(reply["profile"], dz::domain::types::soul_document_to_value(soul));
    EXPECT_NE(SkillTreeCatalog::parse_soul_document("a.soul.md", doc + " ").integrity_hash,
              soul.integrity_hash);
}

TEST(SoulImport, IdStemIsCaseSensitiveAndJsonSoulKeepsDefaults) {
    EXPECT_EQ(SkillTreeCatalog::parse_soul_document("OPS.SOUL.MD", "").id, "ops-soul-md");
    EXPECT_EQ(SkillTreeCatalog::parse_soul_document("ops.soul.md.soul.md", "").id, "ops");
    EXPECT_EQ(SkillTreeCatalog::parse_soul_document("ops.soul.md.md", "").id, "ops-soul");
    const auto from_json =
        SkillTreeCatalog::parse_soul_document("team-soul.json", R"({"name": "x"})");
    auto expected = SkillTreeCatalog::default_soul();
    expected.id = "team-soul-json";
    expected.integrity_hash = SkillTreeCatalog::integrity_hash(R"({"name": "x"})");
    EXPECT_EQ(from_json, expected);
}

TEST(SkillImport, HiddenCodePointsLeaveEveryField) {
    SkillTreeCatalog catalog;
    const std::string z = "\u200B", rlo = "\u202E";
    catalog.ingest_multi_format("h.md", "---\nname: Hid" + z + "den\ndescription: D" + rlo +
                                            "x\ncategory: c" + z + "\n---\nbody" + z);
    const SkillTreeNode* node = catalog.find_node("hidden");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "Hidden");
    EXPECT_EQ(node->description, "Dx");
    EXPECT_EQ(node->category, "c");
    EXPECT_EQ(node->instructions.find(z), std::string::npos);
    EXPECT_EQ(catalog.skill_count(), 7u);
    // The same name again replaces the node in place.
    catalog.ingest_multi_format("h2.md", "name: hidden");
    EXPECT_EQ(catalog.skill_count(), 7u);
}

} // namespace
