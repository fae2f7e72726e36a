// ctest-labels: s06
// ctest-resource-lock: port_11434
// The first-run modes of the built program: tools, demo, init and doctor. The doctor
// probes 11434 among its local server ports.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run_support.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::run_program;
using dz::testing::TempDir;
using dz::testing::mode_of;

// Splits on newlines and keeps empty lines, but a final newline adds no extra entry: "a\n\nb\n"
// gives "a", "" and "b". Text without a final newline still yields its last line, because the end
// falls back to the text's size.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Here the home folder is also the working folder, and no `--cwd` is added. Tests that need a
// separate workspace pass one themselves, along with their own HOME.
class OnboardingProgram : public ::testing::Test {
protected:
    TempDir home;

    // Standard input comes before the environment in this helper, so a test that sets only
    // variables passes `{}` for the input.
    ProgramRun run(std::vector<std::string> arguments, std::string input = {},
                   std::map<std::string, std::optional<std::string>> env = {}) {
        ProgramOptions options;
        options.arguments = std::move(arguments);
        options.env = std::move(env);
        // Adds HOME only if the test gave none; the init and doctor tests depend on their own
        // value being kept.
        options.env.emplace("HOME", home.path().string());
        options.working_folder = home.path();
        options.input = std::move(input);
        return run_program(options);
    }
};

TEST_F(OnboardingProgram, ToolsListsTheCatalog) {
    const auto listing = run({"tools"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const auto lines = lines_of(listing.out);
    // Guards the access to `lines[1]` below.
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[1], "DOVOZAD-UDIZA Built-in Tool Specifications (31 tools registered)");
    std::string group;
    for (const auto& line : lines) {
        // Group headings start at the margin and tools are indented, so `group` holds the latest
        // heading when a tool's line is reached.
        if (!line.empty() && !line.starts_with(" ")) group = line;
        if (line.starts_with("  apply_unified_diff ")) {
            EXPECT_EQ(group, "Swarm Intelligence & Architectural Audit:");
        }
    }
    // The check inside the loop runs only if the tool is listed; this one fails if it is missing.
    EXPECT_NE(listing.out.find("\n  apply_unified_diff "), std::string::npos);
    EXPECT_EQ(listing.out.find('\x1b'), std::string::npos);

    // Colour is for a terminal: a pipe gets plain text whatever the environment allows.
    const auto piped = run({"tools"}, {}, {{"NO_COLOR", std::nullopt}, {"TERM", "xterm"}});
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
}

TEST_F(OnboardingProgram, DemoRunsTheGuidedTour) {
    // The workspace does not exist on purpose: the tour must still succeed, show the path as given
    // and not create it.
    const auto tour = run({"demo", "--cwd", "/not/there"});
    ASSERT_EQ(tour.status, 0) << tour.err;
    std::size_t passes = 0;
    for (const auto& line : lines_of(tour.out)) passes += line.starts_with("  PASS FT-0") ? 1u : 0u;
    EXPECT_EQ(passes, 5u);
    EXPECT_NE(tour.out.find("\n  Workspace: /not/there\n"), std::string::npos);
    EXPECT_NE(tour.out.find("\nDemo Complete! Ready for action:\n"), std::string::npos);
    EXPECT_FALSE(fs::exists("/not/there"));
}

TEST_F(OnboardingProgram, InitWritesThePrivateConfiguration) {
    TempDir ws;
    // One folder serves as both HOME and workspace, so the configuration saved under HOME can be
    // read through `ws`. The answer "2" picks the provider, expected to be anthropic, and the
    // empty lines accept the defaults.
    const auto init =
        run({"init", "--cwd", ws.path().string()}, "2\n\n\n\n", {{"HOME", ws.path().string()}});
    ASSERT_EQ(init.status, 0) << init.err;
    const auto dir = ws / ".vaveviv";
    const auto text = ws.read(".vaveviv/config.json");
    EXPECT_TRUE(text.starts_with("{\n  \"provider\": \"anthropic\",\n")) << text;
    EXPECT_NE(text.find("\"api_key\": null"), std::string::npos);
    EXPECT_NE(text.find("\"workspace_root\""), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));
    // Owner-only modes, 0700 for the folder and 0600 for the file, because the configuration has a
    // field for an API key.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
    // No temporary file may remain beside the finished configuration.
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("config.json.tmp."))
            << entry.path();
    }
    EXPECT_NE(
        init.out.find("Configuration successfully saved to " + (dir / "config.json").string()),
        std::string::npos);
}

TEST_F(OnboardingProgram, InitRefusesTheRetiredProviderAndAnUnreadableConfiguration) {
    const auto retired = run({"init"}, "agy\n");
    EXPECT_EQ(retired.status, 1);
    EXPECT_EQ(
        retired.err,
        "Initialization wizard error: Provider 'antigravity' ('agy') is retired and disabled; "
        "switch to 'gemini' (GEMINI_API_KEY) instead.\n");
    EXPECT_FALSE(fs::exists(home / ".vaveviv/config.json"));

    // A folder standing where the file belongs makes reading fail even for root, which a
    // permission change would not do.
    fs::create_directories(home / ".vaveviv/config.json");
    const auto unreadable = run({"init"}, "\n\n\n\n");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_TRUE(unreadable.err.starts_with("Initialization wizard error: The configuration file " +
                                           (home / ".vaveviv/config.json").string() + " cannot be read ("))
        << unreadable.err;
    // The wizard must stop at the read error and leave what it found in place, not replace it with
    // a new file.
    EXPECT_TRUE(fs::is_directory(home / ".vaveviv/config.json"));
}

TEST_F(OnboardingProgram, DoctorScoresTheMissingKeyAndPassesWithALocalProvider) {
    TempDir ws;
    // No API key is passed, and the missing key is expected to bring the score down to 75 and the
    // status to 1.
    const auto plain =
        run({"doctor", "--cwd", ws.path().string()}, {}, {{"HOME", ws.path().string()}});
    // A verdict that recommends action is a failing status; a clean one is 0.
    ASSERT_EQ(plain.status, 1) << plain.err;
    EXPECT_NE(plain.out.find("\n  Status: ACTION RECOMMENDED (Score 75/100)\n"), std::string::npos)
        << plain.out;
    EXPECT_NE(
        plain.out.find(
            "\n  → No cloud API keys found. Run 'dovozad-udiza init' or 'dovozad-udiza providers' "
            "to inspect env vars.\n"),
        std::string::npos);
    EXPECT_NE(plain.out.find("\n  ✔ Workspace Root: " + ws.path().string() + "\n"),
              std::string::npos);
    EXPECT_NE(plain.out.find("\n  ✔ Built-in Tool Specifications: 31 registered ("),
              std::string::npos);
    EXPECT_EQ(plain.err, "");

    // Naming a local provider removes the need for a cloud key, so the same folder without any key
    // now gets the full score and status 0.
    const auto local = run({"doctor", "--cwd", ws.path().string(), "--provider", "ollama"}, {},
                           {{"HOME", ws.path().string()}});
    ASSERT_EQ(local.status, 0);
    EXPECT_NE(local.out.find("\n  Status: EXCELLENT (Grade A — 100% Operational)\n"),
              std::string::npos);

    // The doctor leaves the user configuration and the workspace's files alone.
    EXPECT_FALSE(fs::exists(ws / ".vaveviv/config.json"));
    EXPECT_FALSE(fs::exists(ws / ".vaveviv/config.json.lock"));
}

} // namespace
