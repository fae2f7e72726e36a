// ctest-labels: s06
// The built program's route and user configuration, as a user meets them: a damaged or
// unreadable configuration is named and never written over, an endpoint saved without a
// provider is the one requests go to, unknown provider ids are refused before anything is
// sent, and a bare key is saved for the provider in use.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::run_program;
using dz::testing::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr std::string_view kHello =
    R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hello there."}}]})";

class RouteAndConfigProgram : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;

    ProgramRun run(std::vector<std::string> arguments, Env env = {}) {
        ProgramOptions options;
        options.arguments = std::move(arguments);
        options.env = std::move(env);
        options.env.emplace("HOME", home.path().string());
        options.working_folder = workspace.path();
        return run_program(options);
    }

    fs::path config_file() const { return home / ".vaveviv" / "config.json"; }
    std::string config_text() const { return home.read(".vaveviv/config.json"); }

    std::vector<fs::path> copies() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(home / ".vaveviv")) {
            if (entry.path().filename().string().starts_with("config.json.corrupt.")) out.push_back(entry.path());
        }
        return out;
    }
};

// A file cut in the middle of a string keeps every byte through `config set`, `config show`
// names it and its copy, and a run sends nothing unless its command line names the whole
// route.
TEST_F(RouteAndConfigProgram, ADamagedConfigurationIsNamedAndNeverWrittenOver) {
    const std::string damaged = R"({"provider": "openai", "endpoint": "http://127.0.0.1:9/v1", "api_key": "sk-keep)";
    home.write(".vaveviv/config.json", damaged);

    const auto set = run({"config", "set", "model", "m"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(config_text(), damaged);
    ASSERT_EQ(copies().size(), 1u);
    const std::string copy = copies()[0].string();
    EXPECT_EQ(home.read(".vaveviv/" + copies()[0].filename().string()), damaged);
    const std::string named = "The configuration file " + config_file().string() + " is damaged (";
    EXPECT_TRUE(set.err.starts_with("Error: " + named)) << set.err;
    EXPECT_NE(set.err.find("; a copy is at " + copy + ". Repair or remove " + config_file().string() +
                           ", then try again.\n"),
              std::string::npos)
        << set.err;
    EXPECT_EQ(set.out, "");

    const auto shown = run({"config", "show"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_TRUE(shown.err.starts_with(named)) << shown.err;
    EXPECT_NE(shown.err.find("; a copy is at " + copy + "."), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out.find("No configuration file found"), std::string::npos) << shown.out;

    FakeProviderServer fake;
    fake.set_default(FakeAnswer::json(200, std::string(kHello)));
    // A turn whose route would come from the unusable file is refused; one whose route the
    // command line names whole warns once and goes on.
    const auto refused = run({"--endpoint", fake.url("/v1"), "--wire", "chat", "run", "hi"}, {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(refused.err.starts_with("Error: " + named)) << refused.err;
    EXPECT_EQ(fake.request_count(), 0u);
    const auto turn = run({"--provider", "openai", "-m", "gpt-x", "--endpoint", fake.url("/v1"), "--wire", "chat",
                           "run", "hi"},
                          {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(turn.status, 0) << turn.out << turn.err;
    const std::string warning = "Warning: " + named;
    const auto at = turn.err.find(warning);
    ASSERT_NE(at, std::string::npos) << turn.err;
    EXPECT_EQ(turn.err.find(warning, at + 1), std::string::npos) << "one warning per start: " << turn.err;
    EXPECT_NE(turn.err.find("a copy is at " + copy), std::string::npos) << turn.err;
    EXPECT_GE(fake.request_count(), 1u);
    EXPECT_EQ(config_text(), damaged);
    EXPECT_EQ(copies().size(), 1u);
}

// A FIFO at the file's name is refused at once: nothing waits for a writer that never comes.
TEST_F(RouteAndConfigProgram, AFifoAtTheConfigurationIsRefusedWithoutWaiting) {
    fs::create_directories(home / ".vaveviv");
    ASSERT_EQ(::mkfifo(config_file().c_str(), 0600), 0);
    const std::string unreadable =
        "The configuration file " + config_file().string() + " cannot be read (not a regular file).";

    const auto shown = run({"config", "show"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.err, unreadable + "\n");

    const auto set = run({"config", "set", "model", "m"});
    EXPECT_EQ(set.status, 1);
    EXPECT_TRUE(set.err.starts_with("Error: " + unreadable)) << set.err;
    EXPECT_TRUE(fs::is_fifo(config_file()));

    const auto context = run({"context", "--json"}, {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(context.status, 0) << context.err;
    EXPECT_NE(context.err.find("Warning: " + unreadable), std::string::npos) << context.err;
}

// An endpoint saved without a provider belongs to the default route: requests go there, and
// not to the hosted default with whatever key the environment holds.
TEST_F(RouteAndConfigProgram, AnEndpointSavedWithoutAProviderIsWhereRequestsGo) {
    FakeProviderServer fake;
    fake.set_default(FakeAnswer::json(200, std::string(kHello)));
    ASSERT_EQ(run({"config", "set", "endpoint", fake.url("/v1")}).status, 0);

    const auto preview = run({"preview-request", "--json"});
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("\"endpointDisplay\": \"" + fake.url() + "\""), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("\"keySource\": \"none\""), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("\"wireDialect\": \"chat_completions\""), std::string::npos) << preview.out;

    const auto turn = run({"run", "hi"});
    EXPECT_EQ(turn.status, 0) << turn.out << turn.err;
    ASSERT_GE(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/v1/chat/completions");
    EXPECT_NE(turn.out.find("Hello there."), std::string::npos) << turn.out;
}

TEST_F(RouteAndConfigProgram, UnknownProviderIdsAreRefusedBeforeAnythingIsSent) {
    const std::string hint =
        "Run `dovozad-udiza providers` to list all 65 supported providers, or use `custom` with an endpoint of your "
        "own.";
    const auto set = run({"config", "set", "provider", "nosuch"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.err, "Error: Unknown provider 'nosuch'. " + hint + "\n");
    EXPECT_FALSE(fs::exists(config_file()));

    const auto near = run({"config", "set", "provider", "anthropc"});
    EXPECT_EQ(near.status, 1);
    EXPECT_EQ(near.err, "Error: Unknown provider 'anthropc'. Did you mean 'anthropic'? " + hint + "\n");

    FakeProviderServer fake;
    const auto turn = run({"--provider", "nosuch", "--endpoint", fake.url("/v1"), "run", "hi"}, {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(turn.status, 1);
    EXPECT_EQ(turn.err, "Error: Unknown provider 'nosuch'. " + hint + "\n");
    EXPECT_EQ(fake.request_count(), 0u);

    // A provider written into the file by hand is refused the same way.
    home.write(".vaveviv/config.json", R"({"provider": "nosuch"})");
    const auto configured = run({"context"}, {{"OPENAI_API_KEY", "x"}});
    EXPECT_EQ(configured.status, 1);
    EXPECT_EQ(configured.err, "Error: Unknown provider 'nosuch'. " + hint + "\n");
}

// A bare key without a provider is stored for the provider a run uses, which then finds it.
TEST_F(RouteAndConfigProgram, ABareKeyIsStoredForTheProviderInUse) {
    const auto set = run({"config", "set", "key", "sk-saved-0123456789"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("The key is stored for provider 'openai'"), std::string::npos) << set.out;
    EXPECT_NE(config_text().find("\"openai\": \"sk-saved-0123456789\""), std::string::npos) << config_text();

    FakeProviderServer fake;
    fake.set_default(FakeAnswer::json(200, std::string(kHello)));
    const auto turn = run({"--endpoint", fake.url("/v1"), "run", "hi"});
    EXPECT_EQ(turn.status, 0) << turn.out << turn.err;
    ASSERT_GE(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer sk-saved-0123456789");
}

} // namespace
