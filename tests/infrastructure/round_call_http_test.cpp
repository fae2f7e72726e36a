// ctest-labels: s04
// The provider round call against real HTTP providers talking to loopback servers: the
// failures come from actual HTTP exchanges, the pauses are recorded by the injected sleeper.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "support/fakes/fake_agent_profile_source.hpp"
#include "support/fakes/fake_pricing_registry.hpp"
#include "support/fakes/fake_workspace_store.hpp"
#include "support/fakes/in_memory_session_vfs.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::core::AgentEngine;
using dz::core::RoundCallInput;
using dz::core::RoundCallState;
using dz::core::RoundResult;
using dz::domain::types::AgentConfig;
using dz::domain::types::CancellationToken;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressStatus;
using dz::domain::types::ProviderError;
using dz::testing::LoopbackServer;
using std::chrono::milliseconds;
using Json = nlohmann::json;

// The braces decide the JSON shape: nlohmann::json makes an object of a list whose elements are
// all pairs starting with a string, and an array of any other list. The extra pair around the
// choice is what makes "choices" an array with one object.
std::string chat_answer(const std::string& text) {
    return Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

// A provider endpoint on loopback that answers from a script (the last answer repeats) and
// records the model of every request.
class ScriptedEndpoint {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers{};
    };

    // The script needs at least one answer, because the handler subtracts one from its size. The
    // handler keeps a pointer to this object, which cannot go stale through a copy or move since
    // the mutex member rules out both.
    explicit ScriptedEndpoint(std::vector<Answer> script) : script_(std::move(script)) {
        server_.server().Post(R"(/v1/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                // Requests are handled on the server's threads while the test reads models() from
                // its own. The answer is copied out under the lock, so the response is built
                // without holding it.
                std::lock_guard lock(mutex_);
                models_.push_back(Json::parse(req.body).value("model", ""));
                // The request has just been recorded, so the size less one is its own index. With
                // two scripted answers the third request gets min(2, 1) = 1, the last answer
                // again.
                answer = script_[std::min(models_.size() - 1, script_.size() - 1)];
            }
            res.status = answer.status;
            for (const auto& [name, value] : answer.headers) res.set_header(name, value);
            res.set_content(answer.body, answer.status == 200 ? "application/json" : "text/plain");
        });
        // Started after the route is registered, so a request cannot arrive before there is a
        // handler for it.
        server_.start();
    }

    std::string endpoint() const { return server_.url("/v1"); }
    std::vector<std::string> models() const {
        std::lock_guard lock(mutex_);
        return models_;
    }

private:
    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::vector<Answer> script_;
    std::vector<std::string> models_;
};

// The listener captures copies of the two shared pointers and not the log itself, so an event that
// arrives late still finds a live mutex and list.
struct ProgressLog {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<ProgressEvent>> events = std::make_shared<std::vector<ProgressEvent>>();
    dz::domain::types::ProgressListener listener() const {
        return dz::domain::types::make_progress_listener([m = mutex, e = events](ProgressEvent event) {
            std::lock_guard lock(*m);
            e->push_back(std::move(event));
        });
    }
    // Returns copies in order of arrival, so a test can index them by attempt without holding the
    // lock.
    std::vector<ProgressEvent> with_status(ProgressStatus status) const {
        std::lock_guard lock(*mutex);
        std::vector<ProgressEvent> out;
        for (const auto& event : *events) {
            if (event.status == status) out.push_back(event);
        }
        return out;
    }
};

class RoundCallOverHttpTest : public ::testing::Test {
protected:
    dz::testing::TempDir home;
    // Points HOME at the temporary folder, so the user's own files there are not picked up. It has
    // to follow home, whose path it is initialised from.
    dz::testing::ScopedEnv env{"HOME", home.path().string()};
    std::shared_ptr<dz::testing::FakePricingRegistry> pricing = std::make_shared<dz::testing::FakePricingRegistry>();
    // Copied into the credential lookup when engine_for() runs, so a test must fill it before that
    // call; later changes do not reach the engine.
    std::map<std::string, std::string> process_env;
    std::shared_ptr<std::vector<milliseconds>> sleeps = std::make_shared<std::vector<milliseconds>>();
    // When set, its answer becomes the answer of the injected sleeper. When empty, the sleeper
    // returns false and the call goes on as after a full pause.
    std::function<bool(const std::optional<CancellationToken>&)> on_sleep;
    ProgressLog log;
    // The lookup passed to make_default finds no variable at all, so the defaults cannot vary with
    // the environment of the machine running the test.
    AgentConfig config = [] {
        AgentConfig c = AgentConfig::make_default([](const std::string&) { return std::optional<std::string>(); });
        c.api_key = "sk-test-primary";
        return c;
    }();
    std::vector<ChatMessage> messages = {ChatMessage::make(ChatRole::User, "hello")};
    std::vector<Json> tools;

