// ctest-labels: s02
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/model_catalog.hpp"
#include "infrastructure/providers/pricing_updater.hpp"
#include "plumbing/home_dir.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/task_pool.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/test_files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dz::domain::types::ModelCatalogEntry;
using dz::domain::types::ModelPricingCatalog;
using dz::infrastructure::ModelPricingRegistry;
using dz::infrastructure::PricingRegistryOptions;
using dz::testing::LoopbackServer;
using dz::testing::TempDir;
using dz::testing::read_file;
using dz::testing::write_file;
using dz::testing::mode_of;

namespace {

// The starting value of the fixture's clock. A live refresh stamps it into fetched_at_ms, so tests
// can compare times exactly.
constexpr std::uint64_t kFetchNow = 1'800'000'000'000;
// The number of entries in the embedded baseline. Tests expect this size when the cache is
// unusable and a little more after a merge, so it has to change together with the baseline.
constexpr std::size_t kBaselineEntries = 79;
// 4 * 1024 * 1024 bytes, used for two separate limits: the size of the cache file and the size of
// the payload from the endpoint.
constexpr std::size_t kCacheCap = 4'194'304;

// A model list of the public catalog service with two priced models the baseline lacks.
std::string live_payload() {
    // Both ids must stay absent from the baseline, because the refresh test counts 79 + 2 = 81
    // entries. If the baseline gained one of them, the merge would replace it and the count would
    // drop.
    return R"({"data":[)"
           R"({"id":"newvendor/model-a","name":"Model A","context_length":200000,"created":1900000000,)"
           R"("pricing":{"prompt":"0.000001","completion":"0.000002"}},)"
           R"({"id":"newvendor/model-b","name":"Model B","context_length":100000,"created":1900000001,)"
           R"("pricing":{"prompt":"0.000003","completion":"0.000004"}}]})";
}

// The payload padded with trailing white space (still one JSON text) to exactly `size` bytes.
std::string payload_of_size(std::size_t size) {
    auto body = live_payload();
    // The size must not be below the length of the payload: the subtraction is unsigned and would
    // wrap. Trailing spaces are legal after a JSON text, so only the length changes.
    body.append(size - body.size(), ' ');
    return body;
}

// The answers a fake catalog endpoint gives, in order; the last one repeats.
struct CatalogAnswer {
    int status = 200;
    std::string body;
    std::optional<std::string> etag;
    bool hold = false;  // stall until the test releases the server
};

class PricingRegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    // Two folder levels below the temporary one and not created here, so the registry has to make
    // them itself when it first saves.
    fs::path cache = dir.path() / "state" / ".vaveviv" / "pricing_catalog.json";
    std::map<std::string, std::string> vars;
    // Read through the clock closure at each call, so a test can move time forward by assigning to
    // it after the registry was built.
    std::uint64_t now = kFetchNow;
    std::vector<std::chrono::milliseconds> pauses;
    LoopbackServer fake;
    std::mutex mutex;
    std::vector<CatalogAnswer> answers{{200, live_payload(), "\"v1\""}};
    std::vector<std::string> if_none_match;  // one per request, "" when absent
    std::vector<std::string> accept, user_agent;
    std::atomic<int> arrived{0};

