// ctest-labels: s10
// The worker's shared record: its start from the engine configuration and the user's file,
// the recent selections, the one writer of run records and the formation history.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"
#include "ui/worker/worker_shared_state.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::AgentConfig;
using dz::ui::RecentSelection;
using dz::ui::VavevivUserConfig;
using nlohmann::json;

// Holds the inputs a test may vary and hands them to `from_engine_config` as callbacks. The
// callbacks read this object through `this`, so a test sets the fields before it calls `from`.
struct Start {
    std::optional<VavevivUserConfig> user_config;
    std::map<std::string, std::string> env;
    bool account = false;
    // Counts the account lookups, so that a test can show that none was made.
    int account_asks = 0;

    WorkerSharedState from(const AgentConfig& config) {
        WorkerSharedState::Sources sources;
        sources.load_user_config = [this] { return user_config; };
        sources.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            // An unset name gives nullopt, while a name set to blanks gives its text, so the two
            // cases can be tested apart.
            return it == env.end() ? std::nullopt : std::optional(it->second);
        };
        sources.has_chatgpt_account = [this] {
            ++account_asks;
            return account;
        };
        // A fixed clock keeps the resulting state independent of when the test runs.
        sources.now_ms = [] { return std::uint64_t{1'700'000'000'123}; };
        return WorkerSharedState::from_engine_config(config, sources);
    }
};

// Builds a configuration with the default endpoint and no `api_key` of its own, so that for
// "openai" the tests decide through `Start` alone whether a key or an account exists.
AgentConfig config_for(std::string provider, std::optional<std::string> effort = std::nullopt) {
    AgentConfig config;
    config.provider = std::move(provider);
    config.model = "m1";
    // The route's endpoint, as the bootstrap fills it: the default one.
    config.base_url = std::string(dz::domain::types::kDefaultOpenAiBaseUrl);
    config.reasoning_effort = std::move(effort);
    return config;
}

// Creation and update times both come from the second argument and are stored as floating-point
// numbers, hence `1234.0` in the compact text.
TEST(WorkerSharedState, InitialRecordHoldsTheDefaultConversation) {
    const auto state = WorkerSharedState::with_initial_model("gpt-x", 1234);
    EXPECT_EQ(state.provider, "openai-codex");
    EXPECT_EQ(state.model, "gpt-x");
    EXPECT_EQ(state.reasoning_effort, "default");
    EXPECT_EQ(state.current_conversation, "default-conv");
    EXPECT_EQ(state.model_revision, 1u);
    ASSERT_EQ(state.conversations.size(), 1u);
    EXPECT_EQ(dz::plumbing::json::to_compact(state.conversations[0]),
              R"({"createdAt":1234.0,"id":"default-conv","title":"Main Session","updatedAt":1234.0})");
}

// The configured name is trimmed and lowercased, so " Anthropic " becomes "anthropic". An empty
// name and "scripted" both end as "openai-codex".
TEST(WorkerSharedState, ProviderFromTheConfiguration) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "openai-codex"}, {"scripted", "openai-codex"}, {" Anthropic ", "anthropic"}, {"openai", "openai"},
    };
    for (const auto& [configured, expected] : cases) {
        Start start;
        start.env["OPENAI_API_KEY"] = "sk-x";
        EXPECT_EQ(start.from(config_for(configured)).provider, expected) << configured;
    }
}

