// ctest-labels: s06
#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

std::string run_and_capture(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 256> buf{};
    while (pipe != nullptr && std::fgets(buf.data(), buf.size(), pipe) != nullptr) {
        out += buf.data();
    }
    status = pipe != nullptr ? ::pclose(pipe) : -1;
    return out;
}

TEST(ProgramVersion, PrintsNameAndVersionAndExitsZero) {
    int status = -1;
    std::string out = run_and_capture(dz::testing::binary_path() + " version", status);
    EXPECT_EQ(out, "dovozad-udiza 1.1.0\n");
    EXPECT_EQ(status, 0);
}

} // namespace
