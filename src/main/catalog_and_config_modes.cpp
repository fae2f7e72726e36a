// The listings and configuration commands: no engine is built for them.

#include <string>

#include "infrastructure/providers/pricing_updater.hpp"
#include "main/modes.hpp"
#include "plumbing/json/value.hpp"
#include "ui/catalog_listings.hpp"
#include "ui/engine_bootstrap.hpp"
#include "ui/user_config.hpp"
#include "ui/config_commands.hpp"
#include "ui/console.hpp"

namespace dz::main {

namespace {

using ui::VavevivUserConfig;
namespace console = ui::console;

void print_document(const nlohmann::json& document) {
    console::write_stdout(plumbing::json::to_indented(document) + "\n");
}

// Adds the newline itself, so callers pass a bare line. Since it never returns, code after a
// failed check may use the checked value without an else branch.
[[noreturn]] void fail(const std::string& line) {
    console::write_stderr(line + "\n");
    console::exit_now(1);
}

// Gives back a path or ends the process with status 1, so no caller has to handle a missing path.
std::string config_path_text() {
    auto path = VavevivUserConfig::config_path();
    if (!path) fail("Error: " + path.error().message);
    return path->string();
}

} // namespace

// The catalog stays null when no refresh was asked for and also when one failed, and both cases
// end at the snapshot below. A failed refresh is therefore only a warning: the listing is still
// printed and the mode ends normally. The warning goes to standard error so that standard output
// holds nothing but the JSON document.
void run_models_mode(const ui::CliArgs& args) {
    auto& registry = infrastructure::global_pricing_registry();
    domain::interfaces::CatalogSnapshot catalog;
    if (args.mode.refresh) {
        auto refreshed = registry.refresh_live_catalog();
        if (refreshed) {
            catalog = std::move(*refreshed);
        } else {
            console::write_stderr("Live model catalog refresh failed (" + refreshed.error().message +
                                  "); using cached/embedded catalog.\n");
        }
    }
    if (!catalog) catalog = registry.snapshot_catalog();
    const std::string provider = args.provider.value_or(std::string(ui::catalog_listings::kDefaultListedProvider));
    print_document(ui::catalog_listings::models_listing(*catalog, provider));
}

void run_providers_mode(const ui::CliArgs& args) {
    const auto dotenv = VavevivUserConfig::read_dotenv_map(args.cwd);
    const auto config = VavevivUserConfig::load();
    // The plain listing is written by the engine's provider switcher, so this branch builds an
    // engine; the JSON one needs only the two maps read above.
    if (!ui::is_json_format(args.format)) return run_plain_providers_mode(args);
    print_document(ui::catalog_listings::providers_listing(dotenv, config));
}

void run_config_show_mode(const ui::CliArgs&) {
    const auto path = config_path_text();
    auto loaded = VavevivUserConfig::load_with_report(ui::CorruptConfig::SetAside);
    if (!loaded) fail("Error: " + loaded.error().message);
    // A file that is there but unusable is not "no file": saying so would invite a
    // `config set` or an `init` that starts from nothing.
    if (loaded->report.damaged()) fail(ui::config_damage_sentence(loaded->report));
    // Having no file is a normal answer, given on standard output with status 0, unlike the two
    // failures above.
    if (!loaded->config) {
        console::write_stdout("No configuration file found at " + path + "\n");
        return;
    }
    console::write_stdout(ui::config_to_indented(ui::config_commands::config_for_display(*loaded->config)) + "\n");
}

void run_config_set_mode(const ui::CliArgs& args) {
    // Both are filled in by the callback below through its reference capture: `refusal` when the
    // setting is turned down, `note` when it is applied.
    std::optional<std::string> refusal;
    std::string note;
    auto saved = VavevivUserConfig::load_change_save([&](VavevivUserConfig& config, const ui::ConfigLoadReport&) {
        const auto workspace = ui::bootstrap_workspace_root(args);
        auto applied = ui::config_commands::apply_config_setting(
            config, args.mode.key, args.mode.value, ui::config_commands::builtin_profile_ids(),
            [&](const VavevivUserConfig& current) { return ui::route_provider_without_option(current, workspace); });
        if (!applied) {
            refusal = std::move(applied).error().message;
            return false;
        }
        note = std::move(*applied);
        return true;
    });
    // Tested before `saved`, so a setting that was turned down is reported in its own words,
    // without the "Failed to save config" prefix.
    if (refusal) fail(*refusal);
    if (!saved && saved.error().code == ui::kConfigDamagedCode) fail("Error: " + saved.error().message);
    if (!saved) fail("Failed to save config: " + saved.error().message);
    console::write_stdout("Configuration updated at " + config_path_text() + "\n");
    if (!note.empty()) console::write_stdout(note + "\n");
}

} // namespace dz::main
