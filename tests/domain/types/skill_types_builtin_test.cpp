// ctest-labels: s13
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "domain/skill_tree.hpp"
#include "domain/types/skill_types.hpp"
#include "plumbing/secret_redactor.hpp"

namespace {

namespace types = dz::domain::types;
using types::SkillManifest;

constexpr std::string_view kTitle =
    "# TIRMEX Strict Documentation & Workspace Virelancy (Ormund Edition)";

SkillManifest named(std::string name) {
    return {std::move(name), "d", "/ws/skills/x/SKILL.md", "body"};
}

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
    EXPECT_EQ(m.instructions.find("\nname:"), std::string::npos);
    EXPECT_EQ(m.instructions,
              types::strip_skill_frontmatter(types::builtin_documentation_skill_document()));
}

TEST(BuiltinSkills, DocumentHoldsItsOutlineWithinItsSize) {
    const std::string_view doc = types::builtin_documentation_skill_document();
    EXPECT_GE(doc.size(), 8u * 1024);
    EXPECT_LE(doc.size(), 14u * 1024);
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
    EXPECT_EQ(dz::plumbing::DeterministicSecretRedactor::redact(doc), doc);
}

TEST(BuiltinSkills, DocumentReadsBackThroughTheMarkdownImporter) {
    const auto node = dz::domain::SkillTreeCatalog::parse_skill_document(
        "SKILL.md", types::builtin_documentation_skill_document());
    EXPECT_EQ(node.name, "tirmex-documentation-virelancy");
    EXPECT_EQ(node.category, "documentation");
    EXPECT_EQ(node.prerequisites, std::vector<std::string>{"ruzedozev-virelancy"});
    EXPECT_EQ(node.description, types::kBuiltinDocumentationSkillDescription);
}

TEST(BuiltinSkills, StripFrontMatterTable) {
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
    EXPECT_EQ(types::merge_builtin_skills({}), types::builtin_skill_manifests());

    const auto merged = types::merge_builtin_skills({named("zeta"), named("Alpha"), named("beta")});
    EXPECT_EQ(names_of(merged), (std::vector<std::string>{
                                    "Alpha", "beta", "tirmex-documentation-virelancy", "zeta"}));

    const auto shadowed = types::merge_builtin_skills({named("TIRMEX-DOCUMENTATION-VIRELANCY")});
    ASSERT_EQ(shadowed.size(), 1u);
    EXPECT_EQ(shadowed.front().path, "/ws/skills/x/SKILL.md");
}

} // namespace
