/*
 * Assembles the provider routes from static tables and answers questions about them: lookup by
 * name, typo suggestions, listings, whether a route is configured, and which wire dialect and
 * model name a request gets. Lookup brings both the input and the table's names to one normal form
 * before comparing them. The descriptors hold views into strings owned by a function-local static,
 * which is built on first use and not changed afterwards. Model-aware routing finds the route
 * first, then branches on its slug, and falls back to the caller's default dialect.
 */
#include "domain/types/provider_catalog_data.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "domain/types/provider_route_table.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/edit_distance.hpp"

namespace dz::domain::types {

using plumbing::ascii_lower;
using plumbing::ascii_lower_char;
using plumbing::is_ascii_digit;
using plumbing::is_ascii_lower;
using plumbing::is_ascii_upper;

// ---------------------------------------------------------------- wire dialects

std::string_view WireDialect::wire_name() const {
    switch (value_) {
    case ChatCompletions: return "chat_completions";
    case AnthropicMessages: return "anthropic_messages";
    case OpenaiResponses: return "openai_responses";
    case GoogleGemini: return "google_gemini";
    }
    // Reached only when value_ holds none of the enumerators.
    return "chat_completions";
}

std::optional<WireDialect> WireDialect::parse_override(std::string_view text) {
    auto trimmed = plumbing::utf8::trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::string name = ascii_lower(trimmed);
    // With dashes turned into underscores, the table needs one spelling per name:
    // "OpenAI-Responses" is looked up as "openai_responses".
    std::ranges::replace(name, '-', '_');

    struct Name {
        std::string_view text;
        WireDialect::Value dialect;
    };
    static constexpr Name kNames[] = {
        {"chat", ChatCompletions},          {"openai", ChatCompletions},
        {"openai_chat", ChatCompletions},   {"chat_completions", ChatCompletions},
        {"claude", AnthropicMessages},      {"messages", AnthropicMessages},
        {"anthropic", AnthropicMessages},   {"anthropic_messages", AnthropicMessages},
        {"codex", OpenaiResponses},         {"responses", OpenaiResponses},
        {"openai_responses", OpenaiResponses},
        {"gemini", GoogleGemini},           {"google", GoogleGemini},
        {"google_gemini", GoogleGemini},
    };
    for (const auto& n : kNames) {
        if (name == n.text) return WireDialect(n.dialect);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- identifiers

std::string normalize_provider_slug(std::string_view text) {
    auto trimmed = plumbing::utf8::trim(text);
    std::string out;
    out.reserve(trimmed.size() + 4);
    // A separator means the words are already split, so capitals add no dash: "OpenAI_Codex"
    // becomes "openai-codex", not "open-ai-codex". A '/' is kept as it is.
    if (trimmed.find_first_of("-_/") != std::string_view::npos) {
        for (char c : trimmed) out += c == '_' ? '-' : ascii_lower_char(c);
        return out;
    }
    // Camel case: a '-' goes before an upper-case letter that follows a lower-case letter
    // or a digit of the input, so "OpenAI" splits once and "OPENAI" not at all.
    char previous = '\0';
    for (char c : trimmed) {
        if (is_ascii_upper(c)) {
            if (is_ascii_lower(previous) || is_ascii_digit(previous)) out += '-';
            out += ascii_lower_char(c);
        } else {
            out += c;
        }
        // Remembers the input's character, not the lowered one written to out. Otherwise the 'I'
        // of "OpenAI" would follow a lower-case 'a' and get a dash of its own.
        previous = c;
    }
    return out;
}

// Works on the ids as given, without the slug normal form: "OpenAI" and "openai-codex" belong
// together, but "openai_codex" is not taken for "openai-codex". The lambda fixes which side is
// which, so it is called both ways round.
bool same_credential_family(std::string_view a, std::string_view b) {
    if (plumbing::equals_ignore_ascii_case(a, b)) return true;
    auto is_openai_pair = [](std::string_view x, std::string_view y) {
        return plumbing::equals_ignore_ascii_case(x, "openai") && plumbing::equals_ignore_ascii_case(y, "openai-codex");
    };
    return is_openai_pair(a, b) || is_openai_pair(b, a);
}

namespace provider_catalog_data {
namespace {

// The descriptors with their endpoints and credential pages put together from the rows
// and the host settings once; the texts are owned here for the life of the program.
class AssembledRoutes {
public:
    AssembledRoutes() {
        auto rows = route_table::route_rows();
        auto endpoints = route_table::endpoint_rows();
        auto hosts = route_table::route_hosts();
        // One index walks all three tables, so they must keep the same order and hold at least
        // kRouteCount entries. A row moved in only one of them would give a route another route's
        // endpoint or host.
        for (std::size_t i = 0; i < route_table::kRouteCount; ++i) {
            const auto& row = rows[i];
            const auto& ep = endpoints[i];
            const auto& host = hosts[i];
            endpoint_texts_[i] = endpoint_url(ep.endpoint_path, host.api_host);
            credential_urls_[i] = "https://" + std::string(host.site_host) + std::string(ep.credential_page_path);

            ProviderDescriptor& d = descriptors_[i];
            d.slug = row.slug;
            d.display_name = row.display_name;
            d.aliases = row.aliases.view();
            d.env_vars = row.env_vars.view();
            d.endpoint_env_var = row.endpoint_env_var;
            // This is a view into the string filled above. The string has to be complete before
            // the view is taken and must not be assigned again, as that could leave the view
            // pointing at freed or changed text.
            d.default_endpoint = endpoint_texts_[i];
            d.default_model = row.default_model;
            d.credential_url = credential_urls_[i];
            // An empty credential id in the table means that the key is stored under the route's
            // own slug.
            d.credential_id = ep.credential_id.empty() ? row.slug : ep.credential_id;
            d.pricing_vendor = ep.pricing_vendor;
            d.request_profile = request_profile_of(row.slug);
            d.wire_dialect = row.wire_dialect;
            d.billing_class = row.billing_class;
            d.requires_api_key = (row.flags & route_table::kKey) != 0;
            d.model_aware = (row.flags & route_table::kModelAware) != 0;
            d.retired = (row.flags & route_table::kRetired) != 0;
        }
    }
    // A copy's descriptors would still point into the strings of the object it was copied from, so
    // copying is disabled. That also leaves the class without an implicit move.
    AssembledRoutes(const AssembledRoutes&) = delete;
    AssembledRoutes& operator=(const AssembledRoutes&) = delete;

    std::span<const ProviderDescriptor> descriptors() const { return descriptors_; }

private:
    // A path that is already a full URL is used unchanged and the host is ignored. Any other path
    // is appended as it stands, so it has to bring its own leading slash.
    static std::string endpoint_url(std::string_view path, std::string_view api_host) {
        if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
        std::string url = "https://" + std::string(api_host);
        if (path != "/") url += path;  // "/" is the bare host
        return url;
    }
    static std::optional<std::string_view> request_profile_of(std::string_view slug) {
        for (const auto& p : route_table::request_profiles()) {
            if (p.slug == slug) return p.profile;
        }
        return std::nullopt;
    }

    // These two arrays own text that descriptors_ refers to. Their fixed size keeps each string
    // object in place, which matters because a short string may keep its characters inside the
    // object itself.
    std::array<std::string, route_table::kRouteCount> endpoint_texts_;
    std::array<std::string, route_table::kRouteCount> credential_urls_;
    std::array<ProviderDescriptor, route_table::kRouteCount> descriptors_;
};

// The language runs this initialization once, even when several threads make the first call. Spans
// and descriptor pointers taken from the object therefore stay valid until static objects are
// destroyed at exit.
const AssembledRoutes& assembled_routes() {
    static const AssembledRoutes routes;
    return routes;
}

// A variable that is set but empty counts as not set.
bool has_value(const std::optional<std::string>& v) { return v.has_value() && !v->empty(); }

nlohmann::json string_array(std::span<const std::string_view> names) {
    auto out = nlohmann::json::array();
    for (auto n : names) out.push_back(std::string(n));
    return out;
}

} // namespace

std::span<const ProviderDescriptor> all_provider_descriptors() { return assembled_routes().descriptors(); }

// Slugs and aliases of the whole table are tried before any credential id. A route's credential id
// can therefore not win over a later route that has the same text as its slug or alias. Within
// each pass the first row in table order wins.
const ProviderDescriptor* lookup_provider_descriptor(std::string_view identifier) {
    const std::string wanted = normalize_provider_slug(identifier);
    auto routes = all_provider_descriptors();
    for (const auto& route : routes) {
        if (normalize_provider_slug(route.slug) == wanted) return &route;
        for (auto alias : route.aliases) {
            if (normalize_provider_slug(alias) == wanted) return &route;
        }
    }
    for (const auto& route : routes) {
        if (normalize_provider_slug(route.credential_id) == wanted) return &route;
    }
    return nullptr;
}

std::optional<std::string> provider_credential_id(std::string_view identifier) {
    if (const auto* route = lookup_provider_descriptor(identifier)) return std::string(route->credential_id);
    return std::nullopt;
}

std::optional<std::string_view> suggest_provider_slug(std::string_view identifier) {
    const std::string wanted = normalize_provider_slug(identifier);
    // A single character is too little to guess from: by the prefix rule below it would be one
    // edit away from every slug that starts with it.
    if (wanted.size() <= 1) return std::nullopt;
    // Short names tolerate fewer edits, since two changes in a four-letter name could turn it into
    // something unrelated: four bytes allow one edit, five allow two.
    const std::size_t allowed = wanted.size() < 5 ? 1 : 2;

    const ProviderDescriptor* candidate = nullptr;
    std::size_t candidate_distance = std::numeric_limits<std::size_t>::max();
    for (const auto& route : all_provider_descriptors()) {
        if (route.retired) continue;
        const std::string slug = normalize_provider_slug(route.slug);
        std::size_t d = plumbing::levenshtein_distance(wanted, slug);
        // A prefix of the slug (or the slug of a prefix) counts as one edit away.
        if (wanted.starts_with(slug) || slug.starts_with(wanted)) d = wanted == slug ? 0 : 1;
        // Aliases can only lower the distance and get no prefix rule. A close alias still leads to
        // the route's slug being suggested, not the alias.
        for (auto alias : route.aliases) {
            d = std::min(d, plumbing::levenshtein_distance(wanted, normalize_provider_slug(alias)));
        }
        // The comparison is strict, so on a tie the route that comes earlier in the table is kept.
        if (d <= allowed && (candidate == nullptr || d < candidate_distance)) {
            candidate = &route;
            candidate_distance = d;
        }
    }
    if (candidate == nullptr) return std::nullopt;
    return candidate->slug;
}

// Trailing slashes are removed from endpoint only, so openai_api_base has to be passed without one
// or nothing will match. The comparison is exact, letter case included.
bool route_uses_chatgpt_account(std::string_view canonical_provider, std::string_view endpoint,
                                std::string_view openai_api_base, bool has_key) {
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    if (endpoint != openai_api_base) return false;
    return canonical_provider == kChatGptAccountRoute || (canonical_provider == "openai" && !has_key);
}

std::size_t listed_provider_count() {
    auto routes = all_provider_descriptors();
    return static_cast<std::size_t>(std::ranges::count_if(routes, [](const auto& r) { return !r.retired; }));
}

nlohmann::json providers_list_result() {
    auto rows = nlohmann::json::array();
    for (const auto& route : all_provider_descriptors()) {
        if (route.retired) continue;
        // Each inner pair starts with a string, so the JSON library builds an object from the list
        // and appends it as one row.
        rows.push_back({
            {"id", std::string(route.slug)},
            {"label", std::string(route.display_name)},
            {"wireDialect", std::string(route.wire_dialect.wire_name())},
            {"defaultModel", std::string(route.default_model)},
            {"requiresApiKey", route.requires_api_key},
            {"envVars", string_array(route.env_vars)},
            {"credentialUrl", std::string(route.credential_url)},
        });
    }
    nlohmann::json result = nlohmann::json::object();
    // The count is taken before rows is moved into the result, because the moved-from value no
    // longer holds the rows.
    result["count"] = rows.size();
    result["providers"] = std::move(rows);
    return result;
}

bool is_provider_configured(const ProviderDescriptor& route, const VariableLookup& lookup_variable,
                            const std::set<std::string, std::less<>>& stored_credential_ids) {
    if (!route.requires_api_key) return true;
    for (auto name : route.env_vars) {
        // Calling an empty std::function throws, so a missing lookup is skipped and the stored ids
        // alone decide.
        if (lookup_variable && has_value(lookup_variable(name))) return true;
    }
    // Compared exactly, without the normal form, so the set must hold ids spelled as in the table.
    // The set's transparent comparator allows the search with a string view.
    return stored_credential_ids.contains(route.credential_id);
}

// The configured flag is worked out anew on each call. For a route that needs a key,
// lookup_variable is asked for its variables in order until one has a non-empty value.
nlohmann::json providers_command_listing(const VariableLookup& lookup_variable,
                                         const std::set<std::string, std::less<>>& stored_credential_ids) {
    auto rows = nlohmann::json::array();
    for (const auto& route : all_provider_descriptors()) {
        if (route.retired) continue;
        rows.push_back({
            {"id", std::string(route.slug)},
            {"displayName", std::string(route.display_name)},
            {"aliases", string_array(route.aliases)},
            {"wireDialect", std::string(route.wire_dialect.wire_name())},
            {"defaultModel", std::string(route.default_model)},
            {"defaultEndpoint", std::string(route.default_endpoint)},
            {"envVars", string_array(route.env_vars)},
            {"requiresApiKey", route.requires_api_key},
            {"modelAware", route.model_aware},
            {"configured", is_provider_configured(route, lookup_variable, stored_credential_ids)},
            {"credentialUrl", std::string(route.credential_url)},
        });
    }
    nlohmann::json result = nlohmann::json::object();
    result["count"] = rows.size();
    result["providers"] = std::move(rows);
    return result;
}

// ---------------------------------------------------------------- model-aware routing

namespace {

using plumbing::contains;

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
    return std::ranges::find(options, text) != options.end();
}

// The endpoint's path end as the OpenAI-compatible markers see it: trimmed, lower-cased,
// without query or fragment, without trailing slashes.
std::string endpoint_path_for_markers(std::string_view endpoint) {
    std::string t = ascii_lower(plumbing::utf8::trim(endpoint));
    // When neither character occurs, find_first_of gives npos, the largest size, and min keeps the
    // full length. The cut comes before the slashes are dropped, so "/openai/?x=1" ends up as
    // "/openai".
    t.resize(std::min(t.size(), t.find_first_of("?#")));
    while (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

// Expects a name already in lower case. The two length checks are shortcuts that change no result:
// "gpt-5", the shortest text matched below, has five bytes, and "claude-", the shortest after the
// second check, has seven.
WireDialect opencode_zen_dialect(std::string_view lowered) {
    if (lowered.size() < 5) return WireDialect::ChatCompletions;
    if (lowered.starts_with("gpt-5") || lowered.starts_with("gpt-6")) return WireDialect::OpenaiResponses;
    // These names must match in full, unlike the prefixes above: "gpt-5-mini" uses the Responses
    // dialect, while "grok-4.5-fast" falls through to chat completions.
    if (is_one_of(lowered, {"grok-build-0.1", "grok-4.7", "grok-4.6", "grok-4.5"})) return WireDialect::OpenaiResponses;
    if (lowered.size() < 7) return WireDialect::ChatCompletions;
    if (lowered.starts_with("claude-")) return WireDialect::AnthropicMessages;
    if (is_one_of(lowered, {"qwen3.7-max", "qwen3.7-plus", "qwen3.6-plus", "qwen3.5-plus", "qwen3.8-flash"})) {
        return WireDialect::AnthropicMessages;
    }
    return WireDialect::ChatCompletions;
}

// At most one prefix is removed, and only in lower case. Rules are checked on a lowered copy, but
// the returned model keeps the caller's letters: "opencode/Claude-X" gives "Claude-X" with the
// Anthropic dialect.
ModelAwareRoute route_opencode_zen(std::string_view model) {
    std::string_view rest = model;
    if (rest.starts_with("opencode/")) rest.remove_prefix(std::string_view("opencode/").size());
    else if (rest.starts_with("opencode-zen/")) rest.remove_prefix(std::string_view("opencode-zen/").size());
    const std::string lowered = ascii_lower(rest);
    // Only the bare name is replaced. The general rule would pick the same dialect but pass
    // "gpt-5.6" on unchanged, so this test has to come first.
    if (lowered == "gpt-5.6") return {WireDialect::OpenaiResponses, "gpt-5.6-sol"};
    if (contains(lowered, "muse-spark")) return {WireDialect::OpenaiResponses, std::string(rest)};
    return {opencode_zen_dialect(lowered), std::string(rest)};
}

bool is_official_deepseek_endpoint(std::string_view endpoint) {
    std::string_view t = plumbing::utf8::trim(endpoint);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    // A blank endpoint, or one made only of slashes, counts as the official one.
    if (t.empty()) return true;
    const std::string lowered = ascii_lower(t);
    for (auto host : route_table::deepseek_official_hosts()) {
        const std::string base = "https://" + std::string(host);
        // The whole text is compared, so plain http, an explicit port or any other path makes the
        // endpoint unofficial.
        if (lowered == base || lowered == base + "/v1" || lowered == base + "/beta") return true;
    }
    return false;
}

} // namespace

// An unknown provider, or a slug without a branch below, gets the default dialect and the trimmed
// model. The descriptor's model_aware flag is not read here, so a new model-aware route also needs
// its own branch if it is to differ from that default.
ModelAwareRoute resolve_model_aware_wire_and_model(std::string_view provider_id, std::string_view requested_model,
                                                    std::string_view endpoint, WireDialect default_dialect) {
    const std::string model(plumbing::utf8::trim(requested_model));
    // The lookup accepts aliases and credential ids, which is why the branches compare the slug of
    // the route found and not provider_id.
    const ProviderDescriptor* route = lookup_provider_descriptor(provider_id);
    if (route == nullptr) return {default_dialect, model};
    const std::string_view slug = route->slug;

    if (slug == "gemini") {
        const std::string path = endpoint_path_for_markers(endpoint);
        const bool openai_compatible =
            path.ends_with("/openai") || contains(path, "/openai/") || path.ends_with("/chat/completions");
        // The explicit WireDialect is needed: the enumeration and the class convert into each
        // other, so a bare enumerator would leave the type of the conditional ambiguous.
        return {openai_compatible ? WireDialect(WireDialect::ChatCompletions) : default_dialect, model};
    }
    if (slug == "opencode") return route_opencode_zen(model);
    if (slug == "deepseek") {
        const std::string lowered = ascii_lower(model);
        const bool flash = lowered == "deepseek-v4-flash" || lowered == "deepseek-flash";
        // Both conditions are needed: the same flash model behind another endpoint uses chat
        // completions. The default dialect plays no part on this route.
        if (flash && is_official_deepseek_endpoint(endpoint)) return {WireDialect::OpenaiResponses, model};
        return {WireDialect::ChatCompletions, model};
    }
    if (slug == "zevovadi") {
        // The prefix selects the dialect but stays in the returned model, unlike the prefix in the
        // next branch, which is removed.
        const bool anthropic = ascii_lower(model).starts_with("anthropic/");
        return {anthropic ? WireDialect::AnthropicMessages : WireDialect::ChatCompletions, model};
    }
    if (slug == "concentrate") {
        std::string_view rest = model;
        if (rest.starts_with("concentrate/")) rest.remove_prefix(std::string_view("concentrate/").size());
        return {WireDialect::OpenaiResponses, std::string(rest)};
    }
    if (slug == "opencode-go") {
        // A match returns the roster's own id in place of the user's spelling; without one, the
        // trimmed model goes on as typed.
        if (auto found = resolve_opencode_go_model(model)) return {found->wire_dialect, std::string(found->id)};
        return {default_dialect, model};
    }
    return {default_dialect, model};
}

std::span<const OpenCodeGoModel> opencode_go_roster() { return route_table::opencode_go_roster_rows(); }

// Brings a spelling to roster form step by step, then searches for an exact match.
// "OpenCode_Go/Kimi K2-6" becomes "opencode-go/kimi-k2-6", loses its prefix, and turns into
// "kimi-k2.6" through the alias table. The dashes have to be in place before the prefix and alias
// tests, which know only that form.
std::optional<OpenCodeGoModel> resolve_opencode_go_model(std::string_view model) {
    std::string name = ascii_lower(plumbing::utf8::trim(model));
    for (char& c : name) {
        if (c == '_' || c == ' ') c = '-';
    }
    constexpr std::string_view kPrefix = "opencode-go/";
    if (name.size() >= kPrefix.size() && name.starts_with(kPrefix)) name.erase(0, kPrefix.size());

    struct Alias {
        std::string_view from;
        std::string_view to;
    };
    static constexpr Alias kAliases[] = {
        {"glm-5-2", "glm-5.2"},
        {"glm-5-1", "glm-5.1"},
        {"grok-4-5", "grok-4.5"},
        {"kimi-k2-6", "kimi-k2.6"},
        {"mimo-v2-5", "mimo-v2.5"},
        {"mimo-v2-5-pro", "mimo-v2.5-pro"},
        {"kimi-k2-7-code", "kimi-k2.7-code"},
        {"deepseek-v4pro", "deepseek-v4-pro"},
        {"deepseek-v4flash", "deepseek-v4-flash"},
        {"deepseek-flash", "deepseek-v4.1-flash"},
    };
    for (const auto& alias : kAliases) {
        if (name == alias.from) {
            name = alias.to;
            // Only one alias is applied, so each entry has to lead straight to a roster id and
            // cannot go through another alias.
            break;
        }
    }
    for (const auto& row : opencode_go_roster()) {
        // The row's id is compared as it stands, so a roster id with a capital, a space or an
        // underscore could never be found.
        if (row.id == name) return row;
    }
    return std::nullopt;
}

} // namespace provider_catalog_data
} // namespace dz::domain::types