    // Installs the fake endpoint before the server starts. Each request picks its answer and logs
    // its headers under the mutex, then may stall, then replies. The lock is released before the
    // stall, so a test can call requests() while an answer is being held.
    void SetUp() override {
        fake.server().Get("/api/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
            CatalogAnswer answer;
            {
                std::lock_guard lock(mutex);
                // The number of requests logged so far is the index, capped at the last answer.
                // With two answers the requests get 0, 1, 1 and so on. The index must be taken
                // before the header is logged, or the first answer would be skipped.
                answer = answers[std::min(if_none_match.size(), answers.size() - 1)];
                if_none_match.push_back(req.get_header_value("If-None-Match"));
                accept.push_back(req.get_header_value("Accept"));
                user_agent.push_back(req.get_header_value("User-Agent"));
            }
            // Raised after the headers are logged and before any stall, so a test that waits for
            // it knows that the request is recorded and that its answer is still to come.
            ++arrived;
            if (answer.hold) fake.hold(30s);
            res.status = answer.status;
            if (answer.etag) res.set_header("ETag", *answer.etag);
            if (!answer.body.empty()) res.set_content(answer.body, "application/json");
        });
        fake.start();
        vars["VAVEVIV_MODEL_CATALOG_URL"] = url();
    }

    std::string url() const { return fake.url("/api/v1/models"); }

    // Replaces the environment, the clock and the pause between attempts. Variables come from vars
    // alone, so the real environment does not leak in, and a pause is noted down instead of slept.
    // The closures point into the fixture, so a registry must not be used after it.
    PricingRegistryOptions options() {
        PricingRegistryOptions o;
        o.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
        o.now_ms = [this] { return now; };
        o.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        return o;
    }

    // Each call builds a new registry that loads the cache file afresh. Tests use a second call to
    // see what the next program start would find on disk.
    std::shared_ptr<ModelPricingRegistry> registry(std::uint64_t ttl_ms = 60'000) {
        return ModelPricingRegistry::with_cache_path(cache, ttl_ms, options());
    }

    std::size_t requests() {
        std::lock_guard lock(mutex);
        return if_none_match.size();
    }

    // Waits for a background refresh to finish. Checking the results before that would race with
    // the task that is still writing them.
    static void wait_until_idle(const ModelPricingRegistry& r) {
        ASSERT_TRUE(dz::testing::wait_until([&r] { return !r.refresh_in_flight(); }));
    }
};

// ---------------------------------------------------------------- settings

TEST(PricingSettings, TimeToLiveReadsDigitsWithAnOptionalPlus) {
    // The default is 43'200'000 ms, which is 12 hours. The setting itself is in seconds, so "60"
    // gives 60'000.
    constexpr std::uint64_t kDefault = 43'200'000;
    // Only digits with at most one leading plus are accepted; blanks are not trimmed and a bare
    // plus is no number. The two long rows differ: the first fits in 64 bits and saturates when
    // multiplied by 1000, the second does not fit at all and falls back to the default.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        {std::nullopt, kDefault},
        {"0", 0},
        {"60", 60'000},
        {"+60", 60'000},
        {"abc", kDefault},
        {"", kDefault},
        {"+", kDefault},
        {"-5", kDefault},
        {" 60", kDefault},
        {"60 ", kDefault},
        {"++60", kDefault},
        {"18446744073709551615", UINT64_MAX},          // saturates when times 1000
        {"18446744073709551616", kDefault},            // does not fit
        {std::string("6\xff"), kDefault},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(dz::infrastructure::pricing_ttl_ms_from(value), expected) << value.value_or("(unset)");
    }
}

// Case is ignored but nothing is trimmed, so a blank on either side turns the switch off. Other
// common words for yes do not count either.
TEST(PricingSettings, OfflineSwitchIsExactlyOneOrTrueInAnyCase) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"1", true},     {"true", true},   {"TRUE", true},   {"tRuE", true},
        {" 1", false},         {"1 ", false},   {" true", false}, {"yes", false},   {"on", false},
        {"0", false},          {"", false},     {"truee", false}, {std::string("\xff"), false},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(dz::infrastructure::is_offline_pricing(value), expected) << value.value_or("(unset)");
    }
}

TEST(PricingSettings, CacheLivesUnderTheHomeFolderAndFollowsTheHomeRuleWithoutHome) {
    auto with_home = [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return "/somewhere/home";
        return std::nullopt;
    };
    EXPECT_EQ(dz::infrastructure::default_pricing_cache_path(with_home),
              fs::path("/somewhere/home/.vaveviv/pricing_catalog.json"));

    auto no_home = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // Without HOME the answer depends on the machine, so the expected path is worked out with the
    // same home lookup, and with the temporary folder when that finds nothing.
    const auto home = dz::plumbing::user_home_dir(no_home);
    const fs::path base = home ? *home : fs::temp_directory_path();
    EXPECT_EQ(dz::infrastructure::default_pricing_cache_path(no_home), base / ".vaveviv" / "pricing_catalog.json");
}

TEST(PricingSettings, SidecarReplacesTheExtension) {
    EXPECT_EQ(dz::infrastructure::etag_sidecar_path("/a/.vaveviv/pricing_catalog.json"),
              fs::path("/a/.vaveviv/pricing_catalog.etag"));
}

// ---------------------------------------------------------------- loading

