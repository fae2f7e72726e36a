// ctest-labels: s07 s09
#include <gtest/gtest.h>

#include "infrastructure/search_tools.hpp"

namespace {

using dz::infrastructure::is_ignored_dir;

TEST(SearchToolsIgnoredDirs, ExactlyTheEightNamesByteForByte) {
    for (const char* name : {".git", "dist", "build", ".next", ".venv", "target", "__pycache__", "node_modules"}) {
        EXPECT_TRUE(is_ignored_dir(name)) << name;
    }
    for (const char* name :
         {".GIT", "Node_Modules", ".github", ".build", "builds", "build/", "", " build", "targets"}) {
        EXPECT_FALSE(is_ignored_dir(name)) << name;
    }
}

} // namespace
