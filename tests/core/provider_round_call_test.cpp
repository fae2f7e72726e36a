// ctest-labels: s04
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_loop_internal.hpp"
#include "core/engine_support.hpp"

namespace {

using dz::core::engine_loop::TurnAccess;

using dz::core::AgentEngine;
using dz::core::RoundCallInput;
using dz::core::RoundCallState;
using dz::core::RoundResult;
using dz::domain::ErrorClass;
using dz::domain::types::AgentConfig;
using dz::domain::types::CancellationToken;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressPhase;
using dz::domain::types::ProgressStatus;
using dz::domain::types::ProviderError;
using dz::testing::EngineHarness;
using dz::testing::FakeLlmProvider;
using std::chrono::milliseconds;

constexpr const char* kWaitLine =
    "Waiting up to 120 s for each answer from gpt-4.1; stop the turn (Ctrl-C) to end the wait.";

// Collects the events of a turn.
struct RoundEventLog {
    std::shared_ptr<std::vector<ProgressEvent>> events = std::make_shared<std::vector<ProgressEvent>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    dz::domain::types::ProgressListener listener() const {
        return dz::domain::types::make_progress_listener([events = events, mutex = mutex](ProgressEvent event) {
            std::lock_guard lock(*mutex);
            events->push_back(std::move(event));
        });
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(*mutex);
        std::vector<std::string> out;
        for (const auto& event : *events) out.push_back(event.message);
        return out;
    }
    std::vector<ProgressEvent> failed() const {
        std::lock_guard lock(*mutex);
        std::vector<ProgressEvent> out;
        for (const auto& event : *events) {
            if (event.status == ProgressStatus::Failed) out.push_back(event);
        }
        return out;
    }
};

class RoundCallTest : public ::testing::Test {
protected:
    AgentConfig config = [] {
        AgentConfig c = EngineHarness::config();
        c.api_key = "sk-primary";
        return c;
    }();
    std::vector<ChatMessage> messages = {ChatMessage::make(ChatRole::System, "sys"),
                                         ChatMessage::make(ChatRole::User, "hello")};
    std::vector<nlohmann::json> tools = {nlohmann::json{{"type", "function"}}};
    std::unique_ptr<EngineHarness> harness = std::make_unique<EngineHarness>();
    RoundEventLog log;
    std::shared_ptr<FakeLlmProvider> primary;
    std::shared_ptr<AgentEngine> engine;

    // A fresh harness and event log for the next case of a table.
    void reset() {
        engine.reset();
        harness = std::make_unique<EngineHarness>();
        log = RoundEventLog{};
    }

    void start(std::vector<FakeLlmProvider::Result> script, std::string provider_name = "openai") {
        primary = std::make_shared<FakeLlmProvider>(std::move(provider_name), std::move(script));
        engine = harness->engine(config, primary);
    }

    RoundResult call(RoundCallState& state, std::optional<CancellationToken> cancel = std::nullopt,
                     bool tools_ran = false, std::uint64_t round = 0) {
        RoundCallInput input{config, messages, tools, round, 32, 1'699'999'999'000, std::move(cancel),
                             log.listener(), tools_ran};
        return engine->request_round_completion(input, state);
    }
};

TEST_F(RoundCallTest, BackoffPausesFollowTheFixedJitter) {
    EXPECT_EQ(dz::core::backoff_delay_ms(1, false), 410u);
    EXPECT_EQ(dz::core::backoff_delay_ms(2, false), 810u);
    EXPECT_EQ(dz::core::backoff_delay_ms(1, true), 984u);
    EXPECT_EQ(dz::core::backoff_delay_ms(2, true), 1944u);
    EXPECT_LE(dz::core::backoff_delay_ms(9, true), 15000u);
}

TEST_F(RoundCallTest, AnsweringProviderIsCalledOnceWithTheRequestFields) {
    config.reasoning_effort = "high";
    config.max_output_tokens = 777;
    config.temperature = 0.25F;
    start({FakeLlmProvider::answer("hi")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->content, "hi");
    ASSERT_EQ(primary->calls(), 1u);
    const auto request = primary->requests()[0];
    EXPECT_EQ(request.model, "gpt-4.1");
    EXPECT_EQ(request.messages, messages);
    EXPECT_EQ(request.tools, tools);
    EXPECT_EQ(request.reasoning_effort, "high");
    EXPECT_EQ(request.prompt_cache_key, engine->session_cache_key());
    EXPECT_EQ(request.max_output_tokens, 777u);
    EXPECT_FLOAT_EQ(request.temperature, 0.25F);
    EXPECT_TRUE(primary->listened()[0]);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{kWaitLine, "Requesting completion from gpt-4.1 (attempt 1)",
                                        "Received model response"}));
    EXPECT_EQ(state.provider_retries, 0u);
}

