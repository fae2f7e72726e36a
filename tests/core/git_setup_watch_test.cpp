// ctest-labels: s08
// The places a tool batch names, read as the tools read them: every argument spelling the
// parser accepts, patch headers as the patch engine reads them, and past the bound.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/git_setup_watch.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kRoot = "/work/space";

std::vector<fs::path> folders_of(const json& arguments) {
    std::vector<fs::path> out;
    dz::core::add_tool_call_folders(kRoot, arguments, out);
    return out;
}

TEST(ToolCallFolders, EverySpellingTheToolsReadNamesTheGitConfiguration) {
    const std::string config = "vendor/lib/.git/config";
    const std::string unified = "--- a/" + config + "\n+++ b/" + config + "\n@@ -1 +1 @@\n-a\n+b\n";
    const std::string v4a_indented = "*** Begin Patch\n  *** Update File: " + config + "\n@@\n-a\n+b\n*** End Patch\n";
    const std::vector<std::pair<const char*, json>> rows = {
        {"path", {{"path", config}}},
        {"filename", {{"filename", config}}},
        {"file_path", {{"file_path", config}}},
        {"targetFile", {{"targetFile", config}}},
        {"target_path", {{"target_path", config}}},
        {"dir", {{"dir", "vendor/lib/.git"}}},
        {"paths", {{"paths", json::array({"src/a.c", config})}}},
        {"filePaths", {{"filePaths", json::array({config})}}},
        {"dest", {{"source", "x"}, {"dest", config}}},
        {"cwd", {{"command", "git config core.fsmonitor x"}, {"cwd", "vendor/lib/.git"}}},
        {"unifiedDiff", {{"unifiedDiff", unified}}},
        {"patchText", {{"patchText", unified}}},
        {"v4aPatch with an indented header", {{"v4aPatch", v4a_indented}}},
        {"diff with an indented header", {{"diff", v4a_indented}}},
        {"a nested call's alias", {{"steps", json::array({{{"tool", "write_file"}, {"args", {{"file_path", config}}}}})}}},
    };
    for (const auto& [what, arguments] : rows) {
        const auto folders = folders_of(arguments);
        const bool named = std::ranges::any_of(folders, [&](const fs::path& folder) {
            return folder == kRoot / config || folder == kRoot / "vendor/lib/.git";
        });
        EXPECT_TRUE(named) << what << ": " << arguments.dump();
    }
}

TEST(ToolCallFolders, APlaceInAGitFolderIsKeptPastTheBound) {
    std::vector<fs::path> out;
    for (std::size_t i = 0; i <= dz::core::kMaxWatchedToolFolders; ++i) {
        dz::core::add_tool_call_folders(kRoot, json{{"path", "src/f" + std::to_string(i) + ".c"}}, out);
    }
    dz::core::add_tool_call_folders(kRoot, json{{"filename", "vendor/lib/.git/config"}}, out);
    EXPECT_NE(std::ranges::find(out, kRoot / "vendor/lib/.git/config"), out.end());
    EXPECT_EQ(std::ranges::find(out, kRoot / ("src/f" + std::to_string(dz::core::kMaxWatchedToolFolders) + ".c")),
              out.end());
    // Outside the workspace stays out, at any count.
    dz::core::add_tool_call_folders(kRoot, json{{"path", "/work/spaceship/.git/config"}}, out);
    dz::core::add_tool_call_folders(kRoot, json{{"path", "../other/.git/config"}}, out);
    EXPECT_EQ(std::ranges::find_if(out, [](const fs::path& p) { return !p.string().starts_with("/work/space/"); }),
              out.end());
}

} // namespace
