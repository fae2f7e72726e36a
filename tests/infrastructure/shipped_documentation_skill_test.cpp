// ctest-labels: s13
// The documentation skill and image inspection as the program ships them: `use_skill`
// writes the real scripts, and the vision tool and `/vision` read a workspace image.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/tool_registry.hpp"
#include "domain/types/skill_types.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using dz::testing::read_file;

// Climbs two levels from the fixtures folder into the source tree, so moving either folder breaks
// the byte comparison below.
const fs::path kScriptsSource =
    fs::path(DZ_TEST_FIXTURES_DIR) / "../../src/domain/types/skill_scripts";

TEST(ShippedDocumentationSkill, UseSkillMaterializesTheRealScriptsByteForByte) {
    dz::testing::TempDir workspace;
    const auto services = dz::infrastructure::make_shipped_engine_services();
    const auto tools = services.tool_services.file_tools;
    const auto journal =
        std::make_shared<dz::core::SharedTransactionJournal>(tools->make_journal());
    const json arguments{{"name", "tirmex-documentation-virelancy"}, {"materialize", true}};
    const auto used = tools->dispatch_fs_tool_cancellable("use_skill", arguments, workspace.path(),
                                                          journal, std::nullopt);
    ASSERT_TRUE(used) << used.error().message;
    const std::string folder = ".agents/skills/tirmex-documentation-virelancy/";
    // The two lists use different bases: bundledScripts is relative to the skill's folder,
    // materializedPaths to the workspace. JSON arrays compare in order, so the order of the
    // scripts matters too.
    EXPECT_EQ((*used)["bundledScripts"], json({"scripts/scaffold-docs.mjs",
                                               "scripts/docs-check.mjs", "scripts/docs-roll.mjs"}));
    EXPECT_EQ((*used)["materializedPaths"],
              json({folder + "scripts/scaffold-docs.mjs", folder + "scripts/docs-check.mjs",
                    folder + "scripts/docs-roll.mjs"}));
    for (const char* name : {"scaffold-docs.mjs", "docs-check.mjs", "docs-roll.mjs"}) {
        const std::string written = read_file(workspace.path() / folder / "scripts" / name);
        EXPECT_EQ(written, read_file(kScriptsSource / name)) << name;
        // Two empty strings would pass the equality check, so the size floor makes sure that real
        // content was compared.
        EXPECT_GT(written.size(), 10000u) << name;
    }
}

// Holds just the start of a PNG: 8 signature bytes, then an IHDR chunk of 4 length, 4 type, 13
// data and 4 checksum bytes, 33 in all. The header gives a width of 3 and a height of 2. The
// explicit length is needed because the literal contains zero bytes, and without it the string
// would stop after the signature.
std::string one_pixel_png() {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x02\x08\x02\0\0\0\0\0\0\0",
                    33);
    return png;
}

TEST(ShippedDocumentationSkill, VisionToolAndCommandEchoTheGivenPath) {
    dz::testing::TempDir workspace;
    workspace.write("logo.png", one_pixel_png());
    // The tool and the slash command are both called directly below, so the provider is given no
    // replies to play.
    auto engine =
        dz::core::AgentEngine::create(workspace.path().string(), dz::domain::types::AgentConfig{},
                                      std::make_shared<dz::infrastructure::ScriptedProvider>(),
                                      dz::infrastructure::make_shipped_engine_services());
    const auto outcome = engine->tool_registry()->execute_builtin_tool(
        "vision_inspect", json{{"action", "inspect"}, {"path", "logo.png"}}, workspace.path(), 1,
        dz::domain::types::ExecutionPosture::AcceptEdits, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().message;
    const json& value = outcome->value;
    // Searching the compact dump finds the fields at whatever depth the tool nests them. The slash
    // command's reply is checked more strictly, with the fields at the top level.
    EXPECT_NE(value.dump().find("\"width\":3"), std::string::npos) << value.dump();
    EXPECT_NE(value.dump().find("\"height\":2"), std::string::npos) << value.dump();
    EXPECT_NE(value.dump().find("\"path\":\"logo.png\""), std::string::npos) << value.dump();

    const auto reply =
        engine->services().slash_commands->handle_slash_command(*engine, "/vision logo.png");
    ASSERT_TRUE(reply);
    const json shown = json::parse(*reply);
    EXPECT_EQ(shown["width"], 3);
    EXPECT_EQ(shown["height"], 2);
    // The relative path comes back as given, not resolved against the temporary workspace.
    EXPECT_EQ(shown["path"], "logo.png");
}

} // namespace