TEST_F(RoundCallTest, ProgressEventsCarryIdsSequenceAndMetadata) {
    start({FakeLlmProvider::answer("hi")});
    RoundCallState state{.model = "m"};
    ASSERT_TRUE(call(state, std::nullopt, false, 3));
    const auto events = *log.events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].activity_id, "provider-r3-a1");
    EXPECT_EQ(events[0].phase, ProgressPhase::Connecting);
    EXPECT_EQ(events[0].status, ProgressStatus::Started);
    EXPECT_EQ(events[0].sequence, 1u);
    EXPECT_EQ(events[0].elapsed_ms, 1000u);
    EXPECT_EQ(events[0].timestamp, 1'700'000'000'000u);
    ASSERT_TRUE(events[0].metadata);
    EXPECT_EQ(events[0].metadata->completed_steps, 3u);
    EXPECT_EQ(events[0].metadata->total_steps, 32u);
    EXPECT_EQ(events[0].metadata->source, "provider");
    EXPECT_EQ(events[0].metadata->scope, "turn");
    EXPECT_EQ(events[0].metadata->attempt, 1u);
    EXPECT_EQ(events[1].activity_id, "provider-r3-a1");
    EXPECT_EQ(events[1].phase, ProgressPhase::Thinking);
    EXPECT_EQ(events[1].status, ProgressStatus::Completed)
        << "the answer came: nothing of it is left to stop";
    EXPECT_EQ(events[1].sequence, 2u);
    EXPECT_FALSE(events[1].metadata);
    EXPECT_EQ(TurnAccess::progress_sequence(*engine), 2u);
}

TEST_F(RoundCallTest, AlwaysUnavailableMakesThreeAttemptsWithTheCatalogSubstituteLast) {
    start({FakeLlmProvider::http_error(503, "upstream overloaded")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_FALSE(result);

    ASSERT_EQ(primary->calls(), 3u);
    EXPECT_EQ(harness->sleeps(), (std::vector<milliseconds>{milliseconds(410), milliseconds(810)}));
    const auto catalog_now = harness->pricing->snapshot_catalog();
    const std::string substitute =
        dz::domain::resolve_compatible_fallback_model_with_catalog("openai", "gpt-4.1", config.fallback_model,
                                                                   *catalog_now)
            .value_or("gpt-4.1");
    const auto requests = primary->requests();
    EXPECT_EQ(requests[0].model, "gpt-4.1");
    EXPECT_EQ(requests[1].model, "gpt-4.1");
    EXPECT_EQ(requests[2].model, substitute);
    ASSERT_TRUE(result.error().envelope);
    EXPECT_EQ(result.error().envelope->code, "upstream_transient");
    EXPECT_EQ(state.provider_retries, 2u);

    const auto messages_seen = log.messages();
    EXPECT_EQ(messages_seen[0], kWaitLine);
    EXPECT_EQ(messages_seen[1], "Requesting completion from gpt-4.1 (attempt 1)");
    EXPECT_EQ(messages_seen[2], "Provider attempt 1 failed: HTTP 503: upstream overloaded");
    const auto failed = log.failed();
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].detail, "Retrying with jittered backoff.");
    EXPECT_EQ(failed[0].activity_id, "provider-r0-a1");
    EXPECT_EQ(failed[2].activity_id, "provider-r0-a3");
    EXPECT_EQ(failed[2].metadata->attempt, 3u);
}

TEST_F(RoundCallTest, RetryAfterHintIsClampedToFiftyMsAndThirtySeconds) {
    struct Case {
        std::uint64_t hint_ms;
        milliseconds expected;
    };
    for (const auto& c : {Case{10, milliseconds(50)}, Case{120000, milliseconds(30000)}, Case{700, milliseconds(700)}}) {
        reset();
        start({FakeLlmProvider::http_error(429, "slow down", c.hint_ms), FakeLlmProvider::answer("ok")});
        RoundCallState state{.model = "gpt-4.1"};
        ASSERT_TRUE(call(state)) << c.hint_ms;
        EXPECT_EQ(harness->sleeps(), std::vector<milliseconds>{c.expected}) << c.hint_ms;
        EXPECT_EQ(state.provider_retries, 1u);
    }
}

