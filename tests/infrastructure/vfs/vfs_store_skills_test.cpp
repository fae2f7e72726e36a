// ctest-labels: s13
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/vfs/vfs_store_skills.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::domain::types::SkillManifest;
using dz::infrastructure::SkillsIngestor;
using dz::testing::TempDir;

// Checks how SKILL.md documents are found in a workspace, how their front matter is parsed, and
// what the ingestor's smaller services return. Discovery tests build a tree under .agents/skills,
// .claude/skills or skills in a temporary folder, run the ingestor over it and compare the names
// in the order returned, since that order is part of the result. Grammar tests pass text straight
// to the static parser and need no files.
std::vector<std::string> names_of(const std::vector<SkillManifest>& skills) {
    std::vector<std::string> names;
    for (const auto& s : skills) names.push_back(s.name);
    return names;
}

// GoogleTest builds a new fixture for each test, so every test starts from an empty folder and its
// own ingestor.
class SkillDiscovery : public ::testing::Test {
protected:
    std::vector<SkillManifest> discover() const { return ingestor_.discover(tmp_.path()); }
    void skill(const std::string& rel, const std::string& text) const { tmp_.write(rel, text); }

    TempDir tmp_;
    SkillsIngestor ingestor_;
};

TEST_F(SkillDiscovery, NoSkillFoldersGiveNothing) {
    EXPECT_TRUE(discover().empty());
    // A root that does not exist gives an empty list, just like a root without skill folders.
    EXPECT_TRUE(ingestor_.discover(tmp_.path() / "missing").empty());
}

TEST_F(SkillDiscovery, FolderSkillWithoutFrontMatterTakesTheFolderName) {
    // Without front matter the whole text becomes the instructions, trimmed at both ends, and the
    // description falls back to a fixed phrase.
    skill("skills/deploy/SKILL.md", "\n  Run the deploy.\n\n");
    const auto skills = discover();
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0].name, "deploy");
    EXPECT_EQ(skills[0].description, "Workspace Skill");
    EXPECT_EQ(skills[0].instructions, "Run the deploy.");
    EXPECT_EQ(skills[0].path, (tmp_.path() / "skills/deploy/SKILL.md").string());
}

TEST_F(SkillDiscovery, OnlySkillMdOneLevelDeepCounts) {
    // A SKILL.md lying directly in the skills folder is accepted too. Its fallback name is that of
    // the entry itself, hence "SKILL.md" in the result.
    skill(".claude/skills/SKILL.md", "direct");
    skill(".claude/skills/notes.md", "not a skill");
    skill(".claude/skills/a/b/SKILL.md", "too deep");
    skill(".claude/skills/c/README.md", "no SKILL.md");
    EXPECT_EQ(names_of(discover()), std::vector<std::string>{"SKILL.md"});
}

TEST_F(SkillDiscovery, EarlierFolderWinsAndSortedNeighboursDeduplicate) {
    skill("skills/deploy/SKILL.md", "---\nname: deploy\ndescription: from skills\n---\nb");
    skill(".agents/skills/deploy/SKILL.md", "---\nname: deploy\ndescription: from agents\n---\na");
    skill(".claude/skills/Deploy/SKILL.md", "x");
    skill(".claude/skills/Zed/SKILL.md", "z");
    const auto skills = discover();
    // "Deploy" < "Zed" < "deploy" by bytes: Zed keeps both apart.
    EXPECT_EQ(names_of(skills), (std::vector<std::string>{"Deploy", "Zed", "deploy"}));
    // Two folders define "deploy" in the same spelling; the copy under .agents/skills wins over
    // the one under skills.
    EXPECT_EQ(skills[2].description, "from agents");

    fs::remove_all(tmp_.path() / ".claude/skills/Zed");
    // With Zed gone, "Deploy" and "deploy" become neighbours and count as duplicates despite their
    // case. The first in byte order stays. Comparing only neighbours is why the same pair survived
    // above.
    EXPECT_EQ(names_of(discover()), (std::vector<std::string>{"Deploy"}));
}

TEST_F(SkillDiscovery, SizeLimitIsInclusive) {
    // The limit is 512 * 1024 = 524288 bytes; a single byte more drops the skill without an error.
    skill("skills/exact/SKILL.md", std::string(524288, 'a'));
    skill("skills/over/SKILL.md", std::string(524289, 'a'));
    EXPECT_EQ(names_of(discover()), std::vector<std::string>{"exact"});
}

TEST_F(SkillDiscovery, InvalidUtf8FileIsSkippedAndInvalidFolderNameBecomesSkill) {
    skill("skills/bad/SKILL.md", "\xff\xfe");
    // Bad bytes in the content drop the skill, but bad bytes in the folder name only replace that
    // name with "skill". The reported path carries U+FFFD in place of the 0xFF byte, so it no
    // longer names the file on disk.
    skill("skills/n\xff/SKILL.md", "fine");
    const auto skills = discover();
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0].name, "skill");
    EXPECT_EQ(skills[0].path, (tmp_.path() / "skills/n").string() + "\xEF\xBF\xBD/SKILL.md");
}

