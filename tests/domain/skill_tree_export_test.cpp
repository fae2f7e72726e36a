// ctest-labels: s13
#include <string>

#include <gtest/gtest.h>

#include "domain/skill_tree.hpp"

namespace {

using dz::domain::SkillTreeCatalog;
using dz::domain::types::SkillTreeNode;
using nlohmann::json;

std::string content_of(const SkillTreeCatalog& catalog, std::string_view id,
                       std::string_view format) {
    const auto reply = catalog.export_node(id, format);
    EXPECT_TRUE(reply);
    return reply ? (*reply)["content"].get<std::string>() : std::string();
}

TEST(SkillExport, FirstBuiltinAsMarkdown) {
    const SkillTreeCatalog catalog;
    const auto reply = catalog.export_node("ruzedozev-virelancy", "markdown");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["format"], "markdown");
    EXPECT_EQ((*reply)["skillId"], "ruzedozev-virelancy");
    EXPECT_EQ((*reply)["content"], "<!-- [LAYER: UI] -->\n---\n"
                                   "name: \"Ruzedozev Architectural Virelancy\"\n"
                                   "description: \"Enforces 5-zone dependency boundaries, "
                                   "single-line imports, and I<Name> contractual "
                                   "virelancy.\"\n"
                                   "category: \"architecture\"\n"
                                   "tier: 1\n"
                                   "prerequisites: []\n"
                                   "tags: [\"architecture\", \"ruzedozev\", \"virelancy\"]\n"
                                   "---\n\n# Ruzedozev Architectural Virelancy\n\n"
                                   "1. Tag every file with [LAYER: <ZONE>].\n2. Verify pre-edit "
                                   "and post-edit with daz-check.\n"
                                   "3. Keep files under 800 lines.\n");
}

TEST(SkillExport, MarkdownEscapesFrontMatterButNotTheHeading) {
    SkillTreeNode node;
    node.id = "odd";
    node.name = "Say \"hi\"\nC:\\x\r";
    node.description = "d";
    node.category = "c";
    node.tier = 3;
    node.prerequisites = {"a\"b", "t\tn\n\\0\x01", "zw\u200B"};
    const std::string md = SkillTreeCatalog::render_skill_markdown(node);
    EXPECT_NE(md.find("name: \"Say \\\"hi\\\"\\nC:\\\\x\\r\"\n"), std::string::npos) << md;
    EXPECT_NE(md.find("# Say \"hi\"\nC:\\x\r\n"), std::string::npos);
    EXPECT_NE(md.find(R"(prerequisites: ["a\"b", "t\tn\n\\0\u{1}", "zw\u{200b}"])"),
              std::string::npos)
        << md;
    EXPECT_NE(md.find("tags: []\n"), std::string::npos);
    EXPECT_TRUE(md.ends_with("\n\n\n")); // empty instructions still end with one line feed
}

TEST(SkillExport, FormatNamesNormaliseAndUnknownRendersMarkdown) {
    const SkillTreeCatalog catalog;
    const struct {
        std::string_view format;
        std::string_view shown;
        std::string_view starts;
    } rows[] = {
        {"  XML ", "xml", "<skill id="},
        {"Claude_XML", "claude_xml", "<skill id="},
        {"card", "card", "{\"data\":"},
        {"CHARACTER_CARD_V2", "character_card_v2", "{\"data\":"},
        {"openai", "openai", "{\"category\":"},
        {"openai_gpt", "openai_gpt", "{\"category\":"},
        {" Weird Format ", "weird format", "<!-- [LAYER: UI] -->"},
        {"", "", "<!-- [LAYER: UI] -->"},
    };
    for (const auto& row : rows) {
        const auto reply = catalog.export_node("adversarial-auditor", row.format);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["format"], row.shown) << row.format;
        EXPECT_TRUE((*reply)["content"].get<std::string>().starts_with(row.starts)) << row.format;
    }
}

TEST(SkillExport, XmlEscapesAmpersandFirst) {
    SkillTreeCatalog catalog;
    SkillTreeNode node;
    node.id = "a&b";
    node.name = "<N>";
    node.description = "\"q\"";
    node.instructions = "Tom & Jerry's\n&amp;";
    catalog.upsert_node(node);
    EXPECT_EQ(content_of(catalog, "a&b", "xml"),
              "<skill id=\"a&amp;b\">\n  <name>&lt;N&gt;</name>\n  "
              "<description>&quot;q&quot;</description>\n"
              "  <instructions>\nTom &amp; Jerry&apos;s\n&amp;amp;\n  </instructions>\n</skill>");
}

TEST(SkillExport, CardAndFlatObjectsAreCompactWithSortedKeys) {
    SkillTreeCatalog catalog;
    SkillTreeNode node;
    node.id = "n";
    node.name = "N \u00e9";
    node.description = "D\n";
    node.category = "cat";
    node.tier = 4;
    node.instructions = "say \"x\"";
    catalog.upsert_node(node);
    EXPECT_EQ(content_of(catalog, "n", "card"),
              "{\"data\":{\"description\":\"D\\n\",\"name\":\"N \u00e9\",\"system_prompt\":\"say "
              "\\\"x\\\"\","
              "\"tags\":[]},\"spec\":\"chara_card_v2\",\"spec_version\":\"2.0\"}");
    EXPECT_EQ(content_of(catalog, "n", "openai"), "{\"category\":\"cat\",\"description\":\"D\\n\","
                                                  "\"instructions\":\"say \\\"x\\\"\",\"name\":\"N "
                                                  "\u00e9\"}");
}

TEST(SkillExport, MissingSkillFailsWhateverTheFormat) {
    const SkillTreeCatalog catalog;
    for (const std::string_view format : {"xml", "card", "bogus"}) {
        const auto reply = catalog.export_node("missing", format);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, "Skill 'missing' not found");
    }
}

} // namespace
