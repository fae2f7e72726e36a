#pragma once
// The route table as data: rows in table order, kept apart from the code that reads them so
// that each row can be compared with its source line by line. Besides provider_catalog_data
// and the tests, only the provider client includes this header, for its host settings.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/provider_catalog_data.hpp"

namespace dz::domain::types::route_table {

// Up to five names of a row (aliases or credential variables).
struct NameList {
    std::array<std::string_view, 5> items{};
    std::size_t count = 0;

    constexpr NameList(std::initializer_list<std::string_view> names) {
        for (auto name : names) items[count++] = name;
    }
    constexpr std::span<const std::string_view> view() const { return {items.data(), count}; }
};

inline constexpr unsigned kNoFlags = 0;
inline constexpr unsigned kKey = 1;         // requires_api_key
inline constexpr unsigned kModelAware = 2;  // model_aware
inline constexpr unsigned kRetired = 4;     // retired

// Columns: slug, display name, aliases, key variables, endpoint variable, default model,
// dialect, billing, flags.
struct RouteRow {
    int number;
    std::string_view slug;
    std::string_view display_name;
    NameList aliases;
    NameList env_vars;
    std::optional<std::string_view> endpoint_env_var;
    std::string_view default_model;
    WireDialect wire_dialect;
    BillingClass billing_class;
    unsigned flags;
};

// Columns: slug, endpoint path (or a whole loopback URL), credential page path, credential
// id (empty for "same as the slug"), pricing vendor.
struct EndpointRow {
    int number;
    std::string_view slug;
    std::string_view endpoint_path;
    std::string_view credential_page_path;
    std::string_view credential_id;
    std::string_view pricing_vendor;
};

// Host settings of a route: the API host of its default endpoint (empty for loopback
// endpoints, which the endpoint rows give whole) and the web host of its credential page.
struct RouteHosts {
    std::string_view slug;
    std::string_view api_host;
    std::string_view site_host;
};

struct RequestProfileRow {
    std::string_view slug;
    std::string_view profile;
};

inline constexpr std::size_t kRouteCount = 66;
inline constexpr std::size_t kOpenCodeGoRosterSize = 30;

std::span<const RouteRow> route_rows();
std::span<const EndpointRow> endpoint_rows();
std::span<const RouteHosts> route_hosts();
std::span<const RequestProfileRow> request_profiles();
std::span<const provider_catalog_data::OpenCodeGoModel> opencode_go_roster_rows();

// Marker of Google's Generative Language API in endpoint URLs.
std::string_view google_generative_language_host();
// The two API hosts of DeepSeek whose base URLs count as the official endpoint.
std::span<const std::string_view> deepseek_official_hosts();

// Addresses of the public provider APIs that the provider client compares endpoints with.
// Settings, not table rows: a process uses the defaults; tests point them at a fake.
struct ProviderHostSettings {
    // The OpenAI API base with its "/v1" path, compared byte for byte to pick the ChatGPT
    // account route and the 401 fallback.
    std::string openai_api_base;
    // An endpoint containing it names the OpenAI API (prompt-cache keys go only there).
    std::string openai_api_host;
    // Lower-cased DeepSeek API bases (each host bare, with "/v1" and with "/beta").
    std::vector<std::string> deepseek_api_bases;
    // An Anthropic-dialect endpoint without it is a proxy, which also gets bearer auth.
    std::string anthropic_api_host;
    std::string google_generative_language_host;
    // Alibaba Cloud's international, mainland and DashScope API domains.
    std::vector<std::string> alibaba_api_domains;
    // The project's public page, sent to OpenRouter as the referer.
    std::string referer_page;
};

const ProviderHostSettings& default_provider_host_settings();

} // namespace dz::domain::types::route_table
