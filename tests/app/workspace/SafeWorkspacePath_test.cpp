// ctest-labels: s20
// The place a sidebar path names inside the workspace: lexical, and never the workspace itself
// or anything outside it.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/SafeWorkspacePath.hpp"

namespace {

namespace core = vaveviv::core;

TEST(SafeWorkspaceURL, OnlyPlacesStrictlyInsideTheWorkspace) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"src/main.c", "/work/ws/src/main.c"},
        {"a.txt", "/work/ws/a.txt"},
        {"src/./a.txt", "/work/ws/src/a.txt"},
        {"src/../a.txt", std::nullopt}, // no climbing, even back inside
        {"./src/main.c", "/work/ws/src/main.c"},
        {"/etc/passwd", std::nullopt},
        {"../ws2/a.txt", std::nullopt},
        {"src/../../etc", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"src/..", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(core::safeWorkspaceURL("/work/ws", path), expected) << path;
        EXPECT_EQ(core::safeWorkspaceURL("/work/ws/", path), expected) << path << " (slash)";
    }
}

} // namespace