TEST_F(RoundCallTest, RateLimitWithoutHintUsesTheLongerBase) {
    start({FakeLlmProvider::http_error(429, "slow down"), FakeLlmProvider::http_error(429, "slow down"),
           FakeLlmProvider::answer("ok")});
    RoundCallState state{.model = "gpt-4.1"};
    ASSERT_TRUE(call(state));
    EXPECT_EQ(harness->sleeps(), (std::vector<milliseconds>{milliseconds(984), milliseconds(1944)}));
}

TEST_F(RoundCallTest, SpentBalanceIsNotRetriedButWalksTheFallbackChain) {
    const char* bodies[] = {"payment required", "{\"error\":{\"code\":\"insufficient_quota\"}}"};
    const std::uint16_t statuses[] = {402, 429};
    for (int i = 0; i < 2; ++i) {
        reset();
        harness->process_env = {{"ANTHROPIC_API_KEY", "sk-ant-env"}};
        config.fallback_providers = {"anthropic"};
        start({FakeLlmProvider::http_error(statuses[i], bodies[i])});
        RoundCallState state{.model = "gpt-4.1"};
        auto result = call(state);
        ASSERT_TRUE(result) << bodies[i];
        EXPECT_EQ(result->content, "from anthropic");
        EXPECT_EQ(primary->calls(), 1u);
        EXPECT_TRUE(harness->sleeps().empty());
        EXPECT_TRUE(state.model_substituted);
        EXPECT_EQ(state.model, "claude-sonnet-5.5");
        ASSERT_TRUE(state.fallback_route);
        EXPECT_EQ(state.fallback_route->provider_id, "anthropic");
        EXPECT_EQ(state.fallback_route->endpoint, harness->built()[0].endpoint);
        EXPECT_EQ(state.provider_retries, 1u);
        ASSERT_EQ(harness->built().size(), 1u);
        EXPECT_EQ(harness->built()[0].api_key, "sk-ant-env");
        EXPECT_EQ(harness->built()[0].wire_dialect, dz::domain::types::WireDialect::AnthropicMessages);
        EXPECT_EQ(harness->built()[0].request_timeout_ms, config.request_timeout_ms);
    }
}

TEST_F(RoundCallTest, LaterRoundsGoStraightToTheFallbackRoute) {
    harness->process_env = {{"ANTHROPIC_API_KEY", "sk-ant-env"}};
    auto route = std::make_shared<FakeLlmProvider>(
        "anthropic", std::vector{FakeLlmProvider::answer("first"), FakeLlmProvider::answer("second")});
    harness->route_providers["anthropic"] = route;
    config.fallback_providers = {"anthropic"};
    start({FakeLlmProvider::http_error(402, "payment required")});
    RoundCallState state{.model = "gpt-4.1"};
    ASSERT_TRUE(call(state));
    auto second = call(state, std::nullopt, false, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->content, "second");
    EXPECT_EQ(primary->calls(), 1u);
    EXPECT_EQ(route->calls(), 2u);
    EXPECT_EQ(route->requests()[1].model, "claude-sonnet-5.5");
    EXPECT_EQ(route->listened(), (std::vector<bool>{false, true}));  // the chain walk has no listener
    EXPECT_EQ(harness->built().size(), 1u);
}

