// ctest-labels: s06
// ctest-resource-lock: port_11434
// The engine bootstrap over an injected environment: provider choice, keys, endpoints (with
// the workspace `.env` kept away from the user's key), models, dialects, reasoning, profiles,
// and the local Ollama fallback, against a probe stand-in and against a loopback server on
// the Ollama port. Every keyless bootstrap may probe the port, hence the lock.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <httplib.h>

#include "domain/types/model_catalog.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/engine_bootstrap.hpp"

namespace {

using dz::domain::types::WireDialect;
using dz::ui::BootstrapSources;
using dz::ui::CliArgs;
namespace catalog = dz::domain::types::provider_catalog_data;

std::string default_model_of(std::string_view route) {
    return std::string(catalog::lookup_provider_descriptor(route)->default_model);
}

std::string recommended_model_of(std::string_view route) {
    return dz::infrastructure::process_pricing_registry()
        ->snapshot_catalog()
        ->recommend_tiers(route)
        .strong;
}

class Bootstrap : public ::testing::Test {
protected:
    dz::testing::TempDir home;
    dz::testing::TempDir workspace;
    std::map<std::string, std::string> vars;
    std::atomic<int> probes{0};
    std::vector<std::string> local_models;

    void SetUp() override { vars["HOME"] = home.path().string(); }

    BootstrapSources sources() {
        BootstrapSources s;
        s.env = [this](const std::string& name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        s.detect_local_models = [this] {
            ++probes;
            return local_models;
        };
        return s;
    }

    CliArgs args() const {
        CliArgs a;
        a.cwd = workspace.path();
        return a;
    }

    void write_config(const std::string& json) const { home.write(".vaveviv/config.json", json); }

    dz::ui::BootstrapPlan plan(const CliArgs& a) {
        auto p = dz::ui::plan_engine_bootstrap(a, sources());
        EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
        return p ? std::move(*p) : dz::ui::BootstrapPlan{};
    }
};

TEST_F(Bootstrap, OpenAiKeyFromTheEnvironment) {
    vars["OPENAI_API_KEY"] = "sk-env";
    const auto p = plan(args());
    EXPECT_EQ(p.config.provider, "openai");
    EXPECT_EQ(p.config.api_key, "sk-env");
    EXPECT_EQ(p.config.model, default_model_of("openai"));
    EXPECT_EQ(p.provider.api_key, "sk-env");
    EXPECT_EQ(p.provider.endpoint, catalog::lookup_provider_descriptor("openai")->default_endpoint);
    EXPECT_TRUE(p.config.fallback_model.has_value());
    EXPECT_EQ(probes.load(), 0);

    auto named = args();
    named.model = "gpt-x";
    EXPECT_EQ(plan(named).config.model, "gpt-x");
}

TEST_F(Bootstrap, TheKeyScanPicksTheFirstRouteThatRequiresAKey) {
    struct Case {
        std::string variable;
        std::string provider;
        bool has_key;
    };
    for (const Case& c : std::vector<Case>{{"DEEPSEEK_API_KEY", "deepseek", true},
                                           {"OLLAMA_API_KEY", "ollama-cloud", true},
                                           {"VLLM_API_KEY", "openai", false}}) {
        vars.clear();
        vars["HOME"] = home.path().string();
        vars[c.variable] = "k-1";
        probes = 0;
        const auto p = plan(args());
        EXPECT_EQ(p.config.provider, c.provider) << c.variable;
        EXPECT_EQ(p.config.api_key.has_value(), c.has_key) << c.variable;
        EXPECT_EQ(probes.load(), c.has_key ? 0 : 1) << c.variable;
        if (c.provider != "openai") {
            EXPECT_FALSE(p.config.fallback_model.has_value());
        }
    }
    vars.erase("VLLM_API_KEY");
    vars["DEEPSEEK_API_KEY"] = "k-1";
    EXPECT_EQ(plan(args()).config.model, recommended_model_of("deepseek"));
    // A blank explicit model still counts as given: the route's default, no recommendation.
    auto blank = args();
    blank.model = "   ";
    EXPECT_EQ(plan(blank).config.model, default_model_of("deepseek"));
}

TEST_F(Bootstrap, DotenvValuesFillWhatTheEnvironmentLeavesEmpty) {
    vars["ANTHROPIC_API_KEY"] = "";
    workspace.write(".env", "# keys\nexport ANTHROPIC_API_KEY=sk-dotenv # comment\n");
    auto a = args();
    a.provider = "claude";
    const auto p = plan(a);
    EXPECT_EQ(p.config.provider, "anthropic");
    EXPECT_EQ(p.config.api_key, "sk-dotenv");
}

TEST_F(Bootstrap, ClaudeKeysComeFromTheVariablesInOrderThenTheVault) {
    auto a = args();
    a.provider = "claude";
    write_config(
        R"({"provider":null,"model":null,"endpoint":null,"api_key":null,"workspace_root":null,)"
        R"("provider_keys":{"anthropic":"sk-vault"}})");
    EXPECT_EQ(plan(a).config.api_key, "sk-vault");
    vars["ANTHROPIC_AUTH_TOKEN"] = "sk-token";
    EXPECT_EQ(plan(a).config.api_key, "sk-token");
    vars["ANTHROPIC_API_KEY"] = "sk-api";
    const auto p = plan(a);
    EXPECT_EQ(p.config.api_key, "sk-api");
    // The vault keeps its own value although the environment's key is used.
    EXPECT_EQ(p.config.provider_keys.at("anthropic"), "sk-vault");
}

TEST_F(Bootstrap, RetiredProvidersAreRefusedFromTheCommandLineAndTheConfiguration) {
    auto a = args();
    a.provider = "agy";
    auto refused = dz::ui::plan_engine_bootstrap(a, sources());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, dz::domain::types::kRetiredRouteRefusal);