TEST_F(PricingRegistryTest, MissingFileGivesTheBaselineAndNoTag) {
    auto r = registry();
    auto catalog = r->snapshot_catalog();
    EXPECT_EQ(*catalog, ModelPricingCatalog::embedded_baseline());
    EXPECT_EQ(catalog->source, "embedded_2026_11");
    EXPECT_FALSE(r->current_etag());
    EXPECT_FALSE(r->refresh_in_flight());
}

TEST_F(PricingRegistryTest, CachedCatalogLaysItsEntriesOverTheBaseline) {
    // Starts from the baseline to get a complete record, then clears entries and bare_index
    // together so that the index does not point at entries that are gone.
    auto file = ModelPricingCatalog::embedded_baseline();
    file.source = "live_openrouter_v1";
    file.fetched_at_ms = 1234;
    file.entries.clear();
    file.bare_index.clear();
    file.upsert_entry(ModelCatalogEntry{"newvendor/model-a", "Model A", 1000, 1.0, 2.0, 0.5, 5});
    auto baseline = ModelPricingCatalog::embedded_baseline();
    // Reuses the first baseline entry under its own key with another display name. The cached copy
    // must win, so this one replaces and only model-a adds: 79 + 1 entries.
    auto replaced = baseline.entries.begin()->second;
    replaced.display_name = "Replaced";
    file.upsert_entry(replaced);
    write_file(cache, dz::plumbing::json::to_compact(file));

    auto catalog = registry()->snapshot_catalog();
    // The loader appends _cached to the stored source, which tells a catalog read from disk from
    // one just fetched. The fetch time is kept as stored, because staleness is judged by it.
    EXPECT_EQ(catalog->source, "live_openrouter_v1_cached");
    EXPECT_EQ(catalog->fetched_at_ms, 1234u);
    EXPECT_EQ(catalog->entries.size(), kBaselineEntries + 1);
    EXPECT_EQ(catalog->entries.at(baseline.entries.begin()->first).display_name, "Replaced");
    EXPECT_TRUE(catalog->entries.contains("newvendor/model-a"));
}

// No source is set on this record, so there is nothing to append _cached to and the loader uses a
// fixed name instead.
TEST_F(PricingRegistryTest, CachedCatalogWithoutSourceIsTheDiskCache) {
    ModelPricingCatalog file;
    file.upsert_entry(ModelCatalogEntry{"newvendor/model-a", "Model A", 1000, 1.0, 2.0, 0.5, 5});
    write_file(cache, dz::plumbing::json::to_compact(file));
    EXPECT_EQ(registry()->snapshot_catalog()->source, "disk_cache");
}

TEST_F(PricingRegistryTest, UnusableCacheFilesGiveTheBaseline) {
    // Well-formed JSON without entries is refused like a broken file; otherwise a cache that holds
    // nothing would be reported as the source of the catalog.
    ModelPricingCatalog empty_entries = ModelPricingCatalog::embedded_baseline();
    empty_entries.source = "live_openrouter_v1";
    empty_entries.entries.clear();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty entries", dz::plumbing::json::to_compact(empty_entries)},
        {"not JSON", "{not json"},
        {"not UTF-8", std::string("{\"schema\":\"\xff\"}")},
        {"empty file", ""},
    };
    // Each row overwrites the same file and builds a new registry. Loading never reports an error
    // to the caller: the baseline takes the place of the file.
    for (const auto& [name, text] : cases) {
        write_file(cache, text);
        auto catalog = registry()->snapshot_catalog();
        EXPECT_EQ(catalog->source, "embedded_2026_11") << name;
        EXPECT_EQ(catalog->entries.size(), kBaselineEntries) << name;
    }
}

// The limit is inclusive. Padded with blanks to exactly 4194304 bytes the file is loaded; with one
// byte more it is ignored as a whole, although the JSON inside is the same.
TEST_F(PricingRegistryTest, CacheFileIsReadUpToFourMebibytes) {
    ModelPricingCatalog file;
    file.source = "s";
    file.upsert_entry(ModelCatalogEntry{"newvendor/model-a", "Model A", 1000, 1.0, 2.0, 0.5, 5});
    auto text = dz::plumbing::json::to_compact(file);

    write_file(cache, text + std::string(kCacheCap - text.size(), ' '));
    EXPECT_EQ(registry()->snapshot_catalog()->source, "s_cached");

    write_file(cache, text + std::string(kCacheCap + 1 - text.size(), ' '));
    EXPECT_EQ(registry()->snapshot_catalog()->source, "embedded_2026_11");
}

