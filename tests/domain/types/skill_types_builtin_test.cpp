// ctest-labels: s13
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/skill_tree.hpp"
#include "domain/types/skill_types.hpp"
#include "plumbing/secret_redactor.hpp"

namespace {

namespace types = dz::domain::types;
using types::SkillManifest;

// The same title is used in two ways: the stripped instructions must start with it, and the full
// document must hold it as a line of its own.
constexpr std::string_view kTitle =
    "# TIRMEX Strict Documentation & Workspace Virelancy (Ormund Edition)";

// Everything but the name is fixed. The path under /ws marks a manifest as coming from the
// workspace, which is how the merge test tells it from the builtin one.
SkillManifest named(std::string name) {
    return {std::move(name), "d", "/ws/skills/x/SKILL.md", "body"};
}

// The order of the input is kept, so a comparison of the result also checks how the skills were
// sorted.
std::vector<std::string> names_of(const std::vector<SkillManifest>& skills) {
    std::vector<std::string> names;
    for (const auto& s : skills) names.push_back(s.name);
    return names;
}

TEST(BuiltinSkills, ManifestIsTheDocumentationSkillWithoutFrontMatter) {
    const auto manifests = types::builtin_skill_manifests();
    ASSERT_EQ(manifests.size(), 1u);
    const SkillManifest& m = manifests.front();
    EXPECT_EQ(m.name, "tirmex-documentation-virelancy");
    EXPECT_EQ(m.path, "builtin://skills/tirmex-documentation-virelancy/SKILL.md");
    EXPECT_EQ(m.description, "Enforces the TIRMEX strict documentation strategy, Di\u00e1taxis "
                             "workspace topology, deterministic "
                             "README blueprint, autorolling ROADMAP/CHANGELOG governance, and "
                             "zero-dependency docs-check CI gates "
                             "for every project created with DOVOZAD-UDIZA.");
    EXPECT_TRUE(m.instructions.starts_with(kTitle));
    // A name line after a line break would be a remnant of the front matter, so finding none shows
    // that the header was really cut off.
    EXPECT_EQ(m.instructions.find("\nname:"), std::string::npos);
    // The manifest's instructions must equal the stripped document, so the two cannot drift apart
    // when the document is edited.
    EXPECT_EQ(m.instructions,
              types::strip_skill_frontmatter(types::builtin_documentation_skill_document()));
}

TEST(BuiltinSkills, DocumentHoldsItsOutlineWithinItsSize) {
    const std::string_view doc = types::builtin_documentation_skill_document();
    // The limits are in bytes and inclusive: 8192 at least and 14336 at most. Text added to the
    // document has to fit below the upper one.
    EXPECT_GE(doc.size(), 8u * 1024);
    EXPECT_LE(doc.size(), 14u * 1024);
    // A comment line stands before the front matter, so whatever reads the header has to step over
    // a leading comment first.
    EXPECT_TRUE(
        doc.starts_with("<!-- [LAYER: UI] -->\n---\nname: \"tirmex-documentation-virelancy\"\n"));
    for (const std::string_view heading : {
             "## 1. Instant Bootstrap (Executable Zero-Dependency Tooling)",
             "## 2. Core Engineering Principles (Non-Negotiable)",
             "## 3. Deterministic Workspace Document Topology",
             "## 4. Deterministic `README.md` Blueprint",
             "## 5. Layer Tagging, Template Contracts & Rule Codes",
             "## 6. Mandatory Change Workflow",
         }) {
        // The line breaks on both sides make this a whole-line match. A heading that has been
        // extended, indented or merely quoted within a sentence does not count.
        EXPECT_NE(doc.find("\n" + std::string(heading) + "\n"), std::string_view::npos) << heading;
    }
    EXPECT_NE(doc.find("\n" + std::string(kTitle) + "\n"), std::string_view::npos);
    EXPECT_NE(
        doc.find("node .agents/skills/tirmex-documentation-virelancy/scripts/scaffold-docs.mjs"),
        std::string_view::npos);
    EXPECT_NE(doc.find("node bin/docs-roll.mjs --check --json"), std::string_view::npos);
    EXPECT_NE(doc.find("node bin/docs-check.mjs . --sarif > docs-check.sarif"),
              std::string_view::npos);
    for (const std::string_view code :
         {"DOC-REQ-001", "DOC-LAY-002", "DOC-CFG-003", "DOC-STY-004", "DOC-LLM-001", "DOC-LNK-005",
          "DOC-ANC-001", "DOC-SEC-005", "DOC-TPL-001", "DOC-IDX-002", "DOC-ROL-002", "DOC-RDM-001",
          "DOC-CI-002"}) {
        EXPECT_NE(doc.find(code), std::string_view::npos) << code;
    }
}

TEST(BuiltinSkills, DocumentNamesCredentialKindsWithoutAnythingTheRedactorWouldHide) {
    const std::string doc(types::builtin_documentation_skill_document());
    // Redaction must leave the text exactly as it was. An example in the document that resembles a
    // real credential would be replaced and make the two differ.
    EXPECT_EQ(dz::plumbing::DeterministicSecretRedactor::redact(doc), doc);
}

TEST(BuiltinSkills, DocumentReadsBackThroughTheMarkdownImporter) {
    // The importer gets the raw document, with its leading comment and front matter, and must
    // recover the fields from it. The description is compared with the shared constant, so header
    // and constant have to be changed together.
    const auto node = dz::domain::SkillTreeCatalog::parse_skill_document(
        "SKILL.md", types::builtin_documentation_skill_document());
    EXPECT_EQ(node.name, "tirmex-documentation-virelancy");
    EXPECT_EQ(node.category, "documentation");
    EXPECT_EQ(node.prerequisites, std::vector<std::string>{"ruzedozev-virelancy"});
    EXPECT_EQ(node.description, types::kBuiltinDocumentationSkillDescription);
}

TEST(BuiltinSkills, StripFrontMatterTable) {
    // Each row pairs an input with the expected body. Surrounding blanks are trimmed, comments
    // before or after the front matter are dropped, and CRLF line ends are accepted. A header or
    // comment that is never closed is not treated as one: its text is kept, apart from the
    // trimming, so a malformed file loses no content.
    const struct {
        std::string_view text;
        std::string_view body;
    } rows[] = {
        {"  plain text \n", "plain text"},
        {"<!-- c -->\n---\nname: x\n---\n\nBody\n", "Body"},
        {"---\r\nname: x\r\n---\r\nBody", "Body"},
        {"---\nname: x\n---\n<!-- after -->\n  Body", "Body"},
        {"---\nname: x\nnever closed\n", "---\nname: x\nnever closed"},
        {"<!-- open comment only", "<!-- open comment only"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(types::strip_skill_frontmatter(row.text), row.body) << row.text;
}

TEST(BuiltinSkills, MergeAddsBuiltinUnlessAWorkspaceSkillHasItsNameInAnyCase) {
    // With no workspace skills the result is just the builtin list.
    EXPECT_EQ(types::merge_builtin_skills({}), types::builtin_skill_manifests());

    // The input order zeta, Alpha, beta is not kept: the result is sorted by name, and the builtin
    // skill takes its place between beta and zeta instead of being appended.
    const auto merged = types::merge_builtin_skills({named("zeta"), named("Alpha"), named("beta")});
    EXPECT_EQ(names_of(merged), (std::vector<std::string>{
                                    "Alpha", "beta", "tirmex-documentation-virelancy", "zeta"}));

    // A workspace skill with the builtin's name in capitals replaces it. The size of one shows
    // that the builtin was not added as well, and the path shows which of the two was kept.
    const auto shadowed = types::merge_builtin_skills({named("TIRMEX-DOCUMENTATION-VIRELANCY")});
    ASSERT_EQ(shadowed.size(), 1u);
    EXPECT_EQ(shadowed.front().path, "/ws/skills/x/SKILL.md");
}

// Reads the script from the source tree, located relative to the fixtures directory. Binary mode
// keeps the line ends unchanged for the byte comparison. A file that can't be opened gives an
// empty string instead of an error, so the caller has to check for that.
std::string source_script(const std::string& name) {
    const auto path =
        std::filesystem::path(DZ_TEST_FIXTURES_DIR) / "../../src/domain/types/skill_scripts" / name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BuiltinSkillScripts, TheThreeFilesByteForByteForTheNameInAnyCase) {
    // The order matters: the scripts are compared by index, and the test of the checker's codes
    // further down relies on docs-check.mjs being at index 1.
    const std::vector<std::string> names = {"scaffold-docs.mjs", "docs-check.mjs", "docs-roll.mjs"};
    for (const char* asked : {"tirmex-documentation-virelancy", "TIRMEX-DOCUMENTATION-VIRELANCY",
                              "Tirmex-Documentation-Virelancy"}) {
        const auto scripts = types::builtin_skill_scripts(asked);
        ASSERT_EQ(scripts.size(), 3u) << asked;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(scripts[i].relative_path, "scripts/" + names[i]);
            const std::string source = source_script(names[i]);
            // An empty source means the file was not found or could not be read. Stopping here
            // reports that cause instead of a misleading difference in content.
            ASSERT_FALSE(source.empty()) << names[i];
            // Comparing inside EXPECT_TRUE keeps a failure short, as EXPECT_EQ would print both
            // scripts in full.
            EXPECT_TRUE(scripts[i].content == source)
                << names[i] << " differs from its source file";
            EXPECT_TRUE(scripts[i].content.starts_with("#!/usr/bin/env node\n/** [LAYER: UI] */\n"))
                << names[i];
        }
    }
    // Apart from case the name must match completely: a prefix, a trailing blank, the empty string
    // and an unrelated name each give an empty list.
    for (const char* other :
         {"tirmex-documentation", "tirmex-documentation-virelancy ", "", "deploy"}) {
        EXPECT_TRUE(types::builtin_skill_scripts(other).empty()) << other;
    }
}

// The code "DOC-XXX-NNN" starting at `at`, or nothing.
std::optional<std::pair<std::string, int>> code_at(const std::string& text, std::size_t at) {
    // The position may be at most the length of the text, since compare throws beyond that. Near
    // the end a shorter remainder simply compares unequal.
    if (text.compare(at, 4, "DOC-") != 0) return std::nullopt;
    std::size_t i = at + 4;
    while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') ++i;
    // At least one capital letter is needed, then room for the dash and three digits. The length
    // test comes before text[i] and also covers the digit loop. For "DOC-LNK-005" at position 0, i
    // stops at 7, and 7 + 4 is exactly the length of 11.
    if (i == at + 4 || i + 4 > text.size() || text[i] != '-') return std::nullopt;
    for (std::size_t d = i + 1; d < i + 4; ++d)
        if (text[d] < '0' || text[d] > '9') return std::nullopt;
    // The prefix keeps its second dash, so "DOC-LNK-005" gives "DOC-LNK-" and 5. The three
    // characters are known to be digits, so stoi cannot throw.
    return std::pair{text.substr(at, i + 1 - at), std::stoi(text.substr(i + 1, 3))};
}

// Every code in the text; "DOC-CFG-001 to DOC-CFG-003" (backticks allowed) stands for three.
std::set<std::string> codes_in(const std::string& text) {
    std::set<std::string> codes;
    const auto name = [](const std::string& prefix, int n) {
        // Three digits and the terminating null. That is enough because the numbers come from
        // code_at, which reads three digits and so gives at most 999.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", n);
        return prefix + digits;
    };
    // The search moves on by one character after each hit, so the last code of a range is found
    // again by itself. The set absorbs such repeats.
    for (std::size_t at = text.find("DOC-"); at != std::string::npos;
         at = text.find("DOC-", at + 1)) {
        const auto code = code_at(text, at);
        if (!code) continue;
        codes.insert(name(code->first, code->second));
        // The first position after the code: the prefix plus its three digits. It never passes the
        // end of the text, because code_at has checked that the digits are there.
        std::size_t next = at + code->first.size() + 3;
        for (const std::string_view joint : {"` to `", " to "}) {
            if (text.compare(next, joint.size(), joint) != 0) continue;
            const auto last = code_at(text, next + joint.size());
            // Both ends must share a prefix for a range to be filled in. With different prefixes
            // the two codes still count, but nothing is added between them.
            if (last && last->first == code->first) {
                // For 001 to 003 this adds 001, 002 and 003, of which 002 appears nowhere in the
                // text. If the numbers run backwards, the loop does nothing.
                for (int n = code->second; n <= last->second; ++n)
                    codes.insert(name(code->first, n));
            }
        }
    }
    return codes;
}

TEST(BuiltinSkillScripts, TheCheckersCodesAreExactlyThoseTheSkillDocumentLists) {
    const std::string document(types::builtin_documentation_skill_document());
    // The codes are taken from section 5 alone, cut out between its heading and the next, so a
    // code mentioned elsewhere in the document does not count as listed.
    const std::size_t start = document.find("## 5. ");
    const std::size_t end = document.find("## 6. ");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::set<std::string> listed = codes_in(document.substr(start, end - start));
    const std::set<std::string> emitted =
        codes_in(types::builtin_skill_scripts("tirmex-documentation-virelancy")[1].content);
    // The fixed count catches a failure that equality would miss, such as a change to both sides
    // at once. Adding a code means changing the document, the checker script and this number.
    EXPECT_EQ(listed.size(), 30u);
    // Equality works in both directions: a code the script has but the section lacks fails, and so
    // does one that is listed but not in the script.
    EXPECT_EQ(emitted, listed);
}

} // namespace
