// ctest-labels: s06
// The self-test modes of the built program: the flight suite's reports and status, and the
// benchmark mode's report.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run_support.hpp"
#include "plumbing/json/value.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::TempDir;

// Three separate folders keep the program's home, its working folder and its scratch space apart,
// so a test can inspect one of them without meeting files of the others.
class SelfTestModes : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;
    TempDir tmp;

    ProgramRun run(std::vector<std::string> arguments) {
        ProgramOptions options;
        options.arguments = std::move(arguments);
        options.env.emplace("HOME", home.path().string());
        // The flight workspaces go to a temporary folder of the test's own.
        options.env.emplace("TMPDIR", tmp.path().string());
        options.working_folder = workspace.path();
        return dz::testing::run_program(options);
    }
};

TEST_F(SelfTestModes, FlightPassesEveryScenarioAndCleansUp) {
    const auto r = run({"flight"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One header line and five scenario lines make six. The assertion ends the test on another
    // count, because lines[0] to lines[5] are indexed below.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Agent Flight Test \(agent-flight-test-v1\) - 5/5 passed \(100%\) in [0-9]+ms)")))
        << lines[0];
    // With a start position of 0, rfind can match only at the beginning, so 0 means "starts with":
    // i = 3 asks for "[PASS] FT-03 ".
    for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(lines[i].rfind("[PASS] FT-0" + std::to_string(i) + " ", 0), 0u) << lines[i];
    EXPECT_EQ(r.out.find("  - FAIL"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "a flight workspace was left behind";
}

TEST_F(SelfTestModes, FlightJsonGoesToStdoutAndToTheNamedFile) {
    const auto target = tmp / "r.json";
    const auto r = run({"flight", "--json", "-o", target.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(target);
    ASSERT_TRUE(in) << target;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto a = dz::plumbing::json::parse_value(file);
    const auto b = dz::plumbing::json::parse_value(r.out);
    ASSERT_TRUE(a && b);
    // Comparing parsed values ignores layout, so the two raw-text checks that follow pin what
    // parsing hides: the indentation, the order of the first fields, and a rate written as 1.0.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(r.out.rfind("{\n  \"suite\": \"agent-flight-test-v1\",\n  \"startedAt\": ", 0), 0u);
    EXPECT_NE(r.out.find("\"passRate\": 1.0"), std::string::npos);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*b)["scenarios"][i]["passed"], true) << i;
}

TEST_F(SelfTestModes, BenchGroundsOnTheRealMediator) {
    const auto r = run({"bench"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto report = dz::plumbing::json::parse_value(r.out);
    ASSERT_TRUE(report) << r.out;
    const auto& groundings = (*report)["microBenchmarks"]["spatial10kGroundingsUs"];
    // Only a number reaches get<double>; any other type ends the test here with the program's
    // output shown.
    ASSERT_TRUE(groundings.is_number()) << r.out;
    EXPECT_GT(groundings.get<double>(), 0.0);
}

TEST_F(SelfTestModes, BenchScenariosGroundTheKanbanCard) {
    // The scenarios build and test in place; they get a copy, never the source tree.
    const auto projects = tmp.path() / "bench";
    // Without the recursive option only the files directly inside the folder would be copied, not
    // its subfolders.
    fs::copy(fs::path(DZ_TEST_FIXTURES_DIR) / "bench", projects, fs::copy_options::recursive);
    const auto r = run({"bench", "--tests-dir", projects.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Spatial grounding 'btn-add-card': GROUNDED"), std::string::npos) << r.out;
}

} // namespace
