// ctest-labels: s02 s03
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/providers/probe_cache.hpp"
#include "support/fakes/fake_engine_provider_access.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

using namespace std::chrono_literals;
using dz::infrastructure::DiscoveryContext;
using dz::infrastructure::ModelList;
using dz::infrastructure::ProbeCacheHub;
using dz::testing::FakeEngineProviderAccess;
using dz::testing::LoopbackServer;
using dz::testing::wait_until;

namespace {

// Base instant for the file: expiry is tested by passing or setting this value plus an offset, so
// no test has to sleep for a lifetime to run out.
constexpr std::uint64_t kProbedAt = 1'800'000'000'000;

// Cache tests run against a settable clock. insert and get take the time as an argument, while
// get_or_probe reads it through the lambda given to the hub, so only the get_or_probe tests need
// to move now.
class ProbeCacheHubTest : public ::testing::Test {
protected:
    // Declared before hub because the hub's clock lambda reads it; reverse destruction then
    // removes the hub first. It is atomic because get_or_probe also runs on std::async threads.
    std::atomic<std::uint64_t> now{kProbedAt};
    ProbeCacheHub hub{[this] { return now.load(); }};
};

// ---------------------------------------------------------------- entries

TEST_F(ProbeCacheHubTest, EntryIsFreshUntilItsExpiryAndRemovedThen) {
    hub.insert("k", {"a", "b"}, 15'000, kProbedAt);
    // The lifetime is half-open: an entry stored at T for 15'000 is still served at T + 14'999 and
    // is gone at exactly T + 15'000.
    EXPECT_EQ(hub.get("k", kProbedAt + 14'999), (ModelList{"a", "b"}));
    EXPECT_EQ(hub.size(), 1u);
    // The failed lookup itself drops the expired entry, which is why size goes from 1 to 0 with no
    // insert in between.
    EXPECT_EQ(hub.get("k", kProbedAt + 15'000), std::nullopt);
    EXPECT_EQ(hub.size(), 0u);
    EXPECT_EQ(hub.get("unknown", kProbedAt), std::nullopt);
}

TEST_F(ProbeCacheHubTest, ZeroLifetimeStoresNothingAndLongOnesSaturate) {
    hub.insert("zero", {"a"}, 0, kProbedAt);
    EXPECT_EQ(hub.size(), 0u);
    // A plain 64-bit sum would wrap: kProbedAt + UINT64_MAX comes out as kProbedAt - 1, already in
    // the past. The expiry has to stop at UINT64_MAX instead, so the entry is still readable one
    // tick before that.
    hub.insert("forever", {"a"}, UINT64_MAX, kProbedAt);
    EXPECT_EQ(hub.get("forever", UINT64_MAX - 1), (ModelList{"a"}));
}

TEST_F(ProbeCacheHubTest, InsertAtCapacityEvictsOneLiveEntry) {
    for (int i = 0; i < 64; ++i) hub.insert("k" + std::to_string(i), {"m"}, 15'000, kProbedAt);
    EXPECT_EQ(hub.size(), 64u);
    // The hub holds 64 entries. None has expired at this point, so a live one has to make room and
    // the size stays at 64.
    hub.insert("k64", {"m"}, 15'000, kProbedAt);
    EXPECT_EQ(hub.size(), 64u);
    EXPECT_EQ(hub.get("k64", kProbedAt), (ModelList{"m"}));
    int survivors = 0;
    // Which entry is dropped is left open; the test only requires that exactly one of the 64 older
    // keys is missing. The lookups use the insertion time, so none of them removes an entry by
    // expiry.
    for (int i = 0; i < 64; ++i) survivors += hub.get("k" + std::to_string(i), kProbedAt).has_value() ? 1 : 0;
    EXPECT_EQ(survivors, 63);
}

TEST_F(ProbeCacheHubTest, InsertAtCapacityPurgesExpiredEntriesFirst) {
    for (int i = 0; i < 60; ++i) hub.insert("old" + std::to_string(i), {"m"}, 1'000, kProbedAt);
    for (int i = 0; i < 4; ++i) hub.insert("new" + std::to_string(i), {"m"}, 60'000, kProbedAt);
    // The hub is full with 60 + 4 entries, and at kProbedAt + 1'000 the 60 short ones have just
    // expired. Purging them leaves 4, and the new entry makes 5. Evicting a single entry instead
    // would leave 64 and could cost a live one.
    hub.insert("late", {"m"}, 60'000, kProbedAt + 1'000);
    EXPECT_EQ(hub.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(hub.get("new" + std::to_string(i), kProbedAt + 1'000));
}

// ---------------------------------------------------------------- single flight

TEST_F(ProbeCacheHubTest, FreshEntryAnswersWithoutAProbe) {
    int probes = 0;
    auto probe = [&] {
        ++probes;
        return ModelList{"live"};
    };
    // The two numbers are the lifetime of a non-empty answer and that of an empty one; the flag
    // asks for a refresh. This first call finds nothing, runs the probe and stores its answer
    // until kProbedAt + 15'000.
    EXPECT_EQ(hub.get_or_probe("k", 15'000, 10'000, false, probe), (ModelList{"live"}));
    now = kProbedAt + 14'999;
    EXPECT_EQ(hub.get_or_probe("k", 15'000, 10'000, false, probe), (ModelList{"live"}));
    EXPECT_EQ(probes, 1);
    now = kProbedAt + 15'000;
    (void)hub.get_or_probe("k", 15'000, 10'000, false, probe);
    EXPECT_EQ(probes, 2);
}

// An empty list is a cacheable answer, distinct from having no entry, but it expires by the second
// lifetime: served at + 9'999, probed again at + 10'000, although a non-empty answer would have
// lasted to + 15'000.
TEST_F(ProbeCacheHubTest, EmptyAnswerIsKeptForTheEmptyLifetime) {
    int probes = 0;
    auto probe = [&] {
        ++probes;
        return ModelList{};
    };
    (void)hub.get_or_probe("k", 15'000, 10'000, false, probe);
    now = kProbedAt + 9'999;
    (void)hub.get_or_probe("k", 15'000, 10'000, false, probe);
    EXPECT_EQ(probes, 1);
    now = kProbedAt + 10'000;
    (void)hub.get_or_probe("k", 15'000, 10'000, false, probe);
    EXPECT_EQ(probes, 2);
}

TEST_F(ProbeCacheHubTest, RefreshProbesPastAFreshEntryAndReplacesIt) {
    hub.insert("k", {"old"}, 15'000, kProbedAt);
    // The old entry is still fresh here, so only the refresh flag can make the probe run. Its
    // answer overwrites the entry, and later plain lookups see the new list.
    auto answer = hub.get_or_probe("k", 15'000, 10'000, true, [] { return ModelList{"new"}; });
    EXPECT_EQ(answer, (ModelList{"new"}));
    EXPECT_EQ(hub.get("k", kProbedAt + 1), (ModelList{"new"}));
}

TEST_F(ProbeCacheHubTest, ConcurrentCallersShareOneProbe) {
    std::atomic<int> probes{0};
    std::promise<void> release;
    // A shared future lets the probe body wait on the same signal more than once, so a wrongly
    // started second probe would show up in the counter rather than fail on the future.
    auto released = release.get_future().share();
    auto probe = [&] {
        ++probes;
        released.wait();
        return ModelList{"shared"};
    };
    auto leader = std::async(std::launch::async, [&] { return hub.get_or_probe("k", 15'000, 10'000, false, probe); });
    // Once the probe is running, the first caller is known to lead the flight, so the next caller
    // can only be a waiter.
    ASSERT_TRUE(wait_until([&] { return probes.load() == 1; }));
    auto waiter = std::async(std::launch::async, [&] { return hub.get_or_probe("k", 15'000, 10'000, false, probe); });
    // The release must come after the second caller is registered as waiting. Released earlier,
    // that caller could arrive late and be answered from the cache, and the test would pass
    // without any sharing.
    ASSERT_TRUE(wait_until([&] { return hub.waiter_count("k") == 1; }));
    release.set_value();
    EXPECT_EQ(leader.get(), (ModelList{"shared"}));
    EXPECT_EQ(waiter.get(), (ModelList{"shared"}));
    EXPECT_EQ(probes.load(), 1);
    EXPECT_EQ(hub.waiter_count("k"), 0u);
}

// A probe that throws ends the flight without an answer. The exception reaches only the caller
// that led; the waiter wakes and runs the probe it passed itself, so one caller's failure is not
// handed to another.
TEST_F(ProbeCacheHubTest, AbandonedLeaderFreesItsWaitersWhoProbeAlone) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> leading{false};
    auto leader = std::async(std::launch::async, [&] {
        return hub.get_or_probe("k", 15'000, 10'000, false, [&]() -> ModelList {
            // Set from inside the probe, so seeing it true proves that the flight is open before
            // the waiter starts.
            leading = true;
            released.wait();
            throw std::runtime_error("leader gave up");
        });
    });
    ASSERT_TRUE(wait_until([&] { return leading.load(); }));
    std::atomic<int> waiter_probes{0};
    auto waiter = std::async(std::launch::async, [&] {
        return hub.get_or_probe("k", 15'000, 10'000, false, [&] {
            ++waiter_probes;
            return ModelList{"own"};
        });
    });
    ASSERT_TRUE(wait_until([&] { return hub.waiter_count("k") == 1; }));
    release.set_value();
    EXPECT_THROW(leader.get(), std::runtime_error);
    EXPECT_EQ(waiter.get(), (ModelList{"own"}));
    EXPECT_EQ(waiter_probes.load(), 1);
    EXPECT_EQ(hub.get("k", kProbedAt), std::nullopt) << "a waiter's own answer is not cached";

    // The flight is gone: the next caller leads again.
    EXPECT_EQ(hub.get_or_probe("k", 15'000, 10'000, false, [] { return ModelList{"next"}; }), (ModelList{"next"}));
}

TEST_F(ProbeCacheHubTest, RefreshNeverJoinsAnOrdinaryFlight) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> leading{false};
    auto ordinary = std::async(std::launch::async, [&] {
        return hub.get_or_probe("k", 15'000, 10'000, false, [&] {
            leading = true;
            released.wait();
            return ModelList{"ordinary"};
        });
    });
    ASSERT_TRUE(wait_until([&] { return leading.load(); }));
    // This call runs on the test thread while the ordinary probe is blocked, and the release comes
    // only after it returns. Had it joined the open flight, it would have waited on a signal that
    // this same thread has yet to give.
    EXPECT_EQ(hub.get_or_probe("k", 15'000, 10'000, true, [] { return ModelList{"forced"}; }), (ModelList{"forced"}));
    release.set_value();
    EXPECT_EQ(ordinary.get(), (ModelList{"ordinary"}));
}

TEST_F(ProbeCacheHubTest, WaiterWhoseLeaderHangsProbesAfterItsLimit) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> leading{false};
    auto leader = std::async(std::launch::async, [&] {
        return hub.get_or_probe("k", 15'000, 10'000, false, [&] {
            leading = true;
            released.wait();
            return ModelList{"late"};
        });
    });
    ASSERT_TRUE(wait_until([&] { return leading.load(); }));
    // The last argument limits how long a waiter stays on another caller's flight. After 1ms this
    // one stops waiting and uses its own probe, while the leader is still blocked and later
    // receives its own answer undisturbed.
    auto answer = hub.get_or_probe("k", 15'000, 10'000, false, [] { return ModelList{"own"}; }, 1ms);
    EXPECT_EQ(answer, (ModelList{"own"}));
    release.set_value();
    EXPECT_EQ(leader.get(), (ModelList{"late"}));
}

// ---------------------------------------------------------------- discovery

TEST(ListingKeys, UrlAndFingerprint) {
    EXPECT_EQ(dz::infrastructure::listing_url_for_endpoint("http://h/v1"), "http://h/v1/models");
    EXPECT_EQ(dz::infrastructure::listing_url_for_endpoint("http://h/v1///"), "http://h/v1/models");
    EXPECT_EQ(dz::infrastructure::listing_url_for_endpoint("http://h/v1/models/"), "http://h/v1/models");
    // The key joins a prefix, the listing URL and eight hex digits for the credential; having no
    // credential gives eight zeros.
    EXPECT_EQ(dz::infrastructure::listing_cache_key("http://h/v1/models", std::nullopt),
              "oai_models:http://h/v1/models:00000000");
    // FNV-1a of "a" is e40c292c; the key itself never appears.
    EXPECT_EQ(dz::infrastructure::listing_cache_key("http://h/v1/models", "a"), "oai_models:http://h/v1/models:e40c292c");
    // Different credentials for one URL must give different cache keys, or a list fetched with one
    // key would be served to callers using another.
    EXPECT_NE(dz::infrastructure::listing_cache_key("u", "sk-1"), dz::infrastructure::listing_cache_key("u", "sk-2"));
}

// A fake OpenAI-compatible server that records every listing request.
class DiscoveryTest : public ::testing::Test {
protected:
    LoopbackServer fake;
    // Guards requests, which the server's handler appends to while the test thread may be reading
    // the count.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> requests;  // path, Authorization
    std::promise<void> arrived_first;
    std::atomic<bool> hold_first{false};
    std::atomic<std::uint64_t> now{kProbedAt};
    ProbeCacheHub hub{[this] { return now.load(); }};
    // Stands in for the environment: context() looks names up here, and an absent name reads as
    // unset. Tests change it only while no discovery is running.
    std::map<std::string, std::string> vars;
    FakeEngineProviderAccess engine;

    void SetUp() override {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            bool first = false;
            {
                std::lock_guard lock(mutex);
                requests.emplace_back(req.path, req.get_header_value("Authorization"));
                // Decided under the lock, so exactly one request counts as first. That matters
                // because setting the promise twice would throw.
                first = requests.size() == 1;
            }
            if (first && hold_first) {
                arrived_first.set_value();
                // The hold happens after the lock is released; otherwise request_count() and
                // further requests would block behind the held one.
                fake.hold(30s);
            }
            // Two entries are deliberately malformed: a numeric id and a bare string. Tests expect
            // just model-x and model-y, so bad items are skipped without discarding the rest of
            // the listing.
            res.set_content(R"({"object":"list","data":[{"id":"model-x"},{"id":"model-y"},{"id":7},"z"]})",
                            "application/json");
        };
        // Matches any path, so a wrongly built URL is still answered and recorded, and the tests
        // can compare the path that was requested.
        fake.server().Get(R"(/.*)", handler);
        fake.start();
        engine.config.provider = "openai";
    }

    // Each call builds a new context, but all point at the fixture's one hub, so successive
    // discoveries in a test share cached listings and flights.
    DiscoveryContext context() {
        DiscoveryContext c;
        c.hub = &hub;
        c.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
        return c;
    }

    ModelList discover(std::string_view provider, bool refresh) {
        return dz::infrastructure::discover_provider_models(engine, provider, refresh, context());
    }

    std::size_t request_count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

TEST_F(DiscoveryTest, ConcurrentDiscoveriesOfALocalServerMakeOneRequest) {
    vars["VLLM_BASE_URL"] = fake.url("/v1");
    hold_first = true;
    auto first = std::async(std::launch::async, [&] { return discover("vllm", false); });
    // Waits until the first request is inside the handler, which means its flight is open when the
    // second discovery starts.
    arrived_first.get_future().wait();
    auto second = std::async(std::launch::async, [&] { return discover("vllm", false); });
    // Rebuilds the key that discovery should use: the full listing URL and no credential. If
    // discovery keyed its flight differently, the waiter count below would stay at 0.
    const auto key = dz::infrastructure::listing_cache_key(fake.url("/v1/models"), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return hub.waiter_count(key) == 1; }));
    fake.release();

    const ModelList expected{"model-x", "model-y"};
    EXPECT_EQ(first.get(), expected);
    EXPECT_EQ(second.get(), expected);
    EXPECT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].first, "/v1/models");
    // A missing header reads as an empty string, so this shows that no Authorization was sent for
    // a server without a key.
    EXPECT_EQ(requests[0].second, "");

    now = kProbedAt + 14'999;
    EXPECT_EQ(discover("vllm", false), expected);
    EXPECT_EQ(request_count(), 1u);

    EXPECT_EQ(discover("vllm", true), expected) << "refresh probes anyway";
    EXPECT_EQ(request_count(), 2u);
}

TEST_F(DiscoveryTest, RoutesOtherThanLocalServersAreProbedOnlyOnRefresh) {
    vars["OPENROUTER_BASE_URL"] = fake.url("/api/v1");
    // The padding is intentional: the header expected below is "Bearer sk-or-test", so the value
    // is trimmed before use.
    vars["OPENROUTER_API_KEY"] = "  sk-or-test  ";
    EXPECT_TRUE(discover("openrouter", false).empty());
    EXPECT_EQ(request_count(), 0u);

    EXPECT_EQ(discover("openrouter", true), (ModelList{"model-x", "model-y"}));
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].first, "/api/v1/models");
    EXPECT_EQ(requests[0].second, "Bearer sk-or-test");
}

TEST_F(DiscoveryTest, RoutesThatCannotOrMustNotBeListedAnswerEmpty) {
    vars["ANTHROPIC_BASE_URL"] = fake.url("/v1");
    vars["ANTHROPIC_API_KEY"] = "sk-ant";
    EXPECT_TRUE(discover("anthropic", true).empty()) << "Messages dialect";

    vars["DEEPSEEK_BASE_URL"] = fake.url("/v1");
    EXPECT_TRUE(discover("deepseek", true).empty()) << "needs a key and has none";

    vars["CUSTOM_LLM_BASE_URL"] = "http://gateway.example/v1";
    vars["CUSTOM_LLM_API_KEY"] = "sk-custom";
    EXPECT_TRUE(discover("custom", false).empty()) << "a key never goes over plain http to a remote host";

    EXPECT_EQ(request_count(), 0u);
    // The refusals leave no cached empty list behind, so a route that gains a key or a usable
    // endpoint is not held back by an earlier answer.
    EXPECT_EQ(hub.size(), 0u);

    // Only the address changes here. With the same key and still no refresh the listing succeeds,
    // so it was the remote plain-http address that caused the refusal above.
    vars["CUSTOM_LLM_BASE_URL"] = fake.url("/v1");
    EXPECT_EQ(discover("custom", false), (ModelList{"model-x", "model-y"}));
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].second, "Bearer sk-custom");
}

TEST_F(DiscoveryTest, EndpointEndingInModelsIsUsedAsIs) {
    vars["VLLM_BASE_URL"] = fake.url("/v1/models/");
    EXPECT_FALSE(discover("vllm", false).empty());
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].first, "/v1/models");
}

// The engine's single api_key belongs to whichever provider the engine is configured for. Under
// "anthropic" it is not offered to openai, which then has no key and sends nothing; "openai-codex"
// shares openai's credential slot, so there it is used.
TEST_F(DiscoveryTest, EngineKeyServesOnlyItsOwnCredentialSlot) {
    vars["OPENAI_BASE_URL"] = fake.url("/v1");
    engine.config.api_key = "sk-engine";

    engine.config.provider = "anthropic";
    EXPECT_TRUE(discover("openai", true).empty());
    EXPECT_EQ(request_count(), 0u);

    engine.config.provider = "openai-codex";
    EXPECT_FALSE(discover("openai", true).empty());
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].second, "Bearer sk-engine");
}

