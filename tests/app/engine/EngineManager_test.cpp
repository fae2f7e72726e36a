// ctest-labels: s16
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/engine/EngineManager.hpp"

namespace {

using vaveviv::core::EngineLaunch;
using vaveviv::core::EngineManager;
using vaveviv::core::Environment;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

// An installed program at <root>/app/bin with its engine folder <root>/app/lib/vavevivcode,
// run from <root>/work.
struct InstallLayout {
    // Declared first because the default values of the strings below read it, and members are
    // initialised in the order they are declared.
    TempFolder root;
    std::string base = root / "app/lib/vavevivcode";
    std::string bundle = root / "app/bin";
    std::string current = root / "work";

    EngineManager manager(bool developmentSearch) const {
        return EngineManager({base, bundle, current, developmentSearch});
    }
    // Creates a stub file and returns its path, so a test can place a file and name it in one
    // expression. Passing false leaves it without the execute bit.
    std::string place(const std::string& path, bool executable = true) const {
        writeFile(path, "#!/bin/sh\n", executable);
        return path;
    }
};

TEST(EngineManager, PrefersTheBundledNativeEngine) {
    InstallLayout layout;
    const auto engine = layout.place(layout.base + "/runtime/dovozad-udiza");
    EXPECT_EQ(layout.manager(false).resolveExecutable(std::nullopt, {}),
              (EngineLaunch{engine, true, {"--stdio"}}));
}

TEST(EngineManager, FallsBackToTheScriptUnderNodeEvenWithoutNode) {
    InstallLayout layout;
    const auto script = layout.place(layout.base + "/runtime/dist/index.js", false);
    // Nothing was placed at runtime/node, yet the launch names it: the result is where node is
    // expected, not a sign that it exists.
    EXPECT_EQ(layout.manager(false).resolveExecutable(std::nullopt, {}),
              (EngineLaunch{layout.base + "/runtime/node", false, {script, "--desktop-worker"}}));
}

TEST(EngineManager, DevelopmentBuildsCountOnlyWhenTheSearchIsOn) {
    InstallLayout layout;
    const auto bundled = layout.place(layout.base + "/runtime/dovozad-udiza");
    const auto debug = layout.place(layout.current + "/target/debug/dovozad-udiza");
    const auto release = layout.place(layout.current + "/target/release/dovozad-udiza");
    const auto beside = layout.place(layout.root / "app/target/release/dovozad-udiza");
    // VAVEVIV_MICRO names a file that cannot be executed, so this choice is passed over and the
    // search goes on to the next candidates.
    const Environment micro = {{"VAVEVIV_MICRO", layout.place(layout.root / "plain", false)}};

    EXPECT_EQ(layout.manager(false).resolveExecutable(std::nullopt, micro).url, bundled);
    EXPECT_EQ(layout.manager(true).resolveExecutable(std::nullopt, micro).url, release);
    // Removing the winner each time uncovers the order: release, then debug under the current
    // folder, then release under app/target. The bundled engine is present throughout, so with the
    // search on every one of them goes before it.
    std::filesystem::remove(release);
    EXPECT_EQ(layout.manager(true).resolveExecutable(std::nullopt, {}).url, debug);
    std::filesystem::remove(debug);
    EXPECT_EQ(layout.manager(true).resolveExecutable(std::nullopt, {}).url, beside);
}

TEST(EngineManager, EnvironmentChoicesInOrder) {
    InstallLayout layout;
    layout.place(layout.base + "/runtime/dovozad-udiza");
    const auto micro = layout.place(layout.root / "micro");
    const auto cli = layout.place(layout.root / "cli");
    const auto node = layout.root / "node";
    const auto manager = layout.manager(false);

    EXPECT_EQ(manager.resolveExecutable(std::nullopt, {{"VAVEVIV_MICRO", micro}, {"VAVEVIV_CLI", cli}}),
              (EngineLaunch{micro, true, {"--stdio"}}));
    EXPECT_EQ(manager.resolveExecutable(std::nullopt, {{"VAVEVIV_CLI", cli}}),
              (EngineLaunch{cli, true, {"--stdio"}}));
    // An empty value counts as no choice at all, so the bundled engine is used.
    EXPECT_EQ(manager.resolveExecutable(std::nullopt, {{"VAVEVIV_CLI", ""}}).url,
              layout.base + "/runtime/dovozad-udiza");
    // A choice ending in .js is not run directly: node becomes the program and the script its
    // first argument.
    EXPECT_EQ(manager.resolveExecutable(std::nullopt,
                                        {{"VAVEVIV_CLI", "/x/app.js"}, {"VAVEVIV_NODE", node}}),
              (EngineLaunch{node, false, {"/x/app.js", "--desktop-worker"}}));
}

TEST(EngineManager, AnExplicitOverrideIsTakenWithoutATest) {
    InstallLayout layout;
    const auto manager = layout.manager(true);
    EXPECT_EQ(manager.resolveExecutable(std::string("/missing/engine"), {}),
              (EngineLaunch{"/missing/engine", true, {"--stdio"}}));
    // Unlike a script named in the environment, an overriding script stays in the first field and
    // is not repeated among the arguments; the node to run it is resolved separately by
    // resolveNode.
    EXPECT_EQ(manager.resolveExecutable(std::string("/missing/app.js"), {}),
              (EngineLaunch{"/missing/app.js", false, {"--desktop-worker"}}));
    EXPECT_EQ(manager.resolveNode(std::string("/n"), {{"VAVEVIV_NODE", "/m"}}), "/n");
    EXPECT_EQ(manager.resolveNode(std::nullopt, {{"VAVEVIV_NODE", "/m"}}), "/m");
    // With no override and no variable the bundled script path comes back, although no such file
    // was placed.
    EXPECT_EQ(manager.resolveCLI(std::nullopt, {}), layout.base + "/runtime/dist/index.js");
}

} // namespace
