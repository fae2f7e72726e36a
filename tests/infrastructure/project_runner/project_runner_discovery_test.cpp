// ctest-labels: s14
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/project_runner/project_runner_discovery.hpp"
#include "plumbing/fnv.hpp"
#include "support/temp_dir.hpp"

namespace dz::infrastructure {
namespace {

namespace fs = std::filesystem;

// Collects the ids in list order, so a comparison against a literal vector checks which targets
// exist and in what sequence.
std::vector<std::string> ids(const std::vector<nlohmann::json>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t["id"].get<std::string>());
    return out;
}

// Returns a reference into targets, so the vector must be a named variable that outlives the
// result. With duplicate ids the first one wins. A missing id records a failure and hands back a
// null value. That failure matters for checks such as
// EXPECT_FALSE(by_id(...).contains("preview")), which a null value would otherwise pass.
const nlohmann::json& by_id(const std::vector<nlohmann::json>& targets, const std::string& id) {
    for (const auto& t : targets) {
        if (t["id"] == id) return t;
    }
    // Static, so the returned reference stays valid after the function ends.
    static const nlohmann::json none;
    ADD_FAILURE() << "no target " << id;
    return none;
}

// Points HOME at a temporary folder, so a run configuration saved in the real home cannot add a
// "custom" target to the expected lists. The declaration order matters: env reads home.path() in
// its initializer, so home must be constructed first.
class RunTargetDiscoveryTest : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::ScopedEnv env{"HOME", home.path().string()};
    testing::TempDir dir;

    // Passes no in-memory custom target, which leaves the saved file under HOME as the only source
    // of one.
    std::vector<nlohmann::json> discover(const RunTargetDiscoveryOptions& options = {}) {
        return discover_run_targets(dir.path(), std::nullopt, options);
    }
};

// With no recognised marker in the folder, the list falls back to a single git status target
// instead of being empty. The whole object is compared, so an added or renamed key fails here too.
TEST_F(RunTargetDiscoveryTest, EmptyFolderGivesWorkspaceStatus) {
    auto targets = discover();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], (nlohmann::json{{"id", "workspace-status"},
                                          {"title", "Workspace Status Check"},
                                          {"name", "git status --short"},
                                          {"command", "git status --short"},
                                          {"cwd", "."},
                                          {"workingDirectory", "."},
                                          {"kind", "command"},
                                          {"revision", "2cb42b66"}}));
    // Index 0 is the opening brace, so position 1 means "command" is the first key.
    EXPECT_EQ(targets[0].dump().find("\"command\""), 1u); // keys come out in byte order
}

// Both folders hold an index.html, but only the root one is listed.
TEST_F(RunTargetDiscoveryTest, StaticPreviewTarget) {
    dir.write("index.html", "<h1>hi</h1>");
    dir.write("dist/index.html", "<h1>dist</h1>");
    auto targets = discover();
    ASSERT_EQ(ids(targets), std::vector<std::string>{"web-preview"});
    EXPECT_EQ(targets[0]["kind"], "static");
    EXPECT_EQ(targets[0]["command"], "");
    EXPECT_EQ(targets[0]["name"], "Built-in Web Preview (index.html)");
    EXPECT_EQ(targets[0]["preview"], "http://127.0.0.1:4173/");
    EXPECT_EQ(targets[0]["revision"], "cd64e6f9");

    // With the root page gone, the one in dist is picked up and gets an id of its own.
    fs::remove(dir / "index.html");
    EXPECT_EQ(ids(discover()), std::vector<std::string>{"web-preview-dist"});
}

