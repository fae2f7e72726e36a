// ctest-labels: s06
// ctest-resource-lock: install_manifest
// The built program, run as a user would run it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run_support.hpp"
#include "plumbing/json/value.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::run_program;
using dz::testing::TempDir;
using dz::testing::mode_of;

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A program found through PATH, or empty.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

class CommandLineProgram : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;

    ProgramRun run(std::vector<std::string> arguments, std::map<std::string, std::optional<std::string>> env = {}) {
        ProgramOptions options;
        options.arguments = std::move(arguments);
        options.env = std::move(env);
        options.env.emplace("HOME", home.path().string());
        options.working_folder = workspace.path();
        return run_program(options);
    }

    fs::path config_dir() const { return home / ".vaveviv"; }
    fs::path config_file() const { return config_dir() / "config.json"; }
    std::string config_text() const { return home.read(".vaveviv/config.json"); }
};

TEST_F(CommandLineProgram, HelpAndVersion) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(first_line(help.out), "DOVOZAD-UDIZA v1.1.0 — Riveruvu Agentic Coding Runtime");
    EXPECT_TRUE(help.out.ends_with("\n\n"));
    EXPECT_EQ(help.err, "");

    for (const std::vector<std::string>& words : {std::vector<std::string>{"--version", "--json"},
                                                  {"version"}, {"-V"}, {"-v"}}) {
        const auto version = run(words);
        EXPECT_EQ(version.out, "dovozad-udiza 1.1.0\n") << words[0];
        EXPECT_EQ(version.status, 0);
    }
    // A word the program does not know is refused, not ignored.
    const auto unknown = run({"-v", "--ignored-word"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_TRUE(unknown.err.starts_with("dovozad-udiza: unknown option '--ignored-word'\n")) << unknown.err;
}

TEST_F(CommandLineProgram, ArgumentThatIsNotUtf8IsRefused) {
    const auto refused = run({"run", "\xff"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: argument 2 is not valid UTF-8\n");
    EXPECT_EQ(refused.out, "");
}

TEST_F(CommandLineProgram, ProvidersJsonListsEveryRouteButTheRetiredOne) {
    for (const char* format : {"--json", "JSON"}) {
        std::vector<std::string> words = {"providers"};
        if (std::string(format) == "--json") words.push_back(format);
        else words.insert(words.end(), {"--format", format});
        const auto listing = run(words);
        ASSERT_EQ(listing.status, 0) << listing.err;
        auto doc = dz::plumbing::json::parse_value(listing.out);
        ASSERT_TRUE(doc) << listing.out;
        EXPECT_EQ((*doc)["count"], 65);
        ASSERT_EQ((*doc)["providers"].size(), 65u);
        for (const auto& row : (*doc)["providers"]) EXPECT_NE(row["id"], "antigravity");
        EXPECT_TRUE(listing.out.starts_with("{\n  \"count\": 65,\n  \"providers\": [\n    {\n      \"aliases\""));
        EXPECT_TRUE(listing.out.ends_with("}\n"));
    }
}

TEST_F(CommandLineProgram, ProvidersJsonReadsTheWorkspaceDotenvAndStoredKeys) {
    workspace.write(".env", "GROQ_API_KEY=from-dotenv\n");
    ASSERT_EQ(run({"config", "set", "key.mistral", "m-key"}).status, 0);
    const auto listing = run({"--cwd", workspace.path().string(), "providers", "--json"});
    auto doc = dz::plumbing::json::parse_value(listing.out);
    ASSERT_TRUE(doc) << listing.out << listing.err;
    std::map<std::string, bool> configured;
    for (const auto& row : (*doc)["providers"]) configured[row["id"]] = row["configured"];
    EXPECT_TRUE(configured["groq"]);
    EXPECT_TRUE(configured["mistral"]);
    EXPECT_FALSE(configured["openai"]);
    EXPECT_TRUE(configured["ollama"]);
}

TEST_F(CommandLineProgram, ModelsListsAtMostTwentyFiveWithSortedKeys) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"models"}, {"models", "--json"}}) {
        const auto listing = run(words);
        ASSERT_EQ(listing.status, 0) << listing.err;
        auto doc = dz::plumbing::json::parse_value(listing.out);
        ASSERT_TRUE(doc) << listing.out;
        std::vector<std::string> keys;
        for (const auto& [key, value] : doc->items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"fetchedAtMs", "models", "provider", "source", "totalModels"}));
        EXPECT_EQ((*doc)["provider"], "openrouter");
        EXPECT_LE((*doc)["models"].size(), 25u);
        EXPECT_GT((*doc)["models"].size(), 0u);
        EXPECT_TRUE(listing.out.find("\n  \"fetchedAtMs\": ") != std::string::npos);
    }
    const auto vendor = run({"models", "--provider", "anthropic"});
    auto doc = dz::plumbing::json::parse_value(vendor.out);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["provider"], "anthropic");
    for (const auto& row : (*doc)["models"]) EXPECT_TRUE(row["id"].get<std::string>().starts_with("anthropic/"));
}

