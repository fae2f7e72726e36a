// ctest-labels: s09
// The built program under a file-size limit (`ulimit -f`) smaller than a workspace file: the
// turn runs and says that its snapshot could not be taken and why, instead of the engine
// being ended by SIGXFSZ, and the store keeps no temporary of the failed capture.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::TempDir;
using nlohmann::json;

std::string limit_turn_answer(const std::string& text) {
    return json{
        {"choices", json::array({json{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", text}}},
                                      {"finish_reason", "stop"}}})}}
        .dump();
}

// Names under `dir`, at any depth, that hold "tmp".
std::vector<std::string> store_temporaries_under(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().find("tmp") != std::string::npos)
            out.push_back(it->path().string());
    }
    return out;
}

TEST(OneShotFileSizeLimit, ATurnUnderAFileSizeLimitRunsAndSaysWhyItHasNoSnapshot) {
    TempDir home;
    TempDir workspace;
    FakeProviderServer fake;
    // Incompressible enough that its object is as large as the file.
    std::string large;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 200'000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        large.push_back(static_cast<char>(x & 0xFF));
    }
    workspace.write("large.bin", large);
    workspace.write("small.txt", "small\n");
    fake.set_default(FakeAnswer::json(200, limit_turn_answer("Nothing to do.")));

    ProgramOptions o;
    // 100 blocks of 512 bytes: the store's files stay below it, the large file's object not.
    o.program = "/bin/sh";
    o.arguments = {"-c",
                   "ulimit -f 100 && exec \"$0\" \"$@\"",
                   dz::testing::binary_path(),
                   "--cwd",
                   workspace.path().string(),
                   "--endpoint",
                   fake.url("/v1"),
                   "--wire",
                   "chat",
                   "run",
                   "say hello"};
    o.env.emplace("HOME", home.path().string());
    o.env.emplace("OPENAI_API_KEY", "x");
    o.working_folder = workspace.path();
    const ProgramRun turn = dz::testing::run_program(o);
    // Not ended by SIGXFSZ (128 + 25 from the shell, or the signal itself).
    ASSERT_EQ(turn.status, 0) << turn.out << turn.err;
    EXPECT_NE(turn.out.find("Nothing to do."), std::string::npos) << turn.out << turn.err;
    const std::string said = turn.out + turn.err;
    EXPECT_NE(said.find("file-size limit"), std::string::npos) << said;
    EXPECT_NE(said.find("large.bin"), std::string::npos) << said;
    EXPECT_EQ(store_temporaries_under(home / ".vaveviv"), std::vector<std::string>{});
}

} // namespace