TEST_F(DiscoveryTest, CredentialOrderIsVariablesThenStoredKeysThenEngineKey) {
    vars["OPENAI_BASE_URL"] = fake.url("/v1");
    engine.config.provider = "openai";
    engine.config.api_key = "sk-engine";
    engine.config.provider_keys["openai"] = "sk-stored";
    (void)discover("openai", true);
    vars["OPENAI_API_KEY"] = "sk-variable";
    (void)discover("openai", true);
    engine.config.provider_keys["openai"] = "   ";
    vars.erase("OPENAI_API_KEY");
    (void)discover("openai", true);
    ASSERT_EQ(request_count(), 3u);
    EXPECT_EQ(requests[0].second, "Bearer sk-stored");
    EXPECT_EQ(requests[1].second, "Bearer sk-variable");
    EXPECT_EQ(requests[2].second, "Bearer sk-engine") << "a blank stored key counts as none";
}

TEST_F(DiscoveryTest, AVaultKeyForAProviderNotInUseServesItsListing) {
    vars["DEEPSEEK_BASE_URL"] = fake.url("/v1");
    engine.config.provider = "anthropic";
    // Baseline without a vault: the same provider and endpoint yield no request, so the success
    // below can only come from the vault key.
    EXPECT_TRUE(discover("deepseek", true).empty()) << "no key anywhere";
    EXPECT_EQ(request_count(), 0u);

    const dz::core::ProviderKeyVault vault{{"deepseek", "sk-vault"}, {"openai", "  "}};
    auto with_vault = context();
    // The context holds just a pointer, so the vault must outlive each discovery made with it.
    with_vault.vault = &vault;
    EXPECT_EQ(dz::infrastructure::discover_provider_models(engine, "deepseek", true, with_vault),
              (ModelList{"model-x", "model-y"}));
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].second, "Bearer sk-vault");

    // The vault's key comes before the engine's stored one; a blank vault key counts as none.
    engine.config.provider_keys["deepseek"] = "sk-stored";
    (void)dz::infrastructure::discover_provider_models(engine, "deepseek", true, with_vault);
    vars["OPENAI_BASE_URL"] = fake.url("/v1");
    engine.config.provider_keys["openai"] = "sk-stored-openai";
    (void)dz::infrastructure::discover_provider_models(engine, "openai", true, with_vault);
    ASSERT_EQ(request_count(), 3u);
    EXPECT_EQ(requests[1].second, "Bearer sk-vault");
    EXPECT_EQ(requests[2].second, "Bearer sk-stored-openai");
}

TEST_F(DiscoveryTest, ConfiguredEndpointAppliesWhenNoVariableIsSet) {
    // With no base URL variable set, the endpoint comes from the engine's configuration and gets
    // the same /models suffix as one from a variable.
    engine.config.provider_endpoints["vllm"] = fake.url("/configured");
    EXPECT_FALSE(discover("vllm", false).empty());
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].first, "/configured/models");
}

TEST_F(DiscoveryTest, UnknownIdentifierUsesItsConfiguredEndpointOnRefresh) {
    engine.config.provider_endpoints["my-gateway"] = fake.url("/gw");
    // An identifier outside the known providers is not treated as a local server, even though its
    // endpoint is on loopback: without refresh it answers empty and sends nothing. On refresh it
    // is listed, although the test sets no key for it.
    EXPECT_TRUE(discover("my-gateway", false).empty());
    EXPECT_EQ(discover("my-gateway", true), (ModelList{"model-x", "model-y"}));
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(requests[0].first, "/gw/models");
}

} // namespace
