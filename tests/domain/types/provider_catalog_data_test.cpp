// ctest-labels: s02
#include "domain/types/provider_catalog_data.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "domain/types/provider_route_table.hpp"

namespace {

using namespace dz::domain::types;
using provider_catalog_data::all_provider_descriptors;
using provider_catalog_data::lookup_provider_descriptor;
using provider_catalog_data::suggest_provider_slug;

// The parameter is a plain function pointer, so only lambdas without captures can be passed. Slugs
// come back in table order, and the tests below compare that order too.
std::vector<std::string> slugs_where(bool (*pred)(const ProviderDescriptor&)) {
    std::vector<std::string> out;
    for (const auto& r : all_provider_descriptors()) {
        if (pred(r)) out.emplace_back(r.slug);
    }
    return out;
}

// ---------------------------------------------------------------- table invariants

TEST(ProviderRouteTable, HoldsSixtySixRowsOfWhichSixtyFiveAreListed) {
    // The two counts differ by the retired antigravity route, which stays in the table so that it
    // can be looked up but is kept out of the listings.
    EXPECT_EQ(all_provider_descriptors().size(), 66u);
    EXPECT_EQ(provider_catalog_data::listed_provider_count(), 65u);
}

TEST(ProviderRouteTable, RowsOfEveryColumnGroupLineUpInTableOrder) {
    // The columns of a route are spread over three tables that are joined by position. A row
    // inserted in one but not in the others would give later routes a wrong endpoint or host, so
    // number and slug are compared row by row.
    auto routes = route_table::route_rows();
    auto endpoints = route_table::endpoint_rows();
    auto hosts = route_table::route_hosts();
    // The length of the first table bounds the loop and also indexes the other two, so they need
    // at least as many rows. Numbers start at 1: index 0 holds row 1.
    for (std::size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(routes[i].slug);
        EXPECT_EQ(routes[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(endpoints[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(endpoints[i].slug, routes[i].slug);
        EXPECT_EQ(hosts[i].slug, routes[i].slug);
        // Upper limits for a row: five aliases and three key variables.
        EXPECT_LE(routes[i].aliases.count, 5u);
        EXPECT_LE(routes[i].env_vars.count, 3u);
    }
    EXPECT_EQ(all_provider_descriptors().front().slug, "openai");
    EXPECT_EQ(all_provider_descriptors().back().slug, "antigravity");
}

// A route may spell one name twice (`orca-router`, `orca_router`); two routes never share one.
TEST(ProviderRouteTable, NormalFormsOfSlugsAndAliasesAreUniqueAcrossRoutes) {
    // Maps each normal form to the slug of the route that claimed it first.
    std::map<std::string, std::string> owner;
    for (const auto& r : all_provider_descriptors()) {
        std::vector<std::string_view> names{r.slug};
        names.insert(names.end(), r.aliases.begin(), r.aliases.end());
        for (auto name : names) {
            // Emplace leaves an existing entry untouched, so the iterator then points at the
            // earlier owner. A repeat within the same route passes; one from another route fails
            // and both are named.
            auto [it, inserted] = owner.emplace(normalize_provider_slug(name), std::string(r.slug));
            EXPECT_TRUE(inserted || it->second == r.slug) << name << " clashes with a name of " << it->second;
        }
    }
}

TEST(ProviderRouteTable, EveryCredentialIdIsTheSlugOrAliasOfSomeRoute) {
    for (const auto& r : all_provider_descriptors()) {
        SCOPED_TRACE(r.slug);
        // Lookup also accepts spelling variants, so finding a route is not enough. The next check
        // demands the id exactly as the slug or an alias spells it.
        const auto* owner = lookup_provider_descriptor(r.credential_id);
        ASSERT_NE(owner, nullptr);
        bool named = owner->slug == r.credential_id ||
                     std::ranges::find(owner->aliases, r.credential_id) != owner->aliases.end();
        EXPECT_TRUE(named);
    }
    // Routes can share one stored key. Both siliconflow routes use "siliconflow", and the coding
    // plan uses the id of the token plan. An id may also be an alias: "claude-subscription" is not
    // the slug of the route that "claude-max" finds.
    EXPECT_EQ(lookup_provider_descriptor("siliconflow-CN")->credential_id, "siliconflow");
    EXPECT_EQ(lookup_provider_descriptor("claude-max")->credential_id, "claude-subscription");
    EXPECT_EQ(lookup_provider_descriptor("modelstudio-coding-plan")->credential_id, "modelstudio-token-plan");
    EXPECT_EQ(lookup_provider_descriptor("openai-codex")->credential_id, "openai-codex");
}

TEST(ProviderRouteTable, CredentialIdOfAnIdentifierIsItsRoutesKeyId) {
    using provider_catalog_data::provider_credential_id;
    // The identifier is resolved to a route first and the route then gives its key id. "
    // Claude_Max " is trimmed and normalized to "claude-max", an alias whose route keeps its key
    // under "claude-subscription". An unknown name gives no id, not the name itself.
    EXPECT_EQ(provider_credential_id("deepseek-anthropic"), std::optional<std::string>("deepseek"));
    EXPECT_EQ(provider_credential_id(" Claude_Max "), std::optional<std::string>("claude-subscription"));
    EXPECT_EQ(provider_credential_id("siliconflow_CN"), std::optional<std::string>("siliconflow"));
    EXPECT_EQ(provider_credential_id("codex"), std::optional<std::string>("openai-codex"));
    EXPECT_EQ(provider_credential_id("no-such-route"), std::nullopt);
}

TEST(ProviderRouteTable, FlagsMarkOneRetiredSixKeylessAndFourModelAwareRoutes) {
    EXPECT_EQ(slugs_where([](const auto& r) { return r.retired; }), std::vector<std::string>{"antigravity"});
    // The listing tests further down rely on these six: they count as configured even when no key
    // exists.
    EXPECT_EQ(slugs_where([](const auto& r) { return !r.requires_api_key; }),
              (std::vector<std::string>{"ollama", "vllm", "sglang", "lmstudio", "apple-playground", "custom"}));
    EXPECT_EQ(slugs_where([](const auto& r) { return r.model_aware; }),
              (std::vector<std::string>{"deepseek", "zevovadi", "opencode", "opencode-go"}));
}

TEST(ProviderRouteTable, NamesOneHundredTwentyNineDistinctKeyAndEndpointVariables) {
    // A set, so a variable read by several routes counts once. Adding a route that reuses known
    // names leaves the total unchanged.
    std::set<std::string_view> names;
    for (const auto& r : all_provider_descriptors()) {
        names.insert(r.env_vars.begin(), r.env_vars.end());
        if (r.endpoint_env_var) names.insert(*r.endpoint_env_var);
    }
    EXPECT_EQ(names.size(), 129u);
}

TEST(ProviderRouteTable, CloudEndpointsUseHttpsAndLocalOnesAreLoopback) {
    for (const auto& r : all_provider_descriptors()) {
        SCOPED_TRACE(r.slug);
        // The custom route is tested by name next to the billing class, since it too starts out on
        // the local machine. These endpoints may use plain http because the traffic does not leave
        // the host.
        if (r.billing_class == BillingClass::Local || r.slug == "custom") {
            EXPECT_TRUE(r.default_endpoint.starts_with("http://127.0.0.1:"));
        } else {
            EXPECT_TRUE(r.default_endpoint.starts_with("https://"));
            // No trailing slash is allowed, so that a request path beginning with a slash can be
            // appended without doubling it.
            EXPECT_FALSE(r.default_endpoint.ends_with("/"));
        }
        EXPECT_TRUE(r.credential_url.starts_with("https://"));
    }
    EXPECT_EQ(lookup_provider_descriptor("ollama")->default_endpoint, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(lookup_provider_descriptor("apple-playground")->default_endpoint, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(lookup_provider_descriptor("custom")->default_endpoint, "http://127.0.0.1:4000/v1");
    EXPECT_TRUE(lookup_provider_descriptor("openrouter")->default_endpoint.ends_with("/api/v1"));
    EXPECT_TRUE(lookup_provider_descriptor("qianfan")->credential_url.ends_with("/iam/#/iam/apikey/list"));
}

TEST(ProviderRouteTable, RoutesOfOneProviderShareItsApiHost) {
    auto host_of = [](std::string_view slug) {
        std::string_view url = lookup_provider_descriptor(slug)->default_endpoint;
        url.remove_prefix(std::string_view("https://").size());
        return std::string(url.substr(0, url.find('/')));
    };
    // Each pair reaches one service by two routes. Only the hosts have to agree; paths and
    // dialects may differ.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"openai", "openai-codex"},
        {"anthropic", "claude-subscription-directsdk-experimental"},
        {"gemini", "antigravity"},
        {"deepseek", "deepseek-anthropic"},
        {"qwen", "qwen-anthropic"},
        {"modelstudio-token-plan", "modelstudio-token-plan-anthropic"},
        {"modelstudio-coding-plan", "modelstudio-coding-plan-anthropic"},
        {"zai", "zai-anthropic"},
        {"minimax", "minimax-anthropic"},
        {"opencode", "opencode-go"},
    };
    for (const auto& [a, b] : pairs) EXPECT_EQ(host_of(a), host_of(b)) << a << " / " << b;
    // The table's Gemini host must contain the shared Google host constant, which the routing test
    // below uses to build its endpoints.
    EXPECT_NE(host_of("gemini").find(route_table::google_generative_language_host()), std::string::npos);
}

TEST(ProviderRouteTable, RequestProfilesAreSetOnFourRoutesOnly) {
    // Only routes with a profile enter the map, so comparing it whole also shows that no fifth
    // route has one.
    std::map<std::string, std::string> profiles;
    for (const auto& r : all_provider_descriptors()) {
        if (r.request_profile) profiles.emplace(r.slug, *r.request_profile);
    }
    EXPECT_EQ(profiles, (std::map<std::string, std::string>{{"openai", "standard"},
                                                            {"openai-codex", "codex"},
                                                            {"deepseek", "deepseek_stateless_plain_reasoning"},
                                                            {"concentrate", "concentrate"}}));
}

TEST(ProviderRouteTable, RowFieldsAreAssembledFromTheirColumns) {
    // One row is checked field by field because its values come from separate column tables; a
    // slip in joining them would show here as a value that belongs to another route.
    const auto* r = lookup_provider_descriptor("claude-subscription-directsdk-experimental");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->display_name, "Claude Subscription");
    EXPECT_EQ(std::vector<std::string_view>(r->aliases.begin(), r->aliases.end()),
              (std::vector<std::string_view>{"claude-subscription", "claude-max", "claude-code"}));
    // Converted to vectors so that order is compared as well as content: the subscription tokens
    // stand before the plain API key.
    EXPECT_EQ(std::vector<std::string_view>(r->env_vars.begin(), r->env_vars.end()),
              (std::vector<std::string_view>{"ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY"}));
    EXPECT_EQ(r->endpoint_env_var, std::optional<std::string_view>("ANTHROPIC_BASE_URL"));
    EXPECT_EQ(r->default_model, "claude-sonnet-4.6");
    EXPECT_EQ(r->wire_dialect, WireDialect::AnthropicMessages);
    EXPECT_EQ(r->billing_class, BillingClass::Subscription);
    EXPECT_EQ(r->pricing_vendor, "anthropic");
    EXPECT_TRUE(r->default_endpoint.ends_with("/v1"));
    EXPECT_TRUE(r->credential_url.ends_with("/settings"));

    // Shows the absent cases: this route has no endpoint variable and borrows the key id of
    // "qwen".
    const auto* q = lookup_provider_descriptor("qwen-anthropic");
    EXPECT_EQ(q->endpoint_env_var, std::nullopt);
    EXPECT_EQ(q->credential_id, "qwen");
    // The retired route names no key variable at all, so nothing in the environment can supply a
    // key for it.
    const auto* agy = lookup_provider_descriptor("antigravity");
    EXPECT_TRUE(agy->env_vars.empty());
    EXPECT_EQ(agy->endpoint_env_var, std::nullopt);
    EXPECT_TRUE(agy->default_endpoint.ends_with("/v1beta/openai"));
}

// ---------------------------------------------------------------- identifiers

TEST(ProviderSlugNormalForm, FollowsSeparatorAndCamelCaseRules) {
    // A dash goes in where a capital follows a lowercase letter or a digit: "OpenAI" gives
    // "open-ai" and "gpt4Turbo" gives "gpt4-turbo". Runs of capitals are not split, so "LMStudio"
    // becomes "lmstudio". An underscore turns into a dash without a second one being added before
    // "CN". Slashes stay, and the non-ASCII "Ü" is not lowercased.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"OPENAI", "openai"},
        {"OpenAI", "open-ai"},
        {"openaiCodex", "openai-codex"},
        {"lmStudio", "lm-studio"},
        {"LMStudio", "lmstudio"},
        {"OpenRouter", "open-router"},
        {"Claude_Max", "claude-max"},
        {"siliconflow_CN", "siliconflow-cn"},
        {"openai/GPT", "openai/gpt"},
        {"gpt4Turbo", "gpt4-turbo"},
        {"  OPENAI \t", "openai"},
        {"\u00a0OpenAI\u3000", "open-ai"},  // Unicode white space is trimmed too
        {"", ""},
        {"   ", ""},
        {"Ünï", "Ünï"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_provider_slug(input), expected) << input;
}

struct IdentifierCase {
    std::string_view input;
    // Holds the slug of the route found, not the spelling given; std::nullopt means that the
    // lookup must fail.
    std::optional<std::string_view> resolves_to;
};

TEST(ProviderLookup, ResolvesSlugsAliasesAndSpellingVariants) {
    // " OPENAI " becomes "openai" and is found, but "OpenAI" becomes "open-ai", which no route
    // bears. The slug "siliconflow-CN" contains capitals itself, so the table's names have to be
    // normalized as well before the two sides are compared.
    const IdentifierCase cases[] = {
        {" OPENAI ", "openai"},
        {"\u2003gemini\u00a0", "gemini"},
        {"OpenAI", std::nullopt},
        {"OpenRouter", std::nullopt},
        {"Claude_Max", "claude-subscription-directsdk-experimental"},
        {"siliconflow_CN", "siliconflow-CN"},
        {"siliconflow-cn", "siliconflow-CN"},
        {"SILICONFLOW-CN", "siliconflow-CN"},
        {"Scripted", std::nullopt},
        {"agy", "antigravity"},
        {"openai/gpt", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"codex", "openai-codex"},
        {"lmStudio", "lmstudio"},
        {"claude-subscription", "claude-subscription-directsdk-experimental"},
    };
    for (const auto& c : cases) {
        const auto* route = lookup_provider_descriptor(c.input);
        // A failed lookup is a null pointer, turned into std::nullopt here so that hits and
        // failures go through the same comparison.
        std::optional<std::string_view> got = route ? std::optional(route->slug) : std::nullopt;
        EXPECT_EQ(got, c.resolves_to) << "'" << c.input << "'";
    }
    // Lookup still returns the retired route; callers must test the flag before using it.
    EXPECT_TRUE(lookup_provider_descriptor("agy")->retired);
}

TEST(ProviderSuggestion, ProposesTheNearestListedRoute) {
    // Picks up where lookup gives up: "OpenAI" finds no route but still leads to "openai". Results
    // need not be the shortest candidate, since "ollam" proposes "ollama-cloud" and not "ollama".
    // Retired names, the empty string and input without a near match propose nothing.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"OpenAI", "openai"},
        {"OpenRouter", "openrouter"},
        {"ollam", "ollama-cloud"},
        {"gp", "openai"},
        {"openai/gpt", "openai"},
        {"zz", std::nullopt},
        {"x", std::nullopt},
        {"agy", std::nullopt},
        {"antigravity", std::nullopt},
        {"", std::nullopt},
        {"anthropc", "anthropic"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(suggest_provider_slug(input), expected) << "'" << input << "'";
}

TEST(ProviderRetirement, RefusalTextNamesTheReplacementRoute) {
    // Compared as a whole because it is the advice a user acts on: it gives the slug and the alias
    // of the retired route as well as the replacement and its key variable.
    EXPECT_EQ(kRetiredRouteRefusal,
              "Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) instead.");
    const auto* route = lookup_provider_descriptor("agy");
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(route->retired);
}

TEST(ProviderCredentialFamily, ComparesIdsIgnoringCaseWithOpenaiAndCodexAsOne) {
    // Case is ignored, and the OpenAI key and the Codex login count as one family in either order.
    // Sharing a vendor or a prefix is not enough: "anthropic" and "claude-subscription" stay
    // apart, and so do "openai" and "openai-api".
    EXPECT_TRUE(same_credential_family("openai", "OPENAI"));
    EXPECT_TRUE(same_credential_family("openai", "openai-codex"));
    EXPECT_TRUE(same_credential_family("OpenAI-Codex", "openai"));
    EXPECT_TRUE(same_credential_family("siliconflow", "SiliconFlow"));
    EXPECT_FALSE(same_credential_family("anthropic", "claude-subscription"));
    EXPECT_FALSE(same_credential_family("openai", "openai-api"));
}

// ---------------------------------------------------------------- listings

std::set<std::string> keys_of(const nlohmann::json& object) {
    // Comparing the full key set makes a surplus field fail just like one that was dropped, so a
    // new field cannot slip into a listing unnoticed.
    std::set<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.insert(k);
    return keys;
}

TEST(ProviderListing, WorkerRowsHoldOnlyThePickerFields) {
    // The count is stored next to the rows and must equal their number, 65, with the retired route
    // left out of both.
    auto result = provider_catalog_data::providers_list_result();
    EXPECT_EQ(keys_of(result), (std::set<std::string>{"count", "providers"}));
    EXPECT_EQ(result["count"], 65);
    ASSERT_EQ(result["providers"].size(), 65u);
    for (const auto& row : result["providers"]) {
        EXPECT_EQ(keys_of(row), (std::set<std::string>{"credentialUrl", "defaultModel", "envVars", "id", "label",
                                                       "requiresApiKey", "wireDialect"}));
        EXPECT_NE(row["id"], "antigravity");
    }
    // Rows keep the order of the table. The retired route is the 66th and last row there, so
    // leaving it out does not shift the others, and "custom" ends the list at index 64.
    const auto& first = result["providers"][0];
    EXPECT_EQ(first["id"], "openai");
    EXPECT_EQ(first["label"], "OpenAI API");
    EXPECT_EQ(first["wireDialect"], "chat_completions");
    EXPECT_EQ(first["defaultModel"], "gpt-6-luna");
    EXPECT_EQ(first["requiresApiKey"], true);
    EXPECT_EQ(first["envVars"], nlohmann::json::array({"OPENAI_API_KEY"}));
    EXPECT_EQ(result["providers"][64]["id"], "custom");
}

TEST(ProviderListing, CommandRowsHoldTheFullRouteDescription) {
    // Neither a variable reader nor stored ids are passed. An empty reader has to be tolerated,
    // and each row must still carry its "configured" field.
    auto result = provider_catalog_data::providers_command_listing({}, {});
    EXPECT_EQ(result["count"], 65);
    ASSERT_EQ(result["providers"].size(), 65u);
    for (const auto& row : result["providers"]) {
        // The same route is described under other names here: displayName replaces the worker's
        // label. The two listings are not interchangeable for a client.
        EXPECT_EQ(keys_of(row),
                  (std::set<std::string>{"aliases", "configured", "credentialUrl", "defaultEndpoint", "defaultModel",
                                         "displayName", "envVars", "id", "modelAware", "requiresApiKey",
                                         "wireDialect"}));
    }
    // Index 5 depends on table order, so a route inserted ahead of it moves this row.
    const auto& deepseek = result["providers"][5];
    EXPECT_EQ(deepseek["id"], "deepseek");
    EXPECT_EQ(deepseek["displayName"], "DeepSeek");
    EXPECT_EQ(deepseek["aliases"], nlohmann::json::array({"deepseek-chat", "deepseek-v4"}));
    EXPECT_EQ(deepseek["modelAware"], true);
    EXPECT_EQ(deepseek["wireDialect"], "chat_completions");
}

// Returns the ids in listing order, which lets a caller compare them with a fixed list.
std::vector<std::string> configured_ids(const nlohmann::json& listing) {
    std::vector<std::string> out;
    for (const auto& row : listing["providers"]) {
        if (row["configured"] == true) out.push_back(row["id"]);
    }
    return out;
}

TEST(ProviderListing, OnlyKeylessRoutesAreConfiguredWithoutAnyKey) {
    // The return type is written out because a lambda that returns only std::nullopt would
    // otherwise be deduced as std::nullopt_t.
    auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(configured_ids(provider_catalog_data::providers_command_listing(none, {})),
              (std::vector<std::string>{"ollama", "vllm", "sglang", "lmstudio", "apple-playground", "custom"}));
}

TEST(ProviderListing, KeyVariableOrStoredCredentialMakesRouteConfigured) {
    // Stands for the environment: one variable with a value, one that is set but empty, and the
    // rest unset.
    auto deepseek_key = [](std::string_view name) -> std::optional<std::string> {
        if (name == "DEEPSEEK_API_KEY") return "sk-test";
        if (name == "OPENAI_API_KEY") return "";  // an empty value does not count
        return std::nullopt;
    };
    // The second argument lists stored credential ids, not slugs. The single id "siliconflow"
    // therefore configures both siliconflow routes, just as one DeepSeek key configures both
    // DeepSeek routes.
    auto ids = configured_ids(provider_catalog_data::providers_command_listing(deepseek_key, {"siliconflow"}));
    for (std::string_view expected : {"deepseek", "deepseek-anthropic", "siliconflow", "siliconflow-CN"}) {
        EXPECT_NE(std::ranges::find(ids, expected), ids.end()) << expected;
    }
    EXPECT_EQ(std::ranges::find(ids, "openai"), ids.end());
    // Six routes that need no key plus the four above. The total shows that neither source
    // switched on any further route.
    EXPECT_EQ(ids.size(), 6u + 4u);
}

// ---------------------------------------------------------------- wire dialects

TEST(WireDialectNames, ParseOverrideAcceptsTheListedSpellingsOnly) {
    // Outer blanks and letter case do not matter, and dash and underscore are equivalent, but an
    // inner space is not: "chat completions" is refused. Vendor words pick one fixed dialect each,
    // so "openai" means chat completions while "codex" means responses. Empty input and unknown
    // input both give std::nullopt.
    const std::pair<std::string_view, std::optional<WireDialect>> cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Chat", WireDialect::ChatCompletions},
        {"openai-chat", WireDialect::ChatCompletions},
        {"Chat-Completions", WireDialect::ChatCompletions},
        {"openai", WireDialect::ChatCompletions},
        {"codex", WireDialect::OpenaiResponses},
        {"  openai-responses  ", WireDialect::OpenaiResponses},
        {"responses", WireDialect::OpenaiResponses},
        {"claude", WireDialect::AnthropicMessages},
        {"Anthropic_Messages", WireDialect::AnthropicMessages},
        {"messages", WireDialect::AnthropicMessages},
        {"GOOGLE", WireDialect::GoogleGemini},
        {"gemini", WireDialect::GoogleGemini},
        {"google-gemini", WireDialect::GoogleGemini},
        {"gemini-api", std::nullopt},
        {"chat completions", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        auto got = WireDialect::parse_override(input);
        EXPECT_EQ(got.has_value(), expected.has_value()) << "'" << input << "'";
        // The check above only records a mismatch and carries on, so both sides are tested again
        // before either is dereferenced.
        if (got && expected) {
            EXPECT_EQ(*got, *expected) << "'" << input << "'";
        }
    }
}

TEST(WireDialectNames, WireNamesAreTheListingTexts) {
    // These are the texts that the listings put in wireDialect, so renaming one changes what
    // clients receive.
    EXPECT_EQ(WireDialect(WireDialect::ChatCompletions).wire_name(), "chat_completions");
    EXPECT_EQ(WireDialect(WireDialect::AnthropicMessages).wire_name(), "anthropic_messages");
    EXPECT_EQ(WireDialect(WireDialect::OpenaiResponses).wire_name(), "openai_responses");
    EXPECT_EQ(WireDialect(WireDialect::GoogleGemini).wire_name(), "google_gemini");
    // Holds the type to a single byte. Adding a member to it would stop the build here.
    static_assert(sizeof(WireDialect) == 1);
}

// One call and its expected result. An empty endpoint means that none was given. The caller's
// default often differs from the expected dialect, so that a rule which did not fire shows up;
// where no rule applies the two are equal.
struct ModelAwareCase {
    std::string_view provider;
    std::string_view model;
    std::string_view endpoint;
    WireDialect caller_default;
    WireDialect expected_dialect;
    std::string_view expected_model;
};

TEST(ModelAwareRouting, ChoosesDialectAndUpstreamModelPerRoute) {
    using W = WireDialect;
    // Built from the table's own host constant, so these rows follow if that constant changes.
    const std::string google = "https://" + std::string(route_table::google_generative_language_host());
    const std::string google_native = google + "/v1beta";
    // Lies under the native path and ends in a slash, so a rule that looks only at the host or the
    // "/v1beta" prefix would mistake it for the native API.
    const std::string google_openai = google + "/v1beta/openai/";
    // For opencode, "opencode/gpt-5.6" loses its prefix and becomes "gpt-5.6-sol" on responses.
    // The prefix is case-sensitive: "Opencode/claude-x" keeps it and therefore goes to chat, not
    // to the Anthropic dialect. "grok-4.7" uses responses but "grok-4" does not. For deepseek,
    // flash models move to responses with no endpoint or the official one; with a loopback
    // endpoint they stay on chat.
    const ModelAwareCase cases[] = {
        // opencode
        {"opencode", "opencode/gpt-5.6", "", W::ChatCompletions, W::OpenaiResponses, "gpt-5.6-sol"},
        {"opencode", "GPT-5.5", "", W::AnthropicMessages, W::OpenaiResponses, "GPT-5.5"},
        {"opencode", "claude-sonnet-4.6", "", W::ChatCompletions, W::AnthropicMessages, "claude-sonnet-4.6"},
        {"opencode", "kimi", "", W::OpenaiResponses, W::ChatCompletions, "kimi"},
        {"opencode", "Opencode/claude-x", "", W::OpenaiResponses, W::ChatCompletions, "Opencode/claude-x"},
        {"opencode", "opencode-zen/muse-spark-1.3", "", W::ChatCompletions, W::OpenaiResponses, "muse-spark-1.3"},
        {"opencode", "grok-4.7", "", W::ChatCompletions, W::OpenaiResponses, "grok-4.7"},
        {"opencode", "grok-4", "", W::OpenaiResponses, W::ChatCompletions, "grok-4"},
        {"opencode", "qwen3.6-plus", "", W::ChatCompletions, W::AnthropicMessages, "qwen3.6-plus"},
        {"opencode", "  glm-5.3  ", "", W::OpenaiResponses, W::ChatCompletions, "glm-5.3"},
        // deepseek
        {"deepseek", "DeepSeek-V4-Flash", "", W::AnthropicMessages, W::OpenaiResponses, "DeepSeek-V4-Flash"},
        {"deepseek", "deepseek-flash", "https://api.deepseek.com/v1/", W::ChatCompletions, W::OpenaiResponses,
         "deepseek-flash"},
        {"deepseek", "DeepSeek-V4-Flash", "http://127.0.0.1:4000/v1", W::ChatCompletions, W::ChatCompletions,
         "DeepSeek-V4-Flash"},
        {"deepseek", "deepseek-v4-pro", "", W::OpenaiResponses, W::ChatCompletions, "deepseek-v4-pro"},
        // zevovadi, concentrate
        {"zevovadi", "Anthropic/claude-sonnet-5.5", "", W::ChatCompletions, W::AnthropicMessages,
         "Anthropic/claude-sonnet-5.5"},
        {"zevovadi", "deepseek/deepseek-v4-pro", "", W::AnthropicMessages, W::ChatCompletions,
         "deepseek/deepseek-v4-pro"},
        {"concentrate", "concentrate/gpt-5.4", "", W::ChatCompletions, W::OpenaiResponses, "gpt-5.4"},
        // opencode-go
        {"opencode-go", "Opencode_Go/GLM_5_2", "", W::OpenaiResponses, W::ChatCompletions, "glm-5.2"},
        {"opencode-go", "qwen3.7 plus", "", W::ChatCompletions, W::AnthropicMessages, "qwen3.7-plus"},
        {"opencode-go", "gpt-4o", "", W::GoogleGemini, W::GoogleGemini, "gpt-4o"},
        // gemini
        {"gemini", "gemini-4-carbon", "", W::GoogleGemini, W::GoogleGemini, "gemini-4-carbon"},
        {"gemini", "gemini-4-carbon", google_openai, W::GoogleGemini, W::ChatCompletions,
         "gemini-4-carbon"},
        {"google", "gemini-4-carbon", google_native, W::GoogleGemini, W::GoogleGemini, "gemini-4-carbon"},
        // routes without a rule, and unknown routes
        {"openai", " gpt-6-luna ", "", W::OpenaiResponses, W::OpenaiResponses, "gpt-6-luna"},
        {"no-such-route", "claude-x", "", W::GoogleGemini, W::GoogleGemini, "claude-x"},
    };
    // For opencode-go a known model is replaced by its roster id, while "gpt-4o" is not in the
    // roster and keeps both its name and the caller's dialect. Gemini drops to chat completions
    // only for the OpenAI-style endpoint. Routes without a rule, and unknown routes, return the
    // caller's dialect, and the model is still trimmed: " gpt-6-luna " loses its blanks.
    for (const auto& c : cases) {
        auto got = provider_catalog_data::resolve_model_aware_wire_and_model(c.provider, c.model, c.endpoint,
                                                                             c.caller_default);
        // Compares the names instead of the dialect values, so a failure prints readable text.
        EXPECT_EQ(got.wire_dialect.wire_name(), c.expected_dialect.wire_name()) << c.provider << " " << c.model;
        EXPECT_EQ(got.model, c.expected_model) << c.provider << " " << c.model;
    }
}

TEST(OpenCodeGoRoster, HoldsThirtyModelsAndMatchesOnlyWholeNames) {
    auto roster = provider_catalog_data::opencode_go_roster();
    // Stops the test if the size is wrong, because front and back need a roster that is not empty.
    ASSERT_EQ(roster.size(), 30u);
    EXPECT_EQ(roster.front().id, "deepseek-v4-pro");
    EXPECT_EQ(roster.back().id, "qwen3.6-plus");
    // 18 chat models and 4 responses models leave 8 of the 30 on other dialects, "minimax-m3"
    // among them.
    EXPECT_EQ(std::ranges::count_if(roster, [](auto& m) { return m.wire_dialect == WireDialect::ChatCompletions; }), 18);
    EXPECT_EQ(std::ranges::count_if(roster, [](auto& m) { return m.wire_dialect == WireDialect::OpenaiResponses; }), 4);

    // Case, underscores and spaces are forgiven: "GLM_5_2" finds "glm-5.2", where one underscore
    // stands for a dash and the other for a dot. "deepseek-flash" is a short name for a versioned
    // model. "glm-5" is merely the beginning of a roster name and finds nothing, and neither does
    // a route prefix with no model after it.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"Opencode_Go/GLM_5_2", "glm-5.2"},
        {"qwen3.7 plus", "qwen3.7-plus"},
        {"deepseek-flash", "deepseek-v4.1-flash"},
        {"DeepSeek-V4Pro", "deepseek-v4-pro"},
        {"mimo_v2_5_pro", "mimo-v2.5-pro"},
        {"opencode-go/grok-4.6", "grok-4.6"},
        {"gpt-4o", std::nullopt},
        {"glm-5", std::nullopt},
        {"opencode-go/", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        auto got = provider_catalog_data::resolve_opencode_go_model(input);
        std::optional<std::string_view> id = got ? std::optional(got->id) : std::nullopt;
        EXPECT_EQ(id, expected) << input;
    }
    // Dereferenced without a check, which is fine only for names the roster holds; "grok-4.6" was
    // already resolved in the loop above.
    EXPECT_EQ(provider_catalog_data::resolve_opencode_go_model("grok-4.6")->wire_dialect, WireDialect::OpenaiResponses);
    EXPECT_EQ(provider_catalog_data::resolve_opencode_go_model("minimax-m3")->wire_dialect,
              WireDialect::AnthropicMessages);
}

} // namespace