// The non-string "preview" script yields no target, while npm-test is listed although no "test"
// script exists. The lock file decides which tool the commands name, and the ids keep their npm-
// prefix whichever tool that is.
TEST_F(RunTargetDiscoveryTest, PackageScriptsFollowTheLockFile) {
    dir.write("package.json", R"({"scripts":{"dev":"vite","start":"node server.js","preview":7}})");
    dir.write("yarn.lock", "");
    dir.write("index.html", "x");
    auto targets = discover();
    EXPECT_EQ(ids(targets), (std::vector<std::string>{"npm-dev", "npm-start", "npm-test", "web-preview"}));
    EXPECT_EQ(by_id(targets, "npm-dev")["command"], "yarn dev");
    EXPECT_EQ(by_id(targets, "npm-dev")["title"], "Development Server (yarn dev)");
    EXPECT_EQ(by_id(targets, "npm-dev")["preview"], "http://localhost:5173");
    EXPECT_EQ(by_id(targets, "npm-start")["command"], "yarn start");
    EXPECT_EQ(by_id(targets, "npm-start")["preview"], "http://localhost:3000");
    EXPECT_EQ(by_id(targets, "npm-test")["command"], "yarn test");
    EXPECT_FALSE(by_id(targets, "npm-test").contains("preview"));

    struct Case {
        std::string lock;
        std::string start;
        std::string test;
    };
    // Each case gets a fresh folder, so only one lock file is present at a time. The wording
    // differs by tool: bun needs "run" for start but not for test, and npm uses "npm start"
    // without it.
    for (const auto& c : {Case{"bun.lockb", "bun run start", "bun test"}, Case{"bun.lock", "bun run start", "bun test"},
                          Case{"pnpm-lock.yaml", "pnpm run start", "pnpm test"}, Case{"", "npm start", "npm test"}}) {
        testing::TempDir d;
        d.write("package.json", R"({"scripts":{"start":"node x.js"}})");
        if (!c.lock.empty()) d.write(c.lock, "");
        auto t = discover_run_targets(d.path(), std::nullopt);
        EXPECT_EQ(by_id(t, "npm-start")["command"], c.start) << c.lock;
        EXPECT_EQ(by_id(t, "npm-test")["title"], fmt::format("Node Test Suite ({})", c.test)) << c.lock;
    }
}

// The presence of package.json is enough for npm-test. Broken JSON, an array at the top level, an
// array for "scripts" or an empty object change nothing, and a declared "test" script does not
// produce a second entry.
TEST_F(RunTargetDiscoveryTest, UnreadablePackageJsonStillGivesTheTestTarget) {
    for (const std::string content : {"{not json", "[]", R"({"scripts":[]})", R"({"scripts":{"test":"x"}})", "{}"}) {
        dir.write("package.json", content);
        EXPECT_EQ(ids(discover()), std::vector<std::string>{"npm-test"}) << content;
    }
    // 1,048,577 spaces, one byte more than 1 MiB, still leave the test target in place.
    dir.write("package.json", std::string(1024 * 1024 + 1, ' '));
    EXPECT_EQ(ids(discover()), std::vector<std::string>{"npm-test"});
}

// Checks precedence as well as order. Two Package.swift files give one target, run in native, and
// main.py hides app.py.
TEST_F(RunTargetDiscoveryTest, FixedMarkersInOrder) {
    dir.write("Cargo.toml", "");
    dir.write("src/core/flight_runner.rs", "");
    dir.write("native/Package.swift", "");
    dir.write("Package.swift", "");
    dir.write("manage.py", "");
    dir.write("main.py", "import uvicorn");
    dir.write("app.py", "from Flask import x");
    dir.write("go.mod", "");
    // "open dev:" declares two targets on one line. No later line declares run: a tab starts a
    // recipe line, ":=" is an assignment, "#" a comment, and .PHONY names run only as a
    // prerequisite. So make-run must not appear, and make-dev precedes make-open although the file
    // has them the other way round.
    dir.write("Makefile", "open dev: x\n\trun: y\nX := 1\nrun:= 2\n# run:\n.PHONY: run\n");
    auto targets = discover();
    EXPECT_EQ(ids(targets), (std::vector<std::string>{"cargo-run", "cargo-test", "flight-suite", "swift-native-test",
                                                      "django-runserver", "python-main", "go-run", "go-test",
                                                      "make-dev", "make-open"}));
    EXPECT_EQ(by_id(targets, "swift-native-test")["cwd"], "native");
    EXPECT_EQ(by_id(targets, "django-runserver")["preview"], "http://127.0.0.1:8000");
    EXPECT_EQ(by_id(targets, "python-main")["preview"], "http://127.0.0.1:8000");
    EXPECT_EQ(by_id(targets, "python-main")["command"], "python3 main.py");
    EXPECT_EQ(by_id(targets, "make-dev")["title"], "Development Target (make dev)");

    // app.py becomes visible only once main.py is gone. Its import spells Flask with a capital
    // letter and still leads to port 5000.
    fs::remove(dir / "main.py");
    auto without_main = discover();
    EXPECT_EQ(by_id(without_main, "python-app")["preview"], "http://127.0.0.1:5000");
    EXPECT_EQ(by_id(without_main, "python-app")["title"], "Run Python (app.py)");
}