// White space is trimmed from both ends, and a tag that is empty after that counts as none. 256
// bytes are accepted, while 300 bytes give no tag at all instead of a shortened one, which would
// match nothing on the server.
TEST_F(PricingRegistryTest, SidecarGivesATrimmedTagOfAtMost256Bytes) {
    const auto sidecar = dz::infrastructure::etag_sidecar_path(cache);
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\"v1\"\n", "\"v1\""},
        {"  W/\"abc\"  ", "W/\"abc\""},
        {std::string(256, 'x'), std::string(256, 'x')},
        {std::string(300, 'x'), std::nullopt},
        {" \n\t ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        write_file(sidecar, text);
        EXPECT_EQ(registry()->current_etag(), expected) << text;
    }
}

// ---------------------------------------------------------------- staleness

TEST_F(PricingRegistryTest, StalenessComparesAgeWithTheTimeToLive) {
    auto r = registry(60'000);
    // Nothing has been fetched yet, so the catalog is the baseline with a fetch time of 0.
    EXPECT_TRUE(r->is_stale(kFetchNow)) << "fetchedAtMs 0 is always stale";

    auto catalog = ModelPricingCatalog::embedded_baseline();
    catalog.fetched_at_ms = kFetchNow;
    r->update_in_memory(catalog);
    // An age of 59'999 ms is still fresh and 60'000 ms is stale: the catalog expires as soon as
    // its age reaches the time to live.
    EXPECT_FALSE(r->is_stale(kFetchNow + 59'999));
    EXPECT_TRUE(r->is_stale(kFetchNow + 60'000));
    EXPECT_FALSE(r->is_stale(kFetchNow - 5)) << "a clock behind the catalog counts as age 0";

    // With a time to live of 0 the catalog is stale even at age 0, so this setting asks for a
    // refresh each time.
    auto zero = registry(0);
    zero->update_in_memory(catalog);
    EXPECT_TRUE(zero->is_stale(kFetchNow - 5));
}

// ---------------------------------------------------------------- refresh

TEST_F(PricingRegistryTest, LiveRefreshStoresCatalogFileAndSidecar) {
    auto r = registry();
    auto result = r->refresh_live_catalog();
    ASSERT_TRUE(result) << result.error().message;

    // The 79 baseline entries plus the two of the payload. The same catalog must then be found in
    // three places: in the result, in the registry's memory and in the file.
    EXPECT_EQ((*result)->entries.size(), kBaselineEntries + 2);
    EXPECT_EQ((*result)->source, "live_openrouter_v1");
    EXPECT_EQ((*result)->fetched_at_ms, kFetchNow);
    EXPECT_EQ(*r->snapshot_catalog(), **result);
    EXPECT_EQ(r->current_etag(), "\"v1\"");

    // The file is readable and writable by its owner alone, and the folder the registry created is
    // closed to others as well.
    EXPECT_EQ(mode_of(cache), 0600u);
    EXPECT_EQ(mode_of(cache.parent_path()), 0700u);
    EXPECT_EQ(read_file(dz::infrastructure::etag_sidecar_path(cache)), "\"v1\"");
    auto on_disk = dz::plumbing::json::read_record<ModelPricingCatalog>(read_file(cache));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, **result);
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache.parent_path())) ++files;
    // Just the catalog and its sidecar. A third file would be a temporary one left over from the
    // atomic write.
    EXPECT_EQ(files, 2u);

    ASSERT_EQ(accept.size(), 1u);
    EXPECT_EQ(accept[0], "application/json");
    EXPECT_EQ(user_agent[0], "dovozad-udiza/1.1.0");
    // The first request has no stored tag to offer, so the header is absent and get_header_value
    // returns an empty string.
    EXPECT_EQ(if_none_match[0], "");
}

// The second answer is a 304 with neither body nor tag. The registry sends the stored tag, keeps
// its entries and moves only the fetch time forward by 5000 ms in memory. The file keeps the old
// time, so a restart judges its age from the last full download.
TEST_F(PricingRegistryTest, NotModifiedRenewsTheCatalogInMemoryOnly) {
    answers = {{200, live_payload(), "\"v1\""}, {304, "", std::nullopt}};
    auto r = registry();
    ASSERT_TRUE(r->refresh_live_catalog());
    const auto file_before = read_file(cache);

    now = kFetchNow + 5000;
    auto result = r->refresh_live_catalog();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(if_none_match.at(1), "\"v1\"");
    EXPECT_EQ((*result)->fetched_at_ms, kFetchNow + 5000);
    EXPECT_EQ(r->snapshot_catalog()->fetched_at_ms, kFetchNow + 5000);
    EXPECT_EQ(read_file(cache), file_before);

    // The next start finds the file's older time.
    EXPECT_EQ(registry()->snapshot_catalog()->fetched_at_ms, kFetchNow);
}

TEST_F(PricingRegistryTest, GatewayErrorIsRetriedOnceAfterAPause) {
    answers = {{503, "busy", std::nullopt}, {200, live_payload(), "\"v1\""}};
    auto r = registry();
    auto result = r->refresh_live_catalog();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(requests(), 2u);
    // The pause is recorded by the injected sleep, so the test takes no extra time. One entry in
    // the list means one pause, placed between the two attempts.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{120ms});
}

TEST_F(PricingRegistryTest, SecondGatewayErrorFailsWithTheStatus) {
    // A single answer repeats for each request, so the retry meets 503 as well. After two requests
    // the registry gives up, keeps the baseline and leaves no file behind.
    answers = {{503, "busy", std::nullopt}};
    auto r = registry();
    auto result = r->refresh_live_catalog();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Model catalog endpoint " + url() + " returned HTTP 503");
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(r->snapshot_catalog()->source, "embedded_2026_11");
    EXPECT_FALSE(fs::exists(cache));
}

// A 404 would not change on a second try, so it is reported after one request, unlike the 503
// above.
TEST_F(PricingRegistryTest, OtherStatusesFailAtOnce) {
    answers = {{404, "nope", std::nullopt}};
    auto result = registry()->refresh_live_catalog();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Model catalog endpoint " + url() + " returned HTTP 404");
    EXPECT_EQ(requests(), 1u);
}

// The cap is inclusive, as it is for the cache file: 4194304 bytes are accepted and one more fails
// with a message that names the address and the limit. The padding is blanks, so size is the only
// difference between the two payloads.
TEST_F(PricingRegistryTest, PayloadIsCappedAtFourMebibytes) {
    answers = {{200, payload_of_size(kCacheCap), std::nullopt}};
    auto fits = registry()->refresh_live_catalog();
    EXPECT_TRUE(fits) << fits.error().message;

    answers = {{200, payload_of_size(kCacheCap + 1), std::nullopt}};
    {
        std::lock_guard lock(mutex);
        if_none_match.clear();
    }
    auto over = registry()->refresh_live_catalog();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Model catalog payload from " + url() + " exceeded 4194304 byte cap");
}

TEST_F(PricingRegistryTest, AnswerWithoutEtagKeepsTheStoredTag) {
    // The second answer is a full 200 without a tag. It must not erase the tag already held,
    // neither in memory nor in the sidecar.
    answers = {{200, live_payload(), "\"v1\""}, {200, live_payload(), std::nullopt}};
    auto r = registry();
    ASSERT_TRUE(r->refresh_live_catalog());
    ASSERT_TRUE(r->refresh_live_catalog());
    EXPECT_EQ(r->current_etag(), "\"v1\"");
    EXPECT_EQ(read_file(dz::infrastructure::etag_sidecar_path(cache)), "\"v1\"");
}

// A tag is kept only when it is visible ASCII (tabs allowed), so that it goes back out as a
// header value the service wrote: a space inside one is refused, the kept tag stays.
TEST_F(PricingRegistryTest, AnEntityTagWithASpaceOrAControlIsNotKept) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\"v2\"", "\"v2\""},
        {"W/\"v\t2\"", "W/\"v\t2\""},
        {"\"v 2\"", "\"v1\""},
        {"\"v\x01\"", "\"v1\""},
    };
    for (const auto& [header, kept] : cases) {
        answers = {{200, live_payload(), "\"v1\""}, {200, live_payload(), header}};
        {
            std::lock_guard lock(mutex);
            // The log also serves as the index into answers, so emptying it makes each row begin
            // with its own "v1" answer. Without this, later rows would get only the last answer.
            if_none_match.clear();
        }
        // Removed so that the new registry starts without a tag from the row before. The first
        // refresh then stores "v1", and the second either replaces it or, when the tag is refused,
        // leaves it in place.
        fs::remove(dz::infrastructure::etag_sidecar_path(cache));
        auto r = registry();
        ASSERT_TRUE(r->refresh_live_catalog());
        ASSERT_TRUE(r->refresh_live_catalog());
        EXPECT_EQ(r->current_etag(), kept) << header;
        EXPECT_EQ(read_file(dz::infrastructure::etag_sidecar_path(cache)), kept.value_or(""))
            << header;
    }
}

