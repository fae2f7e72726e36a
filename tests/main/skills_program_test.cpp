// ctest-labels: s13
// Workspace skills as the built program finds them: `context --json` counts the skills the
// prompt would list, the built-in documentation skill included.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::testing::ProgramOptions;
using dz::testing::run_program;
using dz::testing::TempDir;

class SkillsProgram : public ::testing::Test {
protected:
    std::string context_json() {
        ProgramOptions o;
        o.arguments = {"context", "--json"};
        o.env = {{"HOME", home.path().string()},
                 {"OPENAI_API_KEY", "x"},
                 {"VAVEVIV_OFFLINE_PRICING", "1"}};
        o.working_folder = workspace.path();
        const auto run = run_program(o);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    TempDir home;
    TempDir workspace;
};

TEST_F(SkillsProgram, ContextCountsWorkspaceSkillsWithTheBuiltinOne) {
    workspace.write(".agents/skills/deploy/SKILL.md", "Deploy without front matter.\n");
    workspace.write("skills/deploy/SKILL.md", "---\nname: deploy\n---\nA second deploy.\n");
    workspace.write("skills/notes.md", "Not a skill.\n");
    const std::string first = context_json();
    EXPECT_NE(first.find("\"skillsDiscovered\": 2"), std::string::npos) << first;

    // A workspace skill named like the built-in one (in other letter case) replaces it.
    workspace.write(".agents/skills/x/SKILL.md",
                    "---\nname: \"TIRMEX-DOCUMENTATION-VIRELANCY\"\n---\nbody");
    const std::string second = context_json();
    EXPECT_NE(second.find("\"skillsDiscovered\": 2"), std::string::npos) << second;
}

} // namespace