// Without the flag the bundles are ignored and the folder counts as empty. With it, a bundle needs
// Contents/Info.plist and a name that does not start with a dot. Ids are lower case with a dash
// for the space or apostrophe, so "It's.app" becomes app-it-s.
TEST_F(RunTargetDiscoveryTest, AppBundlesOnlyWithTheFlag) {
    dir.write("My App.app/Contents/Info.plist", "");
    dir.write("It's.app/Contents/Info.plist", "");
    dir.write(".hidden.app/Contents/Info.plist", "");
    dir.write("NoPlist.app/readme", "");
    EXPECT_EQ(ids(discover()), std::vector<std::string>{"workspace-status"});

    RunTargetDiscoveryOptions on;
    on.app_bundles = true;
    auto targets = discover(on);
    EXPECT_EQ(ids(targets), (std::vector<std::string>{"app-it-s", "app-my-app"}));
    EXPECT_EQ(by_id(targets, "app-my-app")["command"], "open -W './My App.app'");
    EXPECT_EQ(by_id(targets, "app-my-app")["title"], "Launch My App.app");
    // Inside single quotes the shell cannot escape an apostrophe, so the quote is closed, an
    // escaped apostrophe added and the quote reopened: 'It'\''s'.
    EXPECT_EQ(by_id(targets, "app-it-s")["command"], "open -W './It'\\''s.app'");

    testing::TempDir many;
    // Ten bundles, A0 to A9, meet a cap of eight. A7 as the last one shows that names are sorted
    // before the cut, since directory iteration has no guaranteed order.
    for (int i = 0; i < 10; ++i) many.write(fmt::format("A{}.app/Contents/Info.plist", i), "");
    auto capped = discover_run_targets(many.path(), std::nullopt, on);
    EXPECT_EQ(capped.size(), 8u);
    EXPECT_EQ(capped.back()["id"], "app-a7");
}