TEST_F(SkillDiscovery, LinksAnywhereOnTheWayAreSkipped) {
    TempDir outside;
    // Every outside document has a name starting with "escaped", so a link that gets followed
    // shows up in the result under a name that tells which one it was.
    outside.write("real/SKILL.md", "---\nname: escaped\n---\n");
    outside.write("SKILL.md", "---\nname: escaped-file\n---\n");
    outside.write("skills/x/SKILL.md", "---\nname: escaped-folder\n---\n");
    fs::create_directories(tmp_.path() / "skills/own");
    // A linked skill folder entry, a linked SKILL.md, and a linked skills folder.
    fs::create_directory_symlink(outside.path() / "real", tmp_.path() / "skills/linked");
    fs::create_symlink(outside.path() / "SKILL.md", tmp_.path() / "skills/own/SKILL.md");
    // Here the link is the parent of the skills folder, and outside/skills/x/SKILL.md would be
    // reachable through it. Checking only the last path component would miss this case.
    fs::create_directory_symlink(outside.path(), tmp_.path() / ".claude");
    fs::create_directories(tmp_.path() / ".agents");
    fs::create_directory_symlink(outside.path() / "skills", tmp_.path() / ".agents/skills");
    fs::create_symlink(outside.path() / "SKILL.md", tmp_.path() / "skills/SKILL.md");
    EXPECT_TRUE(discover().empty());
}

TEST_F(SkillDiscovery, FifoInPlaceOfSkillMdDoesNotBlock) {
    fs::create_directories(tmp_.path() / "skills/pipe");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A
    // discovery that opened it that way would hang the test instead of failing it. The ordinary
    // skill beside it must still be found.
    ASSERT_EQ(::mkfifo((tmp_.path() / "skills/pipe/SKILL.md").c_str(), 0600), 0);
    skill("skills/ok/SKILL.md", "ok");
    EXPECT_EQ(names_of(discover()), std::vector<std::string>{"ok"});
}

TEST(SkillMdGrammar, FrontMatterTable) {
    // Spaces are trimmed before quotes are removed, so " spaced " keeps its inner spaces, and
    // nested quotes come off in both layers. Keys must start the line in lower case. A later name
    // replaces an earlier one, but an empty one does not: First, Second, then a bare "name:" gives
    // Second. If the block is never closed, or closes on the very next line, the whole text is the
    // body and the fallback name applies.
    const struct {
        std::string_view text;
        std::string_view name;
        std::string_view description;
        std::string_view instructions;
    } rows[] = {
        {"---\nname: \"Quoted\"\ndescription: 'Single'\n---\nBody", "Quoted", "Single", "Body"},
        {"<!-- [LAYER: UI] -->\n---\nname: Commented\n---\n Body ", "Commented", "Workspace Skill",
         "Body"},
        {"---\r\nname: Crlf \r\ndescription: D\r\n---\r\nBody\r\n", "Crlf", "D", "Body"},
        {"---\nname: \"\"\n---\nB", "fallback", "Workspace Skill", "B"},
        {"---\nname: '\"Mixed\"'\n---\nB", "Mixed", "Workspace Skill", "B"},
        {"---\nname: \" spaced \"\n---\nB", " spaced ", "Workspace Skill", "B"},
        {"---\n  name: Indented\nName: Capital\n---\nB", "fallback", "Workspace Skill", "B"},
        {"---\nname: First\nname: Second\nname:\n---\nB", "Second", "Workspace Skill", "B"},
        {"---\nname: Never closed\n", "fallback", "Workspace Skill", "---\nname: Never closed"},
        {"---\n---\nbody line", "fallback", "Workspace Skill", "---\n---\nbody line"},
        {"No front matter", "fallback", "Workspace Skill", "No front matter"},
    };
    for (const auto& row : rows) {
        const SkillManifest skill =
            SkillsIngestor::parse_skill_md("fallback", "/ws/SKILL.md", row.text);
        EXPECT_EQ(skill.name, row.name) << row.text;
        EXPECT_EQ(skill.description, row.description) << row.text;
        EXPECT_EQ(skill.instructions, row.instructions) << row.text;
        // The path is handed through as given; nothing needs to exist there, because the parser
        // works on the text alone.
        EXPECT_EQ(skill.path, "/ws/SKILL.md");
    }
}

TEST(SkillMdGrammar, BuiltinDocumentParsesToTheBuiltinManifest) {
    const auto builtin = dz::domain::types::builtin_skill_manifests().front();
    // The fallback "x" would show in the comparison if the name were not read from the document's
    // own front matter.
    const SkillManifest parsed = SkillsIngestor::parse_skill_md(
        "x", builtin.path, dz::domain::types::builtin_documentation_skill_document());
    EXPECT_EQ(parsed, builtin);
}

TEST(SkillsIngestorServices, MergesBuiltinsGivesScriptsAndWithoutADecoderNoImages) {
    const SkillsIngestor ingestor;
    EXPECT_EQ(ingestor.merge_builtin_skills({}), dz::domain::types::builtin_skill_manifests());
    EXPECT_EQ(ingestor.builtin_skill_scripts("tirmex-documentation-virelancy"),
              dz::domain::types::builtin_skill_scripts("tirmex-documentation-virelancy"));
    // The comparison above would also hold if both sides were empty; the count rules that out.
    EXPECT_EQ(ingestor.builtin_skill_scripts("tirmex-documentation-virelancy").size(), 3u);
    const auto image = ingestor.inspect_workspace_image("/ws", "a.png");
    // A default-constructed ingestor has no image decoder and reports this as an error value. The
    // assertion stops the test first if there is a result, since error() is meaningful only
    // without one.
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "Image inspection is not available in this build.");
}

} // namespace
