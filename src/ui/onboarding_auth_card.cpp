// The card a terminal front end shows when a provider turned the credentials down, and the
// notice for a retired route.

#include <span>
#include <string>

#include "domain/types/provider_catalog_data.hpp"
#include "ui/onboarding.hpp"

namespace dz::ui::onboarding {

namespace {

namespace catalog = domain::types::provider_catalog_data;

// Builds the boxed, coloured text for a rejected provider request and returns it; nothing is
// printed here. `format_auth_error_card` looks the provider up in the catalog, hands a retired
// route over to `retired_notice`, and otherwise fills the card from the descriptor or from
// fallbacks. `is_auth_failure_text` picks the reason line from the error text. Both boxes draw
// their borders with `box_line`, and no state is kept between calls.
constexpr std::string_view kCustomKeyVariable = "CUSTOM_LLM_API_KEY";
constexpr std::string_view kUnknownRoutePortal = "openrouter";

// The fill starts at 2 because the two corner pieces take one column each. It counts glyphs, not
// bytes: "─" is several bytes long in UTF-8, so padding by the length of `line` would come out
// short.
std::string box_line(std::string_view left, std::string_view right) {
    std::string line(left);
    for (std::size_t i = 2; i < kBoxWidth; ++i) line += "─";
    line += right;
    line += '\n';
    return yellow(line);
}

// The separator goes in only once something has been written, so {"A", "B"} with " / " gives "A /
// B", a single part stays bare and an empty list gives an empty string.
std::string joined(std::span<const std::string_view> parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string retired_notice() {
    const auto rail = yellow("│");
    std::string out = "\n";
    out += box_line("┌", "┐");
    out += rail + "  " + bold("RETIRED PROVIDER SELECTOR — ACTION REQUIRED") + "  " + rail + "\n";
    out += box_line("├", "┤");
    out += rail + "  " + red(domain::types::kRetiredRouteRefusal) + "\n";
    out += rail + "    1. Switch in session: " + cyan("/provider gemini") + "\n";
    out += rail + "    2. Export Gemini key: " + cyan("export GEMINI_API_KEY=\"AIza...\"") + "\n";
    out += box_line("└", "┘");
    return out;
}

} // namespace

// A plain, case-sensitive substring search where one hit is enough: "HTTP 401" and "Invalid API
// key" match, "invalid api key" does not.
bool is_auth_failure_text(std::string_view error_text) {
    constexpr std::string_view kMarkers[] = {"401", "API key", "Authorization"};
    for (const auto marker : kMarkers) {
        if (error_text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::string format_auth_error_card(std::string_view error_text, std::string_view provider_id, std::string_view model) {
    const auto* route = catalog::lookup_provider_descriptor(provider_id);
    if (route != nullptr && route->retired) return retired_notice();

    // These values stand for a provider the catalog does not know: its id serves as both display
    // name and key slot, and the custom key variable is the one to export.
    std::string display_name(provider_id);
    std::string expected_variables(kCustomKeyVariable);
    std::string export_variable(kCustomKeyVariable);
    std::string key_slot(provider_id);
    std::string portal;
    if (route != nullptr) {
        display_name = route->display_name;
        // A known route without variables of its own keeps the custom variable set above. The
        // check also guards `front()`, which must not be called on an empty list.
        if (!route->env_vars.empty()) {
            expected_variables = joined(route->env_vars, " / ");
            export_variable = route->env_vars.front();
        }
        key_slot = route->credential_id;
        portal = route->credential_url;
    } else if (const auto* fallback = catalog::lookup_provider_descriptor(kUnknownRoutePortal)) {
        portal = fallback->credential_url;
    }

    // A view is enough here, since both texts are string literals and outlive the card.
    const std::string_view reason =
        is_auth_failure_text(error_text) ? "Missing or invalid API key." : "Request failed to authenticate with the provider.";

    const auto rail = yellow("│");
    std::string out = "\n";
    out += box_line("┌", "┐");
    out += rail + "  " + bold("AUTHENTICATION REQUIRED — LLM PROVIDER ERROR") + "  " + rail + "\n";
    out += box_line("├", "┤");
    out += rail + "  Provider '" + cyan(provider_id) + "' (" + dim(display_name) + ") with model '" + dim(model) +
           "' rejected the request.\n";
    out += rail + "  Reason: " + red(reason) + " (expected env: " + cyan(expected_variables) + ")\n";
    out += rail + "  Credential portal: " + dim(portal) + "\n";
    out += yellow("│\n");
    out += rail + "  " + bold("HOW TO RESOLVE:") + " Choose one of the following solutions:\n";
    out += rail + "    1. Export provider key:    " + cyan("export " + export_variable + "=\"<YOUR_KEY>\"") + "\n";
    out += rail + "    2. Save to local vault:    " +
           cyan("dovozad-udiza config set key." + key_slot + " \"<YOUR_KEY>\"") + "\n";
    out += rail + "    3. Switch live in session: " + cyan("/provider list  (or /provider ollama)") + "\n";
    out += rail + "    4. Run setup wizard:       " + cyan("dovozad-udiza init") + "\n";
    out += rail + "    5. Test runtime offline:   " + cyan("dovozad-udiza demo") + "\n";
    out += box_line("└", "┘");
    return out;
}

} // namespace dz::ui::onboarding