// A custom target goes to the front, ahead of whatever is discovered. The same target can come
// from the caller or from a JSON file under HOME.
TEST_F(RunTargetDiscoveryTest, CustomTargetFromMemoryOrTheSavedFile) {
    dir.write("index.html", "x");
    auto in_memory = discover_run_targets(dir.path(), CustomRunTarget{"npm start", ".", std::nullopt});
    EXPECT_EQ(ids(in_memory), (std::vector<std::string>{"custom", "web-preview"}));
    EXPECT_EQ(in_memory[0]["title"], "Custom Run Command");

    auto path = run_configs_path(dir.path());
    ASSERT_TRUE(path);
    // The file name is a hash of the canonical folder path, so a folder reached through a symbolic
    // link maps to the same file.
    EXPECT_EQ(*path, home.path() / ".vaveviv" / "run-configs" /
                         (plumbing::fnv1a_32_hex(fs::canonical(dir.path()).string()) + ".json"));
    // Opening a file for writing does not create its parent folders.
    fs::create_directories(path->parent_path());
    struct Case {
        std::string content;
        std::optional<std::string> preview;
        bool found;
    };
    // The object form tolerates unknown keys and a null preview, and the array form is positional:
    // command, cwd, optional preview. A duplicate key, a missing cwd, a wrong type or trailing
    // text rejects the whole file, so no partial target appears.
    for (const auto& c : {
             Case{R"({"command": "make serve", "cwd": ".", "preview": "http://localhost:1"})", "http://localhost:1", true},
             Case{R"({"command": "make serve", "cwd": ".", "preview": null, "other": 1})", std::nullopt, true},
             Case{R"(["make serve", ".", "http://localhost:2"])", "http://localhost:2", true},
             Case{R"(["make serve", "."])", std::nullopt, true},
             Case{R"({"command": "make serve", "command": "x", "cwd": "."})", std::nullopt, false},
             Case{R"({"command": "make serve"})", std::nullopt, false},
             Case{R"({"command": 1, "cwd": "."})", std::nullopt, false},
             Case{R"({"command": "make serve", "cwd": "."} x)", std::nullopt, false},
         }) {
        {
            // Mode "w" truncates, so each case replaces the content of the one before.
            std::FILE* f = std::fopen(path->c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(c.content.c_str(), f);
            // Closing flushes the buffer, without which discover() could read an empty file.
            std::fclose(f);
        }
        auto targets = discover();
        // Fatal, because indexing an empty vector is undefined. For rejected files the index.html
        // written above still supplies a target.
        ASSERT_FALSE(targets.empty());
        EXPECT_EQ(targets[0]["id"] == "custom", c.found) << c.content;
        if (c.found) {
            EXPECT_EQ(targets[0]["command"], "make serve");
            EXPECT_EQ(targets[0].contains("preview"), c.preview.has_value()) << c.content;
            if (c.preview) {
                EXPECT_EQ(targets[0]["preview"], *c.preview);
            }
        }
    }
}

// Does not use the fixture, which would give HOME a value.
TEST(RunConfigsPath, NoneWithoutHome) {
    testing::ScopedEnv env("HOME", std::nullopt);
    EXPECT_FALSE(run_configs_path(fs::temp_directory_path()));
}

// The hash input is id, kind, command, cwd and preview joined with bars. A missing preview leaves
// the final bar with nothing after it, as in "a|command|cmd|.|". The title is left out, so
// renaming a target keeps its revision.
TEST_F(RunTargetDiscoveryTest, RevisionFollowsTheFiveValues) {
    auto base = build_run_target("a", "T", "cmd", ".", std::nullopt, "command");
    EXPECT_EQ(base["revision"], plumbing::fnv1a_32_hex("a|command|cmd|.|"));
    EXPECT_EQ(build_run_target("a", "Other title", "cmd", ".", std::nullopt, "command")["revision"], base["revision"]);
    // Each variant differs from base in exactly one of the five hashed values.
    for (const auto& changed : {build_run_target("b", "T", "cmd", ".", std::nullopt, "command"),
                                build_run_target("a", "T", "cmd", ".", std::nullopt, "static"),
                                build_run_target("a", "T", "cmd2", ".", std::nullopt, "command"),
                                build_run_target("a", "T", "cmd", "web", std::nullopt, "command"),
                                build_run_target("a", "T", "cmd", ".", "http://x", "command")}) {
        EXPECT_NE(changed["revision"], base["revision"]) << changed.dump();
    }
}

// Runs discovery over checked-in sample projects, with the fixture's HOME keeping saved
// configurations out.
TEST_F(RunTargetDiscoveryTest, BenchProjects) {
    const fs::path bench = fs::path(DZ_TEST_FIXTURES_DIR) / "bench";
    struct Case {
        std::string project;
        std::vector<std::string> ids;
    };
    for (const auto& c : {Case{"python-calc", {"workspace-status"}}, Case{"rust-cli", {"cargo-run", "cargo-test"}},
                          Case{"node-web", {"npm-test"}}, Case{"frontend-kanban", {"npm-test", "web-preview"}}}) {
        EXPECT_EQ(ids(discover_run_targets(bench / c.project, std::nullopt)), c.ids) << c.project;
    }
    // Index 0 is npm-test, the only target of node-web. The literal revision pins the hash and its
    // input format, so a change to either shows up here.
    EXPECT_EQ(discover_run_targets(bench / "node-web", std::nullopt)[0]["revision"], "57e9773f");
}

} // namespace
} // namespace dz::infrastructure