    // The engine receives its own settings here, so tests change config, such as its fallback
    // providers, before calling this. The base URL and the provider are given the same endpoint,
    // so the first requests go to the primary server.
    std::shared_ptr<AgentEngine> engine_for(const ScriptedEndpoint& primary) {
        auto services = dz::infrastructure::make_engine_services(dz::core::CredentialEnvironment(
            [vars = process_env](const std::string& name) -> std::optional<std::string> {
                if (auto it = vars.find(name); it != vars.end()) return it->second;
                return std::nullopt;
            }));
        auto store = std::make_shared<dz::testing::FakeWorkspaceStore>();
        services.open_workspace_store = [store](const std::string&) {
            return dz::core::WorkspaceStoreHandles{store, store};
        };
        services.make_session_vfs = [] { return std::make_unique<dz::testing::InMemorySessionVfs>(); };
        services.profiles = std::make_shared<dz::testing::FakeAgentProfileSource>();
        services.pricing = pricing;
        // Notes the requested delay and returns without waiting, which lets tests compare pauses
        // of many seconds exactly. It captures the fixture for on_sleep, so the engine must not be
        // used after the fixture is gone.
        services.sleep = [sleeps = sleeps, this](milliseconds delay, const std::optional<CancellationToken>& token) {
            sleeps->push_back(delay);
            return on_sleep ? on_sleep(token) : false;
        };
        config.base_url = primary.endpoint();
        auto provider = dz::infrastructure::HttpProvider::make("openai", primary.endpoint(), config.api_key, 5000);
        return AgentEngine::create(home.path().string(), config, provider, std::move(services));
    }

    // The state goes in by reference: the call leaves the retry count, any replaced model and the
    // fallback route in it for the test to inspect.
    RoundResult call(AgentEngine& engine, RoundCallState& state, std::optional<CancellationToken> cancel = {}) {
        RoundCallInput input{config, messages, tools, 0, 32, 0, std::move(cancel), log.listener(), false};
        return engine.request_round_completion(input, state);
    }
};

TEST_F(RoundCallOverHttpTest, AlwaysUnavailableEndpointGetsThreeAttempts) {
    // One scripted answer is enough, since the last one repeats and each attempt therefore sees a
    // 503.
    ScriptedEndpoint primary({{503, "upstream overloaded"}});
    auto engine = engine_for(primary);
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(*engine, state);
    ASSERT_FALSE(result);

    // The endpoint is not the route's own, so the last attempt keeps the model: a server of the
    // user's may not know the catalog's substitute.
    EXPECT_EQ(primary.models(), (std::vector<std::string>{"gpt-4.1", "gpt-4.1", "gpt-4.1"}));
    // Three attempts have two gaps between them, and there is no pause after the last failure. The
    // exact values also show that the delays are reproducible from run to run, although the
    // message speaks of jitter.
    EXPECT_EQ(*sleeps, (std::vector<milliseconds>{milliseconds(410), milliseconds(810)}));
    ASSERT_TRUE(result.error().envelope);
    EXPECT_EQ(result.error().envelope->code, "upstream_transient");
    EXPECT_EQ(state.provider_retries, 2u);

    const auto started = log.with_status(ProgressStatus::Started);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].message, "Requesting completion from gpt-4.1 (attempt 1)");
    const auto failed = log.with_status(ProgressStatus::Failed);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_TRUE(failed[0].message.starts_with("Provider attempt 1 failed: HTTP 503: ")) << failed[0].message;
    EXPECT_EQ(failed[0].detail, "Retrying with jittered backoff.");
}