TEST_F(PricingRegistryTest, SidecarIsNotWrittenWhenTheCatalogFileCouldNotBe) {
    // The folder makes the final rename fail. The refresh still succeeds, since the catalog in
    // memory is usable without a file. The sidecar is skipped because a tag on disk without its
    // catalog would let the server answer 304 to a later start that has nothing stored.
    fs::create_directories(cache);  // a folder where the file belongs
    auto r = registry();
    auto result = r->refresh_live_catalog();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(r->snapshot_catalog()->source, "live_openrouter_v1");
    EXPECT_EQ(r->current_etag(), "\"v1\"") << "the tag of the catalog held in memory";
    EXPECT_FALSE(fs::exists(dz::infrastructure::etag_sidecar_path(cache)));
}

TEST_F(PricingRegistryTest, UnusablePayloadsKeepTheCatalog) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("{\"data\":[\"\xff\"]}"), "Model catalog payload was not valid UTF-8: "},
        {"{\"models\":[]}", "Model catalog JSON missing 'data' array"},
    };
    for (const auto& [body, expected] : cases) {
        // The answer is a 200 with a tag of its own. That tag must not be adopted when the payload
        // is refused, or the next request could get a 304 for a catalog the registry never took
        // in.
        answers = {{200, body, "\"v9\""}};
        {
            std::lock_guard lock(mutex);
            if_none_match.clear();
        }
        auto r = registry();
        auto result = r->refresh_live_catalog();
        ASSERT_FALSE(result) << body;
        EXPECT_TRUE(result.error().message.starts_with(expected)) << result.error().message;
        EXPECT_EQ(r->snapshot_catalog()->source, "embedded_2026_11");
        EXPECT_FALSE(r->current_etag());
    }
}