TEST_F(RoundCallTest, ContextWindowErrorIsNeitherRetriedNorSentToAFallback) {
    config.fallback_providers = {"ollama"};
    start({FakeLlmProvider::http_error(400, "This exceeds the Maximum Context length")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().envelope->code, "context_window_exceeded");
    EXPECT_EQ(primary->calls(), 1u);
    EXPECT_TRUE(harness->built().empty());
    EXPECT_EQ(state.provider_retries, 0u);
}

TEST_F(RoundCallTest, ConflictStatusesAreNeitherRetriedNorSentToAFallback) {
    for (const std::uint16_t status : std::array<std::uint16_t, 2>{409, 425}) {
        reset();
        config.fallback_providers = {"ollama"};
        start({FakeLlmProvider::http_error(status, "conflict")});
        RoundCallState state{.model = "gpt-4.1"};
        ASSERT_FALSE(call(state));
        EXPECT_EQ(primary->calls(), 1u) << status;
        EXPECT_TRUE(harness->built().empty()) << status;
    }
}

TEST_F(RoundCallTest, RejectedSubstituteRestoresTheStartingModelAndKeepsTheEarlierFailure) {
    config.fallback_model = "gpt-4.1-mini";
    start({FakeLlmProvider::http_error(503, "first"), FakeLlmProvider::http_error(503, "second"),
           FakeLlmProvider::http_error(400, "{\"error\":{\"code\":\"model_not_found\"}}")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_FALSE(result);
    EXPECT_EQ(primary->requests()[2].model, "gpt-4.1-mini");
    EXPECT_EQ(state.model, "gpt-4.1");
    EXPECT_FALSE(state.model_substituted);
    const auto* http = result.error().error.as<ProviderError::Http>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->message, "second");
    EXPECT_EQ(result.error().envelope->code, "upstream_transient");
    // The failure kept from attempt 2 no longer promises a retry.
    EXPECT_EQ(result.error().envelope->remedy, "Gave up after 3 attempts.");
}

TEST_F(RoundCallTest, LastAttemptSaysItGaveUp) {
    struct Case {
        FakeLlmProvider::Result failure;
        bool scripted_after_tools;
        std::string last_hint;
    };
    const std::vector<Case> cases = {
        {FakeLlmProvider::http_error(503, "busy"), false, "Gave up after 3 attempts."},
        {FakeLlmProvider::http_error(429, "slow down"), false, "Gave up after 3 attempts."},
        {std::unexpected(ProviderError{ProviderError::Timeout{}}), false, "Gave up after 3 attempts."},
        {std::unexpected(ProviderError{ProviderError::Transport{"Provider stream ended"}}), false,
         "Verify network connectivity or local Ollama server. Gave up after 3 attempts."},
        {FakeLlmProvider::http_error(503, "busy"), true, "Gave up after 1 attempt."},
    };
    for (const auto& c : cases) {
        reset();
        start({c.failure}, c.scripted_after_tools ? "scripted" : "openai");
        RoundCallState state{.model = "gpt-4.1"};
        auto result = call(state, std::nullopt, c.scripted_after_tools);
        ASSERT_FALSE(result);
        const auto failed = log.failed();
        ASSERT_FALSE(failed.empty());
        for (std::size_t i = 0; i + 1 < failed.size(); ++i) {
            EXPECT_EQ(failed[i].detail->find("Gave up"), std::string::npos) << c.last_hint;
        }
        EXPECT_EQ(failed.back().detail, c.last_hint);
        ASSERT_TRUE(result.error().envelope);
        EXPECT_EQ(result.error().envelope->remedy, c.last_hint);
    }
}

TEST_F(RoundCallTest, SubstituteModelIsAnnouncedBeforeTheLastAttempt) {
    config.fallback_model = "gpt-4.1-mini";
    start({FakeLlmProvider::http_error(503, "busy")});
    RoundCallState state{.model = "gpt-4.1"};
    ASSERT_FALSE(call(state));
    ASSERT_EQ(primary->requests()[2].model, "gpt-4.1-mini");

    const auto seen = log.messages();
    const auto line = std::find(seen.begin(), seen.end(), "Trying substitute model gpt-4.1-mini for the last attempt");
    ASSERT_NE(line, seen.end());
    ASSERT_NE(line + 1, seen.end());
    EXPECT_EQ(*(line + 1), "Requesting completion from gpt-4.1-mini (attempt 3)");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& m) { return m.starts_with("Trying"); }),
              1);
}

// A model or an endpoint the user chose is kept through every attempt: a server of the
// user's may not know the catalog's substitute, and nobody asked for it.
TEST_F(RoundCallTest, AModelOrEndpointTheUserChoseIsKeptThroughEveryAttempt) {
    struct Case {
        const char* name;
        bool model_chosen;
        std::string endpoint;
    };
    const Case cases[] = {
        {"chosen model", true, std::string(dz::domain::types::kDefaultOpenAiBaseUrl)},
        {"own endpoint", false, "http://127.0.0.1:8000/v1"},
    };
    for (const auto& c : cases) {
        reset();
        config.fallback_model = "gpt-4.1-mini";
        config.model_chosen = c.model_chosen;
        config.base_url = c.endpoint;
        start({FakeLlmProvider::http_error(503, "busy")});
        RoundCallState state{.model = "my-model"};
        ASSERT_FALSE(call(state)) << c.name;
        ASSERT_EQ(primary->calls(), 3u) << c.name;
        for (const auto& request : primary->requests()) EXPECT_EQ(request.model, "my-model") << c.name;
        EXPECT_FALSE(state.model_substituted) << c.name;
        const auto seen = log.messages();
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& m) { return m.starts_with("Trying"); }),
                  0)
            << c.name;
    }
}