TEST_F(CommandLineProgram, ModelsRefreshFailureFallsBackToTheHeldCatalog) {
    // Port 1 on loopback refuses at once; nothing leaves the machine.
    const auto listing = run({"models", "--refresh"}, {{"VAVEVIV_MODEL_CATALOG_URL", "http://127.0.0.1:1/models"}});
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.err.starts_with("Live model catalog refresh failed (")) << listing.err;
    EXPECT_TRUE(listing.err.ends_with("); using cached/embedded catalog.\n")) << listing.err;
    auto doc = dz::plumbing::json::parse_value(listing.out);
    ASSERT_TRUE(doc) << listing.out;
    EXPECT_EQ((*doc)["provider"], "openrouter");
}

TEST_F(CommandLineProgram, ConfigSetWritesThePrivateFileAndShowMasksKeys) {
    const auto none = run({"config"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No configuration file found at " + config_file().string() + "\n");

    const auto set = run({"config", "set", "PROVIDER", "claude"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Configuration updated at " + config_file().string() + "\n");
    EXPECT_NE(config_text().find("\"provider\": \"anthropic\""), std::string::npos);
    EXPECT_EQ(mode_of(config_dir()), 0700u);
    EXPECT_EQ(mode_of(config_file()), 0600u);

    ASSERT_EQ(run({"config", "set", "key.openai", "sk-test-1234567890"}).status, 0);
    ASSERT_EQ(run({"config", "set", "endpoint.openai", "https://me:hunter2@proxy.example/v1"}).status, 0);
    const auto shown = run({"config", "show"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("\"openai\": \"sk-t...7890\""), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"openai\": \"https://me:****@proxy.example/v1\""), std::string::npos);
    EXPECT_EQ(shown.out.find("hunter2"), std::string::npos);
    EXPECT_EQ(shown.out.find("1234567890"), std::string::npos);
    EXPECT_TRUE(shown.out.starts_with("{\n  \"provider\": \"anthropic\",\n"));
    EXPECT_TRUE(shown.out.ends_with("\n}\n"));
    // Showing never rewrites the file.
    EXPECT_NE(config_text().find("sk-test-1234567890"), std::string::npos);
    EXPECT_NE(config_text().find("hunter2"), std::string::npos);
}

TEST_F(CommandLineProgram, ConfigSetRefusalsLeaveTheFileAsItWas) {
    ASSERT_EQ(run({"config", "set", "model", "m1"}).status, 0);
    const auto before = config_text();
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"config", "set", "reasoning", "bogus"},
         "Error: Invalid reasoning effort 'bogus'. Expected one of: default, none/off, low, medium, high, xhigh.\n"},
        {{"config", "set", "Foo", "1"},
         "Unknown config key: Foo. Valid keys: provider, model, endpoint, key, key.<provider>, endpoint.<provider>, "
         "reasoning, wire, profile, fallbacks\n"},
        {{"config", "set", "provider", "agy"},
         "Error: Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) "
         "instead.\n"},
        {{"config", "set", "profile", "no-such-profile"}, "Error: Unknown agent profile 'no-such-profile'.\n"},
    };
    for (const auto& c : cases) {
        const auto refused = run(c.words);
        EXPECT_EQ(refused.status, 1) << c.words[2];
        EXPECT_EQ(refused.err, c.err);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(config_text(), before);
    }
}

TEST_F(CommandLineProgram, ConfigSetReasoningDefaultRemovesTheKey) {
    ASSERT_EQ(run({"config", "set", "reasoning", "xhigh"}).status, 0);
    EXPECT_NE(config_text().find("\"reasoning_effort\": \"xhigh\""), std::string::npos);
    ASSERT_EQ(run({"config", "set", "effort", "default"}).status, 0);
    EXPECT_EQ(config_text().find("reasoning_effort"), std::string::npos);
}

TEST_F(CommandLineProgram, ConfigSetNeverWritesOverAFileItCannotRead) {
    fs::create_directories(config_file());
    home.write(".vaveviv/config.json/keep", "x");
    const auto refused = run({"config", "set", "model", "x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("Error: The configuration file " + config_file().string() +
                                        " cannot be read (")) << refused.err;
    EXPECT_TRUE(fs::is_directory(config_file()));
    EXPECT_EQ(home.read(".vaveviv/config.json/keep"), "x");

    fs::remove_all(config_file());
    home.write(".vaveviv/config.json", "{\"model\": \"\xff\"}");
    EXPECT_EQ(run({"config", "set", "model", "x"}).status, 1);
    EXPECT_EQ(config_text(), "{\"model\": \"\xff\"}");
}

// Writing the one key over the damaged file would drop every other setting in it: the file is
// copied aside and left as it is, and the user is asked to repair or remove it.
TEST_F(CommandLineProgram, ConfigSetLeavesInvalidJsonAsItIsAfterCopyingItAside) {
    home.write(".vaveviv/config.json", "{");
    const auto set = run({"config", "set", "model", "x"});
    EXPECT_EQ(set.status, 1) << set.err;
    EXPECT_NE(set.err.find("Repair or remove " + config_file().string() + ", then try again."), std::string::npos)
        << set.err;
    EXPECT_EQ(config_text(), "{");
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(config_dir())) {
        if (entry.path().filename().string().starts_with("config.json.corrupt.")) {
            ++copies;
            EXPECT_EQ(home.read(".vaveviv/" + entry.path().filename().string()), "{");
        }
    }
    EXPECT_EQ(copies, 1);
}