TEST_F(PricingRegistryTest, UnreachableEndpointNamesTheUrl) {
    // Overrides the address set in SetUp with a loopback port on which the fixture has no server.
    // The error has to repeat the address, so a wrong setting can be spotted from the message.
    vars["VAVEVIV_MODEL_CATALOG_URL"] = "http://127.0.0.1:1/api/v1/models";
    auto result = registry()->refresh_live_catalog();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("Failed fetching model catalog from http://127.0.0.1:1/api/v1/models: "))
        << result.error().message;
}

TEST(PersistCatalog, FailuresNameTheStep) {
    TempDir dir;
    dir.write("blocker", "a file where a folder is needed");
    // A plain file stands where the parent folder should be, so creating the folder is the step
    // that fails.
    auto made = dz::infrastructure::persist_catalog_atomic(dir.path() / "blocker" / "pricing_catalog.json",
                                                           ModelPricingCatalog::embedded_baseline());
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message.starts_with("Failed creating cache dir: ")) << made.error().message;

    // A folder already sits at the target path. Writing the temporary file works and the rename
    // over the folder fails; afterwards only that folder may remain, so the count is 1.
    fs::create_directories(dir.path() / "c" / "pricing_catalog.json");
    auto renamed = dz::infrastructure::persist_catalog_atomic(dir.path() / "c" / "pricing_catalog.json",
                                                              ModelPricingCatalog::embedded_baseline());
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().message.starts_with("Atomic rename catalog failed: ")) << renamed.error().message;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "c")) ++files;
    EXPECT_EQ(files, 1u) << "the temporary file is removed";

    // The same trick for the sidecar: its path is derived from the catalog path by changing the
    // extension, and a folder blocks it.
    fs::create_directories(dir.path() / "d" / "pricing_catalog.etag");
    auto sidecar = dz::infrastructure::persist_etag_sidecar(dir.path() / "d" / "pricing_catalog.json", "\"v1\"");
    ASSERT_FALSE(sidecar);
    EXPECT_TRUE(sidecar.error().message.starts_with("Write etag sidecar failed: ")) << sidecar.error().message;
}

