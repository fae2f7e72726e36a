// ctest-labels: s01
#include <gtest/gtest.h>

#include "plumbing/env.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(ProcessEnvironment, ReadsSetEmptyAndUnsetVariables) {
    dz::testing::ScopedEnv env;
    env.set("DZ_ENV_TEST_SET", "value");
    env.set("DZ_ENV_TEST_EMPTY", "");
    env.set("DZ_ENV_TEST_UNSET", std::nullopt);
    auto read = dz::plumbing::env::process();
    EXPECT_EQ(read("DZ_ENV_TEST_SET"), "value");
    EXPECT_EQ(read("DZ_ENV_TEST_EMPTY"), "");
    EXPECT_EQ(read("DZ_ENV_TEST_UNSET"), std::nullopt);
}

} // namespace
