// ctest-labels: s06 s13
// ctest-resource-lock: port_11434
// The smoke mode of the built program: three turns of the engine the command line builds
// (the memory shortcut, "/stats" and "/snapshot", none of which asks the model) and the
// shipped flight suite. Without a key of its own the route may fall back to the local model
// port, so the test holds that port's lock.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run_support.hpp"
#include "plumbing/json/value.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::TempDir;

TEST(SmokeModeProgram, ReportsThreeEngineTurnsAndAPassingFlightSuite) {
    TempDir home;
    TempDir workspace;
    TempDir tmp;
    FakeProviderServer fake;
    fake.set_default(FakeAnswer::json(
        200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Done."}}]})"));
    dz::testing::ProgramOptions o;
    o.arguments = {"smoke", "--cwd", workspace.path().string(), "--endpoint", fake.url("/v1")};
    o.env.emplace("HOME", home.path().string());
    o.env.emplace("TMPDIR", tmp.path().string());
    o.env.emplace("OPENAI_BASE_URL", std::nullopt);
    o.working_folder = workspace.path();
    const auto ran = dz::testing::run_program(o);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const auto report = dz::plumbing::json::parse_value(ran.out);
    ASSERT_TRUE(report) << ran.out;
    std::vector<std::string> keys;
    for (const auto& [key, value] : report->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"flightSummary", "memoryFastPath", "smoke",
                                              "snapshot", "stats"}));
    EXPECT_EQ((*report)["smoke"], "PASS");
    EXPECT_TRUE(
        (*report)["memoryFastPath"].get<std::string>().starts_with("Saved to ZIVI-MEMORY/1"))
        << ran.out;
    // "/stats" is a JSON reply, so the report holds its value; the memory was saved before it.
    EXPECT_EQ((*report)["stats"]["memories"], 1) << ran.out;
    EXPECT_TRUE(std::regex_match((*report)["snapshot"].get<std::string>(),
                                 std::regex(R"(Created snapshot #0 \(.+\) at frame [0-9]+)")))
        << ran.out;
}

} // namespace