// Showing the configuration instead would let the user believe the setting changed.
TEST_F(CommandLineProgram, ConfigSetWithoutKeyOrValueIsAUsageError) {
    const auto refused = run({"config", "set", "model"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("dovozad-udiza: 'config set' needs a key and a value")) << refused.err;
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST(CommandLineInstall, InstallPutsTheProgramInBin) {
    const char* build_dir = std::getenv("DZ_TEST_BINARY_DIR");
    if (build_dir == nullptr) GTEST_SKIP() << "DZ_TEST_BINARY_DIR is not set (run through ctest)";
    const auto cmake = find_on_path("cmake");
    if (cmake.empty()) GTEST_SKIP() << "cmake is not on PATH";
    TempDir prefix;
    // The install rewrites the build folder's manifest: that of a real install comes back
    // afterwards, so that `make uninstall` still removes what it lists.
    const fs::path manifest = fs::path(build_dir) / "install_manifest.txt";
    const TempDir kept;
    const bool had_manifest = fs::exists(manifest);
    if (had_manifest) fs::copy_file(manifest, kept / "install_manifest.txt");
    const auto put_back = [&] {
        std::error_code ec;
        if (had_manifest)
            fs::copy_file(kept / "install_manifest.txt", manifest,
                          fs::copy_options::overwrite_existing, ec);
        else
            fs::remove(manifest, ec);
    };
    struct PutBack {
        std::function<void()> run;
        ~PutBack() { run(); }
    } put_back_at_end{put_back};
    ProgramOptions install;
    install.program = cmake;
    install.arguments = {"--install", build_dir, "--prefix", prefix.path().string()};
    install.env = {{"HOME", prefix.path().string()}};
    const auto installed = run_program(install);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    // Both programs, whenever the build has the application (what `make run` builds is
    // enough for this install).
    EXPECT_EQ(::access((prefix / "bin/dovozad-udiza").c_str(), X_OK), 0);
    if (fs::exists(fs::path(build_dir) / "native" / "VavevivCode")) {
        EXPECT_EQ(::access((prefix / "bin/VavevivCode").c_str(), X_OK), 0) << installed.out;
    }

    ProgramOptions version;
    version.program = (prefix / "bin/dovozad-udiza").string();
    version.arguments = {"version"};
    version.env = {{"HOME", prefix.path().string()}};
    const auto ran = run_program(version);
    EXPECT_EQ(ran.out, "dovozad-udiza 1.1.0\n");
    EXPECT_EQ(ran.status, 0);
}

// Each run loads the configuration; a damaged file is set aside once, not once per run,
// while a file damaged differently gets its own copy.
TEST_F(CommandLineProgram, ADamagedConfigurationIsSetAsideOnceAcrossRuns) {
    home.write(".vaveviv/config.json", "{\"model\": ");
    const auto copies = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(config_dir())) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("config.json.corrupt.")) names.push_back(name);
        }
        return names;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run({"config", "show"}).status, 1);
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(home.read(".vaveviv/" + copies()[0]), "{\"model\": ");

    home.write(".vaveviv/config.json", "{\"model\": 7");
    EXPECT_EQ(run({"config", "show"}).status, 1);
    EXPECT_EQ(copies().size(), 2u);
}

} // namespace