// The first request of a turn says how long the engine waits for an answer and how to stop
// it; later rounds and attempts do not repeat it.
TEST_F(RoundCallTest, TheFirstRequestOfATurnSaysHowLongItWaits) {
    config.request_timeout_ms = 90'500;
    start({FakeLlmProvider::http_error(503, "busy")});
    RoundCallState state{.model = "gpt-4.1"};
    ASSERT_FALSE(call(state));
    auto seen = log.messages();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& m) { return m.starts_with("Waiting"); }), 1);
    EXPECT_EQ(seen.front(), "Waiting up to 91 s for each answer from gpt-4.1; stop the turn (Ctrl-C) to end the wait.");

    reset();
    start({FakeLlmProvider::answer("hi")});
    RoundCallState later{.model = "gpt-4.1"};
    ASSERT_TRUE(call(later, std::nullopt, false, 1));
    seen = log.messages();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& m) { return m.starts_with("Waiting"); }), 0);
}

TEST_F(RoundCallTest, ScriptedProviderTriesTwiceOrOnceAfterToolsAndNeverFallsBack) {
    struct Case {
        bool tools_ran;
        std::size_t calls;
        std::vector<milliseconds> sleeps;
    };
    for (const auto& c : {Case{false, 2, {milliseconds(1)}}, Case{true, 1, {}}}) {
        reset();
        config.fallback_providers = {"ollama"};
        start({FakeLlmProvider::http_error(503, "busy")}, "Scripted");
        RoundCallState state{.model = "script-model"};
        ASSERT_FALSE(call(state, std::nullopt, c.tools_ran));
        EXPECT_EQ(primary->calls(), c.calls);
        EXPECT_EQ(harness->sleeps(), c.sleeps);
        EXPECT_TRUE(harness->built().empty());
    }
}

TEST_F(RoundCallTest, ConfiguredScriptedProviderCountsAsScriptedWhateverItsName) {
    config.provider = "SCRIPTED";
    start({FakeLlmProvider::http_error(503, "busy")}, "anything");
    RoundCallState state{.model = "m"};
    ASSERT_FALSE(call(state));
    EXPECT_EQ(primary->calls(), 2u);
}

TEST_F(RoundCallTest, NoFallbackOnceToolsRan) {
    harness->process_env = {{"ANTHROPIC_API_KEY", "sk-ant-env"}};
    config.fallback_providers = {"anthropic"};
    start({FakeLlmProvider::http_error(402, "payment required")});
    RoundCallState state{.model = "gpt-4.1"};
    ASSERT_FALSE(call(state, std::nullopt, true));
    EXPECT_TRUE(harness->built().empty());
}