// The switch to "openai-codex" needs both a signed-in account and the absence of a usable key.
// Each block changes one of these conditions, and a key from either the environment or the user's
// file is enough to stay on "openai".
TEST(WorkerSharedState, OpenAiWithoutAnyKeyButASignedInAccountBecomesCodex) {
    Start signed_in;
    signed_in.account = true;
    EXPECT_EQ(signed_in.from(config_for("openai")).provider, "openai-codex");

    Start with_env_key;
    with_env_key.account = true;
    with_env_key.env["OPENAI_API_KEY"] = "sk-live";
    EXPECT_EQ(with_env_key.from(config_for("openai")).provider, "openai");
    // A key in the environment settles the route, so the account is not asked for at all.
    EXPECT_EQ(with_env_key.account_asks, 0);

    Start blank_env_key;
    blank_env_key.account = true;
    // A value of nothing but blanks counts as no key, so the account decides.
    blank_env_key.env["OPENAI_API_KEY"] = "   ";
    EXPECT_EQ(blank_env_key.from(config_for("openai")).provider, "openai-codex");

    Start vault_key;
    vault_key.account = true;
    // The optional must hold a value before `provider_keys` is written through it.
    vault_key.user_config = VavevivUserConfig{};
    vault_key.user_config->provider_keys["openai"] = "sk-file";
    EXPECT_EQ(vault_key.from(config_for("openai")).provider, "openai");

    // Without an account there is nothing to switch to, so "openai" stays even though no key is
    // found.
    Start no_account;
    EXPECT_EQ(no_account.from(config_for("openai")).provider, "openai");
}

// The selection names the route the engine's requests take: a key the engine found outside
// the process environment (the workspace `.env`), or an endpoint of the user's, keeps the
// OpenAI API route even with an account signed in.
TEST(WorkerSharedState, TheSelectionIsTheRouteTheEngineUses) {
    Start dotenv_key;
    dotenv_key.account = true;
    auto with_key = config_for("openai");
    // `env` and `user_config` are empty here, so this field alone keeps the route on "openai".
    with_key.api_key = "sk-from-dotenv";
    EXPECT_EQ(dotenv_key.from(with_key).provider, "openai");

    Start own_endpoint;
    own_endpoint.account = true;
    auto local = config_for("openai");
    // Replaces the default endpoint that `config_for` filled in. No key is set anywhere, so the
    // differing address is what decides.
    local.base_url = "http://127.0.0.1:8000/v1";
    EXPECT_EQ(own_endpoint.from(local).provider, "openai");
}

// The text is trimmed and lowercased before it is matched: " OFF " and "disabled" become "none",
// and "High" becomes "high". "minimal" and "max" fall back to "default" instead of failing.
TEST(WorkerSharedState, ReasoningEffortFromTheConfiguration) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "default"}, {" OFF ", "none"}, {"disabled", "none"}, {"High", "high"},
        {"xhigh", "xhigh"},        {"minimal", "default"}, {"max", "default"},
    };
    for (const auto& [effort, expected] : cases) {
        Start start;
        EXPECT_EQ(start.from(config_for("anthropic", effort)).reasoning_effort, expected) << effort.value_or("-");
    }
}

// The engine's keys include the environment's; the worker's vault holds only the keys the user
// saved, so a status reply never calls an environment key saved.
TEST(WorkerSharedState, TheUserFileGivesTheVaultAndTheRecentList) {
    AgentConfig config = config_for("anthropic");
    // "anthropic" appears here and in the user's file with different values, and "deepseek" only
    // here. The expected vault has "from-file" and no "deepseek", which shows that nothing is
    // merged in from this map.
    config.provider_keys = {{"anthropic", "from-config"}, {"deepseek", "ds"}};
    Start start;
    start.user_config = VavevivUserConfig{};
    start.user_config->provider_keys = {{"anthropic", "from-file"}, {"groq", "gq"}};
    // A saved entry is one string, split at the bars into provider, model and effort.
    start.user_config->recent_models = {"deepseek|deepseek-chat|low"};
    const auto state = start.from(config);
    EXPECT_EQ(state.provider_keys,
              (std::map<std::string, std::string>{{"anthropic", "from-file"}, {"groq", "gq"}}));
    EXPECT_EQ(state.recent_selections, (std::vector<RecentSelection>{{"deepseek", "deepseek-chat", "low"}}));

    // `user_config` stays nullopt, so the vault is empty although the configuration carries two
    // keys.
    Start unreadable;
    EXPECT_TRUE(unreadable.from(config).provider_keys.empty());
}