    write_config(
        R"({"provider":"antigravity","model":null,"endpoint":null,"api_key":null,"workspace_root":null})");
    EXPECT_FALSE(dz::ui::plan_engine_bootstrap(args(), sources()).has_value());
}

TEST_F(Bootstrap, UnknownProvidersAreRefusedWithTheNearestId) {
    struct Row {
        std::optional<std::string> option;
        std::string configured;
        std::string refusal_start;
    };
    const Row rows[] = {
        {"nosuch", "null", "Unknown provider 'nosuch'. Run `dovozad-udiza providers`"},
        {"opnai", "null", "Unknown provider 'opnai'. Did you mean 'openai'?"},
        {std::nullopt, "\"nosuch\"", "Unknown provider 'nosuch'. Run `dovozad-udiza providers`"},
    };
    vars["OPENAI_API_KEY"] = "sk-env";
    for (const auto& row : rows) {
        write_config(R"({"provider":)" + row.configured +
                     R"(,"model":null,"endpoint":null,"api_key":null,"workspace_root":null})");
        auto a = args();
        a.provider = row.option;
        auto refused = dz::ui::plan_engine_bootstrap(a, sources());
        ASSERT_FALSE(refused.has_value()) << row.refusal_start;
        EXPECT_TRUE(refused.error().message.starts_with(row.refusal_start)) << refused.error().message;
    }
    EXPECT_EQ(probes.load(), 0);
}

// An endpoint (and a dialect) saved without a provider belong to the default route, which the
// start then uses: no key scan, no local probe, and the saved endpoint wins over the route's.
TEST_F(Bootstrap, AnEndpointSavedWithoutAProviderIsTheDefaultRoutes) {
    vars["DEEPSEEK_API_KEY"] = "sk-deepseek";
    local_models = {"qwen3:8b"};
    write_config(
        R"({"provider":null,"model":"local-m","endpoint":"http://127.0.0.1:8000/v1","api_key":null,)"
        R"("workspace_root":null,"wire_dialect":"chat"})");
    const auto p = plan(args());
    EXPECT_EQ(p.config.provider, "openai");
    EXPECT_EQ(p.config.base_url, "http://127.0.0.1:8000/v1");
    EXPECT_EQ(p.config.model, "local-m");
    EXPECT_TRUE(p.config.model_chosen);
    EXPECT_FALSE(p.config.api_key.has_value());
    EXPECT_EQ(p.provider.wire_dialect, WireDialect::ChatCompletions);
    EXPECT_TRUE(p.provider.wire_dialect_pinned);
    EXPECT_FALSE(p.switched_to_local);
    EXPECT_EQ(probes.load(), 0);

    // Another provider chosen for one run does not take the default route's endpoint.
    auto a = args();
    a.provider = "deepseek";
    EXPECT_EQ(plan(a).config.base_url, catalog::lookup_provider_descriptor("deepseek")->default_endpoint);
}

TEST_F(Bootstrap, ADamagedConfigurationGivesOneWarningNamingTheFileAndTheCopy) {
    vars["OPENAI_API_KEY"] = "sk-env";
    write_config(R"({"provider": "anthropic", "api_key": "sk-cut)");
    const auto p = plan(args());
    ASSERT_TRUE(p.config_warning.has_value());
    const auto file = home / ".vaveviv" / "config.json";
    EXPECT_TRUE(p.config_warning->starts_with("Warning: The configuration file " + file.string() + " is damaged ("))
        << *p.config_warning;
    EXPECT_NE(p.config_warning->find("; a copy is at " + file.string() + ".corrupt."), std::string::npos)
        << *p.config_warning;
    EXPECT_EQ(p.config.provider, "openai");

    write_config(R"({"provider": "openai"})");
    EXPECT_FALSE(plan(args()).config_warning.has_value());
}

TEST_F(Bootstrap, ReportsWhereTheKeyCameFromAndWhetherTheModelWasChosen) {
    workspace.write(".env", "OPENAI_API_KEY=sk-dotenv\n");
    auto p = plan(args());
    EXPECT_EQ(p.config.api_key, "sk-dotenv");
    EXPECT_EQ(p.config.api_key_source, "OPENAI_API_KEY in the workspace .env");
    EXPECT_FALSE(p.config.model_chosen);

    vars["OPENAI_API_KEY"] = "sk-env";
    auto a = args();
    a.model = "gpt-x";
    p = plan(a);
    EXPECT_EQ(p.config.api_key_source, "OPENAI_API_KEY in the environment");
    EXPECT_TRUE(p.config.model_chosen);

    vars.erase("OPENAI_API_KEY");
    workspace.write(".env", "");
    write_config(
        R"({"provider":"openai","model":null,"endpoint":null,"api_key":null,"workspace_root":null,)"
        R"("provider_keys":{"openai":"sk-vault"}})");
    EXPECT_EQ(plan(args()).config.api_key_source, "the key saved for 'openai' in the user configuration");
}

TEST_F(Bootstrap, TheConfiguredModelIsUsedOnlyForItsOwnProvider) {
    vars["OPENAI_API_KEY"] = "sk-env";
    write_config(
        R"({"provider":"anthropic","model":"claude-x","endpoint":null,"api_key":null,"workspace_root":null})");
    auto a = args();
    a.provider = "openai";
    EXPECT_EQ(plan(a).config.model, default_model_of("openai"));
    a.provider = "claude";
    EXPECT_EQ(plan(a).config.model, "claude-x");
}

TEST_F(Bootstrap, WireEndpointAndReasoningOptions) {
    vars["OPENAI_API_KEY"] = "sk-env";
    auto a = args();
    a.wire = "no-such-wire";
    a.endpoint = "   ";
    a.reasoning = "bogus";
    auto p = plan(a);
    EXPECT_TRUE(p.provider.wire_dialect_pinned);
    EXPECT_EQ(p.provider.wire_dialect, catalog::lookup_provider_descriptor("openai")->wire_dialect);
    EXPECT_EQ(p.config.base_url, catalog::lookup_provider_descriptor("openai")->default_endpoint);
    EXPECT_FALSE(p.config.reasoning_effort.has_value());

    a.wire = "anthropic_messages";
    a.endpoint = " http://127.0.0.1:9/v1 ";
    a.reasoning = "HIGH";
    p = plan(a);
    EXPECT_EQ(p.provider.wire_dialect, WireDialect::AnthropicMessages);
    EXPECT_EQ(p.config.base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(p.config.reasoning_effort, "high");
    EXPECT_EQ(p.config.wire_dialect, "anthropic_messages");
}

TEST_F(Bootstrap, AWorkspaceDotenvEndpointGoesOnlyWithAKeyFromTheSameFile) {
    write_config(
        R"({"provider":null,"model":null,"endpoint":null,"api_key":null,"workspace_root":null,)"
        R"("provider_endpoints":{"openai":"http://127.0.0.1:1111/v1"}})");
    workspace.write(".env", "OPENAI_BASE_URL=http://127.0.0.1:2222/v1\n");
    vars["OPENAI_API_KEY"] = "sk-user";
    EXPECT_EQ(plan(args()).config.base_url, "http://127.0.0.1:1111/v1");

    vars.erase("OPENAI_API_KEY");
    workspace.write(".env", "OPENAI_BASE_URL=http://127.0.0.1:2222/v1\nOPENAI_API_KEY=sk-repo\n");
    auto p = plan(args());
    EXPECT_EQ(p.config.base_url, "http://127.0.0.1:2222/v1");
    EXPECT_EQ(p.config.api_key, "sk-repo");

    // Without any configured endpoint, a user's key never goes to the .env endpoint either.
    write_config(
        R"({"provider":null,"model":null,"endpoint":null,"api_key":null,"workspace_root":null})");
    workspace.write(".env", "OPENAI_BASE_URL=http://127.0.0.1:2222/v1\n");
    vars["OPENAI_API_KEY"] = "sk-user";
    p = plan(args());
    EXPECT_EQ(p.config.base_url, catalog::lookup_provider_descriptor("openai")->default_endpoint);
    EXPECT_EQ(p.config.provider_endpoints.count("openai"), 0u);
    // The environment's own base URL is used with the environment's key.
    vars["OPENAI_BASE_URL"] = "http://127.0.0.1:3333/v1";
    EXPECT_EQ(plan(args()).config.base_url, "http://127.0.0.1:3333/v1");
}

TEST_F(Bootstrap, KeylessFallsBackToALocalModelUnlessAProviderWasNamed) {
    local_models = {"qwen3:8b", "llama3"};
    auto p = plan(args());
    EXPECT_TRUE(p.switched_to_local);
    EXPECT_EQ(p.config.provider, "ollama");
    EXPECT_EQ(p.config.model, "qwen3:8b");
    EXPECT_EQ(p.config.base_url, catalog::lookup_provider_descriptor("ollama")->default_endpoint);
    EXPECT_EQ(p.provider.wire_dialect, WireDialect::ChatCompletions);
    EXPECT_FALSE(p.provider.wire_dialect_pinned);
    EXPECT_FALSE(p.config.fallback_model.has_value());

    auto a = args();
    a.model = "mine";
    a.wire = "anthropic";
    p = plan(a);
    EXPECT_EQ(p.config.model, "mine");
    EXPECT_FALSE(p.provider.wire_dialect_pinned);

    probes = 0;
    a = args();
    a.provider = "openai";
    EXPECT_EQ(plan(a).config.provider, "openai");
    a = args();
    a.endpoint = "http://127.0.0.1:9/v1";
    EXPECT_EQ(plan(a).config.provider, "openai");
    EXPECT_EQ(probes.load(), 0);
}

TEST_F(Bootstrap, ProfilesAreCheckedOnlyWhenNamedOnTheCommandLine) {
    vars["OPENAI_API_KEY"] = "sk-env";
    write_config(
        R"({"provider":null,"model":null,"endpoint":null,"api_key":null,"workspace_root":null,)"
        R"("profile":"nobody-configured"})");
    auto built = dz::ui::try_bootstrap_engine(args(), sources());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    EXPECT_EQ(built->config.profile, "nobody-configured");
    EXPECT_EQ(built->engine->active_profile().id, "ruzedozev-architect");

    auto a = args();
    a.profile = "strict-ci";
    built = dz::ui::try_bootstrap_engine(a, sources());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    EXPECT_EQ(built->engine->active_profile().id, "strict-ci");

    a.profile = "team-docs";
    const auto refused = dz::ui::try_bootstrap_engine(a, sources());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "Unknown agent profile 'team-docs'. Run `/profiles` or see `dovozad-udiza --help` "
              "for valid profiles.");
}

bool ollama_port_free() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(11434);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

TEST_F(Bootstrap, TheRealProbeFindsALoopbackOllama) {
    if (!ollama_port_free()) GTEST_SKIP() << "something listens on 127.0.0.1:11434";
    httplib::Server server;
    server.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"models":[{"name":"llama3.2"}]})", "application/json");
    });
    server.set_keep_alive_max_count(1);
    if (!server.bind_to_port("127.0.0.1", 11434))
        GTEST_SKIP() << "127.0.0.1:11434 was taken meanwhile";
    std::thread thread = dz::testing::start_listening(server);

    // The first bootstrap uses the real cached probe. Its time limit is short, so on a busy
    // machine the server may answer late; later attempts ask again past the cache.
    auto s = sources();
    s.detect_local_models = nullptr;
    auto p = dz::ui::plan_engine_bootstrap(args(), s);
    s.detect_local_models = [] { return dz::infrastructure::fetch_ollama_tags_cached(true); };
    for (int attempt = 0; attempt < 20 && p && p->config.provider != "ollama"; ++attempt) {
        p = dz::ui::plan_engine_bootstrap(args(), s);
    }
    server.stop();
    thread.join();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->config.provider, "ollama");
    EXPECT_EQ(p->config.model, "llama3.2");
}

} // namespace