TEST_F(RoundCallTest, ProviderColonModelEntriesUseThatModel) {
    harness->process_env = {{"OPENROUTER_API_KEY", "sk-or"}};
    config.fallback_providers = {" openrouter : vendor/model-x "};
    start({FakeLlmProvider::http_error(401, "bad key")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_TRUE(result);
    EXPECT_EQ(state.model, "vendor/model-x");
    ASSERT_EQ(harness->built().size(), 1u);
    EXPECT_EQ(harness->built()[0].provider_id, "openrouter");
}

TEST_F(RoundCallTest, EntryThatNeedsAKeyWithoutOneIsSkippedWithoutACall) {
    config.fallback_providers = {"anthropic", "ollama"};
    start({FakeLlmProvider::http_error(403, "forbidden")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->content, "from ollama");
    ASSERT_EQ(harness->built().size(), 1u);
    EXPECT_EQ(harness->built()[0].provider_id, "ollama");
    EXPECT_EQ(state.provider_retries, 1u);
}

TEST_F(RoundCallTest, SessionKeyFollowsOnlyARouteOfTheSameSlot) {
    config.fallback_providers = {"openai-codex", "ollama"};
    auto codex = std::make_shared<FakeLlmProvider>("openai-codex",
                                                   std::vector{FakeLlmProvider::http_error(500, "down")});
    harness->route_providers["openai-codex"] = codex;
    start({FakeLlmProvider::http_error(401, "bad key")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_TRUE(result);
    const auto built = harness->built();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].api_key, "sk-primary");
    EXPECT_EQ(built[1].api_key, std::nullopt);
    EXPECT_EQ(state.provider_retries, 2u);
    // The failure of a route is only a reason to move on; the answer came from the next one.
    EXPECT_EQ(result->content, "from ollama");
}

TEST_F(RoundCallTest, FallbackFailuresNeverReplaceTheRecordedOne) {
    config.fallback_providers = {"ollama"};
    harness->route_providers["ollama"] =
        std::make_shared<FakeLlmProvider>("ollama", std::vector{FakeLlmProvider::http_error(500, "local down")});
    start({FakeLlmProvider::http_error(401, "bad key")});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().envelope->code, "llm_auth_rejected_unsent");
    EXPECT_FALSE(state.fallback_route);
    EXPECT_EQ(state.model, "gpt-4.1");
}

TEST_F(RoundCallTest, CancelDuringTheFirstBackoffStopsAtOnce) {
    CancellationToken token;
    harness->on_sleep = [](milliseconds, const std::optional<CancellationToken>& t) {
        t->cancel();
        return t->wait_for(milliseconds(15000));
    };
    start({FakeLlmProvider::http_error(503, "busy")});
    RoundCallState state{.model = "gpt-4.1"};
    const auto began = std::chrono::steady_clock::now();
    auto result = call(state, token);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().error.as<ProviderError::Cancelled>());
    EXPECT_FALSE(result.error().envelope);
    EXPECT_EQ(primary->calls(), 1u);
    const auto failed = log.failed();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].activity_id, "provider-r0-a1");
    (void)began;
}

TEST_F(RoundCallTest, CancelDuringACallReportsNoFailedAttempt) {
    CancellationToken token;
    config.fallback_providers = {"ollama"};
    start({FakeLlmProvider::http_error(503, "busy")});
    primary->set_hook([token](std::size_t) { token.cancel(); });
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state, token);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().error.as<ProviderError::Cancelled>());
    EXPECT_TRUE(log.failed().empty());
    EXPECT_TRUE(harness->built().empty());
}

TEST_F(RoundCallTest, HugeErrorBodiesReachTheEventRedactedAndBounded) {
    const std::string secret = "sk-proj-" + std::string(40, 'A');
    std::string body = "error: key " + secret + " was rejected; ";
    body.resize(5 * 1024 * 1024, 'x');
    start({FakeLlmProvider::http_error(400, body)});
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(state);
    ASSERT_FALSE(result);
    const auto failed = log.failed();
    ASSERT_EQ(failed.size(), 1u);
    const std::string prefix = "Provider attempt 1 failed: ";
    ASSERT_TRUE(failed[0].message.starts_with(prefix));
    const std::string shown = failed[0].message.substr(prefix.size());
    EXPECT_LE(shown.size(), 4096u);
    EXPECT_TRUE(shown.ends_with("...[truncated]"));
    EXPECT_EQ(shown.find(secret), std::string::npos);
    EXPECT_NE(shown.find("[REDACTED"), std::string::npos);
    // The classification still saw the whole body.
    EXPECT_EQ(result.error().error.as<ProviderError::Http>()->message.size(), body.size());
}

TEST_F(RoundCallTest, TimeoutsAndTransportErrorsAreRetriedWithTheirOwnHints) {
    const ProviderError errors[] = {ProviderError{ProviderError::Timeout{}},
                                    ProviderError{ProviderError::Transport{"connection refused"}}};
    const char* hints[] = {"Retrying with bounded backoff.", "Verify network connectivity or local Ollama server."};
    for (int i = 0; i < 2; ++i) {
        reset();
        start({std::unexpected(errors[i])});
        RoundCallState state{.model = "gpt-4.1"};
        auto result = call(state);
        ASSERT_FALSE(result);
        EXPECT_EQ(primary->calls(), 3u);
        EXPECT_EQ(log.failed()[0].detail, hints[i]);
        EXPECT_EQ(result.error().envelope->message, errors[i].text());
    }
}

} // namespace