// Provider and trimmed model identify an entry; the effort does not. The second call therefore
// replaces the first entry and leaves "high" as its effort.
TEST(WorkerSharedState, RecordRecentKeepsOneEntryPerModelNewestFirstAtMostEight) {
    auto state = WorkerSharedState::with_initial_model("m");
    state.record_recent("anthropic", " claude-a ", "");
    state.record_recent("anthropic", "claude-a", " high ");
    ASSERT_EQ(state.recent_selections.size(), 1u);
    EXPECT_EQ(state.recent_selections[0], (RecentSelection{"anthropic", "claude-a", "high"}));

    // Nine new models on top of "claude-a" make ten entries. The cap of eight keeps m8 down to m1
    // and drops m0 and "claude-a", the two oldest.
    for (int i = 0; i < 9; ++i) state.record_recent("deepseek", "m" + std::to_string(i), "low");
    ASSERT_EQ(state.recent_selections.size(), 8u);
    EXPECT_EQ(state.recent_selections.front().model, "m8");
    EXPECT_EQ(state.recent_selections.back().model, "m1");

    // A blank model, the "scripted" provider and an empty provider are each ignored, and the list
    // keeps both its content and its order.
    const auto before = state.recent_selections;
    state.record_recent("anthropic", "   ", "high");
    state.record_recent("scripted", "m", "high");
    state.record_recent("", "m", "high");
    EXPECT_EQ(state.recent_selections, before);
}

TEST(WorkerSharedState, StoreRunReplacesInPlaceTrimsTo64AndSealsEachRecord) {
    auto state = WorkerSharedState::with_initial_model("m");
    // Storing 70 records with a limit of 64 drops the oldest six, run-0 to run-5, so run-6 is at
    // the front.
    for (int i = 0; i < 70; ++i) state.store_run(json{{"id", "run-" + std::to_string(i)}, {"revision", 1}});
    ASSERT_EQ(state.runs.size(), 64u);
    EXPECT_EQ(state.runs.front().at("id"), "run-6");
    // The seal goes together with its dropped record, so the seal map does not outgrow the list.
    EXPECT_FALSE(state.run_seals.contains("run-0"));

    state.store_run(json{{"id", "run-10"}, {"revision", 2}});
    ASSERT_EQ(state.runs.size(), 64u);
    // With run-6 at index 0, run-10 sits at index 4. Storing it again updates it there instead of
    // moving it to the end.
    EXPECT_EQ(state.runs[4].at("revision"), 2);
    // The seal is the SHA-256 of the record's compact JSON with sorted keys, so a change to that
    // text form changes the seals as well.
    EXPECT_EQ(state.run_seals.at("run-10"),
              dz::plumbing::sha256_hex(R"({"id":"run-10","revision":2})"));
    EXPECT_TRUE(state.run_seal_holds("run-10"));

    // Editing the record directly bypasses `store_run`, so the stored seal no longer matches its
    // content.
    state.runs[4]["text"] = "changed behind the writer's back";
    EXPECT_FALSE(state.run_seal_holds("run-10"));
    // A record that was trimmed away has no seal, and the answer is false rather than an error.
    EXPECT_FALSE(state.run_seal_holds("run-0"));
}

// Of the entries 0 to 52 the three oldest are dropped, which leaves 3 to 52 with the newest at the
// back.
TEST(WorkerSharedState, FormationHistoryKeepsTheNewestFifty) {
    auto state = WorkerSharedState::with_initial_model("m");
    for (int i = 0; i < 53; ++i) state.add_swarm_formation(json{{"n", i}});
    ASSERT_EQ(state.swarm_formations.size(), 50u);
    EXPECT_EQ(state.swarm_formations.front().at("n"), 3);
    EXPECT_EQ(state.swarm_formations.back().at("n"), 52);
}

} // namespace