TEST_F(RoundCallOverHttpTest, RetryAfterHeadersAreClamped) {
    struct Case {
        std::pair<std::string, std::string> header;
        milliseconds expected;
    };
    // The first header asks for 10 ms and is raised to 50 ms. The second counts in seconds, so 120
    // means 120000 ms and is cut to 30000 ms.
    const Case cases[] = {{{"retry-after-ms", "10"}, milliseconds(50)}, {{"retry-after", "120"}, milliseconds(30000)}};
    for (const auto& c : cases) {
        // The list is shared by the whole fixture; without clearing it the second round would also
        // see the pause of the first.
        sleeps->clear();
        ScriptedEndpoint primary({{429, "slow down", {c.header}}, {200, chat_answer("ok")}});
        auto engine = engine_for(primary);
        RoundCallState state{.model = "gpt-4.1"};
        auto result = call(*engine, state);
        ASSERT_TRUE(result) << c.header.first;
        EXPECT_EQ(result->content, "ok");
        EXPECT_EQ(*sleeps, std::vector<milliseconds>{c.expected}) << c.header.first;
    }
}

TEST_F(RoundCallOverHttpTest, SpentBalanceFallsOverToASecondEndpoint) {
    ScriptedEndpoint primary({{402, "payment required"}});
    ScriptedEndpoint second({{200, chat_answer("from the second provider")}});
    // Set before engine_for(), which copies the variables. This is how the fallback provider
    // learns the address of the second server.
    process_env = {{"OLLAMA_BASE_URL", second.endpoint()}};
    config.fallback_providers = {"ollama:local-model"};
    auto engine = engine_for(primary);
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(*engine, state);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->content, "from the second provider");
    // A 402 is not tried again at the same endpoint: the primary sees a single request, and the
    // next one goes to the second server under the fallback's own model name.
    EXPECT_EQ(primary.models().size(), 1u);
    EXPECT_EQ(second.models(), std::vector<std::string>{"local-model"});
    EXPECT_TRUE(state.model_substituted);
    EXPECT_EQ(state.model, "local-model");
    // The route is an optional and is read below, so the test stops here if the fallback left
    // none.
    ASSERT_TRUE(state.fallback_route);
    EXPECT_EQ(state.fallback_route->provider_id, "ollama");
    EXPECT_EQ(state.fallback_route->endpoint, second.endpoint());
    EXPECT_EQ(state.fallback_route->provider->name(), "ollama");
}

TEST_F(RoundCallOverHttpTest, CancelDuringTheBackoffSendsNothingMore) {
    ScriptedEndpoint primary({{503, "busy"}});
    auto engine = engine_for(primary);
    CancellationToken token;
    // Cancels from inside the pause, after the first attempt has failed. The wait on the cancelled
    // token then gives the sleeper's answer, so the engine learns of the cancellation from the
    // sleeper and not from a failed request.
    on_sleep = [](const std::optional<CancellationToken>& t) {
        t->cancel();
        return t->wait_for(milliseconds(15000));
    };
    RoundCallState state{.model = "gpt-4.1"};
    auto result = call(*engine, state, token);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().error.as<ProviderError::Cancelled>());
    // The server would answer a second request with another 503, so a count of one shows that the
    // cancelled call ended without trying again.
    EXPECT_EQ(primary.models().size(), 1u);
    const auto failed = log.with_status(ProgressStatus::Failed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].activity_id, "provider-r0-a1");
}

TEST_F(RoundCallOverHttpTest, HugeErrorBodyReachesTheEventRedactedAndBounded) {
    const std::string secret = "sk-proj-" + std::string(40, 'Q');
    // The key starts at byte 20 and is 48 bytes long, well inside the part that survives
    // shortening. Cutting the text to length would not hide it, so its absence below has to come
    // from redaction.
    std::string body = "bad request for key " + secret + ": ";
    body.resize(5 * 1024 * 1024, 'z');
    ScriptedEndpoint primary({{400, body}});
    auto engine = engine_for(primary);
    RoundCallState state{.model = "gpt-4.1"};
    ASSERT_FALSE(call(*engine, state));
    const auto failed = log.with_status(ProgressStatus::Failed);
    ASSERT_EQ(failed.size(), 1u);
    const std::string prefix = "Provider attempt 1 failed: ";
    ASSERT_TRUE(failed[0].message.starts_with(prefix));
    // The limit applies to the provider's error text without the engine's own prefix, so the
    // prefix is taken off before measuring. The truncation mark counts towards the 4096 bytes.
    const std::string shown = failed[0].message.substr(prefix.size());
    EXPECT_LE(shown.size(), 4096u);
    EXPECT_EQ(shown.find(secret), std::string::npos);
    EXPECT_TRUE(shown.ends_with("...[truncated]"));
}

} // namespace