// ---------------------------------------------------------------- background refresh

TEST_F(PricingRegistryTest, OfflineSwitchStopsBackgroundRefreshOnly) {
    (void)dz::plumbing::task_pool();
    // A new registry holds the baseline with fetch time 0 and is therefore stale, so the switch is
    // the only thing that keeps the refresh from starting.
    for (const std::string value : {"TRUE", "1"}) {
        vars["VAVEVIV_OFFLINE_PRICING"] = value;
        auto r = registry();
        r->ensure_fresh_background();
        EXPECT_FALSE(r->refresh_in_flight()) << value;
        EXPECT_EQ(requests(), 0u) << value;
    }
    // The switch is still set to "1" here. An explicit refresh ignores it and makes the one
    // request counted below.
    auto r = registry();
    EXPECT_TRUE(r->refresh_live_catalog());
    EXPECT_EQ(requests(), 1u);
}

TEST_F(PricingRegistryTest, BackgroundRefreshRunsWhenStaleAndOnlyOnceAtATime) {
    (void)dz::plumbing::task_pool();
    vars["VAVEVIV_OFFLINE_PRICING"] = " 1";  // not the switch
    // The held answer keeps the refresh running for as long as the test needs, so the state in the
    // middle of it can be checked without relying on timing.
    answers = {{200, live_payload(), "\"v1\"", /*hold=*/true}};
    auto r = registry();

    r->ensure_fresh_background();  // returns while the fake still holds its answer
    EXPECT_TRUE(r->refresh_in_flight());
    ASSERT_TRUE(dz::testing::wait_until([this] { return arrived.load() > 0; }));
    r->ensure_fresh_background();  // one is running: nothing more
    // Readers keep getting the old catalog while the refresh runs; the new one appears only after
    // the answer has been processed.
    EXPECT_EQ(r->snapshot_catalog()->source, "embedded_2026_11");

    fake.release();
    wait_until_idle(*r);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(r->snapshot_catalog()->source, "live_openrouter_v1");

    // Fresh now: no further refresh.
    r->ensure_fresh_background();
    // The catalog now carries the fixture's current time, which has not moved, so its age is 0
    // against a limit of 60'000 ms and nothing is started.
    EXPECT_FALSE(r->refresh_in_flight());
    EXPECT_EQ(requests(), 1u);
}

TEST_F(PricingRegistryTest, BackgroundRefreshOutsideARunningEngineDoesNothing) {
    auto o = options();
    int asked = 0;
    // Stands for an engine that takes no tasks: it drops the work and returns false. The registry
    // must then clear its in-flight mark, or no later refresh could ever start.
    o.spawn = [&](std::function<void()>) {
        ++asked;
        return false;
    };
    auto r = ModelPricingRegistry::with_cache_path(cache, 60'000, o);
    r->ensure_fresh_background();
    // The count of 1 shows that the registry did try to start a refresh, so the missing request is
    // due to the refused task and not to a fresh catalog.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(r->refresh_in_flight());
    EXPECT_EQ(requests(), 0u);
}

TEST_F(PricingRegistryTest, FailedBackgroundRefreshLeavesEverythingAndMayRunAgain) {
    (void)dz::plumbing::task_pool();
    // A 500 is not repeated within one refresh, unlike the 503 in the retry test, so each
    // background run makes exactly one request.
    answers = {{500, "down", std::nullopt}};
    auto r = registry();
    r->ensure_fresh_background();
    wait_until_idle(*r);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(r->snapshot_catalog()->source, "embedded_2026_11");
    EXPECT_FALSE(fs::exists(cache));

    // The catalog is still stale and the in-flight mark was cleared despite the failure, so a
    // second call starts a new run and the count rises to 2.
    r->ensure_fresh_background();
    wait_until_idle(*r);
    EXPECT_EQ(requests(), 2u);
}

} // namespace
