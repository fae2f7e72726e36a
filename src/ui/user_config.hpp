#pragma once
// The user configuration `~/.vaveviv/config.json`: its record, where it lives, loading it
// (with damaged files set aside), saving it atomically, and the small operations the
// command line, the worker and the provider code apply to it.
//
// Every writer of the file goes through `load_change_save`, which holds the process-wide
// `USER_CONFIG_IO_LOCK` and an flock on `config.json.lock` from the load to the rename, so
// two engine processes changing different keys do not lose each other's change.
// Lock order: the worker's shared-state lock first, then this one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plumbing/env.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/result.hpp"

namespace dz::ui {

inline constexpr std::size_t kMaxRecentModels = 8;
inline constexpr std::string_view kDefaultReasoning = "default";
// A workspace `.env` larger than this is not read: it comes from the workspace, which may be
// a cloned repository, and is read on every start.
inline constexpr std::uint64_t kMaxDotenvBytes = 1024 * 1024;

// A parsed entry of `recent_models`: "<provider>|<model>|<reasoning>".
struct RecentSelection {
    std::string provider;
    std::string model;
    std::string reasoning;

    bool operator==(const RecentSelection&) const = default;
};

// Gives a provider's key id - the route's `credential_id`, shared by every route of one
// vendor account - when the catalog knows the provider by id or alias; nothing otherwise.
using ProviderKeyIdLookup = std::function<std::optional<std::string>(std::string_view provider)>;

// The lookup over the provider route table; the default wherever a key id is needed.
ProviderKeyIdLookup route_table_key_ids();

// What became of `config.json` when it was loaded.
enum class ConfigFileState {
    Loaded, // read and decoded
    Missing, // no such file
    SetAsideCorrupt, // did not decode; copied to config.json.corrupt.<pid> (unless left)
    Unreadable, // present but could not be read as text (a folder, not UTF-8, …)
};

struct ConfigLoadReport {
    ConfigFileState state = ConfigFileState::Missing;
    // For `Unreadable` and `SetAsideCorrupt`: the `load_diagnostic` text of the file.
    std::string diagnostic;
    // For `Unreadable` and `SetAsideCorrupt`: the file, and why it was not used (the system's
    // or the parser's words).
    std::filesystem::path path;
    std::string reason;
    // For `SetAsideCorrupt`: the copy that holds the damaged bytes (a new one or an earlier
    // one of the same bytes); empty when no copy was made.
    std::filesystem::path copy;

    // The file exists but its settings cannot be used.
    bool damaged() const {
        return state == ConfigFileState::SetAsideCorrupt || state == ConfigFileState::Unreadable;
    }
};

// The code of the refusal to write over a configuration file that is damaged.
inline constexpr std::string_view kConfigDamagedCode = "CONFIG_DAMAGED";

// What a damaged file is, in one sentence: "The configuration file … is damaged (…); a copy
// is at …." (or "… cannot be read (…).").
std::string config_damage_sentence(const ConfigLoadReport& report);
// The refusal to write over a damaged file: `kConfigDamagedCode`, the damage sentence and
// "Repair or remove …, then try again."
Error config_damaged_error(const ConfigLoadReport& report);
// The one warning a start prints for a damaged file, without its line end.
std::string config_damage_warning(const ConfigLoadReport& report);

struct ConfigLoad;

// Whether a load copies a file that did not decode aside before the caller may replace it.
enum class CorruptConfig { SetAside, Leave };

struct ConfigNotPresent {
    bool operator==(const ConfigNotPresent&) const = default;
};

struct VavevivUserConfig;
// `load_diagnostic`: not present, the configuration, or an error text.
using ConfigDiagnostic = std::variant<ConfigNotPresent, VavevivUserConfig, std::string>;

// Process-wide guard around every read-modify-write of `config.json`.
extern std::mutex USER_CONFIG_IO_LOCK;

struct VavevivUserConfig {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> endpoint;
    std::optional<std::string> api_key;
    std::optional<std::string> workspace_root;
    std::map<std::string, std::string> provider_keys;
    std::map<std::string, std::string> provider_endpoints;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> wire_dialect;
    std::vector<std::string> fallback_providers;
    std::vector<std::string> recent_models;
    std::optional<std::string> profile;

    bool operator==(const VavevivUserConfig&) const = default;

    // ---- the file

    // `.vaveviv` in the user's home folder (see `plumbing::user_home_dir`); an error when
    // there is no home folder at all, so nothing gets written relative to the working folder.
    static Result<std::filesystem::path> config_dir(const plumbing::env::Reader& env = plumbing::env::process());
    static Result<std::filesystem::path> config_path(const plumbing::env::Reader& env = plumbing::env::process());

    // The one loader: the file's state with the record when it decoded, the diagnostic
    // ("Failed to read {}: {}" or "Invalid JSON in {}: {}") when it did not; an error only
    // when there is no configuration folder. With `SetAside`, a file that does not decode is
    // first copied to "config.json.corrupt.<pid>" (mode 0600) beside it, unless a copy of
    // the same bytes is already there.
    static Result<ConfigLoad> load_with_report(
        CorruptConfig corrupt, const plumbing::env::Reader& env = plumbing::env::process());
    // `load_with_report` for callers that use the default when there is nothing: the
    // record, or nothing when the file is missing, unreadable or damaged (set aside).
    static std::optional<VavevivUserConfig> load(const plumbing::env::Reader& env = plumbing::env::process());
    // `load_with_report` as the doctor shows it: not present, the record, or why there is
    // nothing. Copies nothing.
    static ConfigDiagnostic load_diagnostic(const plumbing::env::Reader& env = plumbing::env::process());
    // Writes the file atomically: folder 0700, file 0600, no final newline.
    Result<void> save(const plumbing::env::Reader& env = plumbing::env::process()) const;

    // Loads (the default when there is nothing to load), lets `change` edit the record,
    // and saves it when `change` returns true - all under the configuration locks. A file
    // that exists but cannot be used (damaged, unreadable, not a regular file) is never
    // written over, since that would drop every setting in it: the result is then the
    // `kConfigDamagedCode` error, whose message asks the user to repair or remove the file,
    // and `change` is not called. `change` must not call back into this helper.
    using Change = std::function<bool(VavevivUserConfig& config, const ConfigLoadReport& report)>;
    static Result<ConfigLoadReport> load_change_save(const Change& change,
                                                     const plumbing::env::Reader& env = plumbing::env::process());

    // ---- the record

    // A copy with `api_key` and every value of `provider_keys` masked for display.
    VavevivUserConfig redacted_for_display() const;
    // `provider_keys`, plus the trimmed `api_key` under the key id of `provider` unless
    // that id already has an entry.
    std::map<std::string, std::string> effective_provider_keys(
        const ProviderKeyIdLookup& key_id_of = route_table_key_ids()) const;
    // Stores the trimmed key under the provider's key id; a blank key removes the entry.
    void set_provider_key(std::string_view provider_name, std::string_view key,
                          const ProviderKeyIdLookup& key_id_of = route_table_key_ids());
    void record_recent_selection(std::string_view provider_name, std::string_view model_name,
                                 std::string_view reasoning);
    std::vector<RecentSelection> parsed_recent_selections() const;

    // The workspace's `.env` as a sorted map: one NAME=value per line, "export " allowed,
    // "#" comments, quoted values unquoted but not unescaped, a later line replacing an
    // earlier one. A file that cannot be read (missing, not a regular file, over
    // `kMaxDotenvBytes`, not UTF-8) gives an empty map.
    static std::map<std::string, std::string> read_dotenv_map(const std::filesystem::path& workspace);

    // The variable's value from the environment when set, valid UTF-8 and not empty; else
    // the `.env` map's non-empty value; else nothing.
    static std::optional<std::string> resolve_env_or_dotenv(
        const std::string& name, const std::map<std::string, std::string>& dotenv,
        const plumbing::env::Reader& env = plumbing::env::process());
};

// What one load of `config.json` found, and the record when it decoded.
struct ConfigLoad {
    ConfigLoadReport report;
    std::optional<VavevivUserConfig> config;
};

std::string config_to_indented(const VavevivUserConfig& config);
std::expected<VavevivUserConfig, plumbing::json::JsonError> read_config(std::string_view text);

// The key id of a provider: the lookup's answer, or the trimmed, ASCII-lower-cased text.
std::string provider_key_id(std::string_view provider_name,
                            const ProviderKeyIdLookup& key_id_of = route_table_key_ids());

} // namespace dz::ui

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::ui::VavevivUserConfig> {
    using C = dz::ui::VavevivUserConfig;
    static constexpr auto is_none = [](const std::optional<std::string>& v) { return !v.has_value(); };
    static constexpr std::string_view name = "VavevivUserConfig";
    // The first five are always written (null when absent) and must be present in the
    // array form; the rest are left out when empty and may be left off the array's end.
    static constexpr auto fields = std::make_tuple(
        nullable("provider", &C::provider), nullable("model", &C::model), nullable("endpoint", &C::endpoint),
        nullable("api_key", &C::api_key), nullable("workspace_root", &C::workspace_root),
        defaulted("provider_keys", &C::provider_keys).skip_if_empty(),
        defaulted("provider_endpoints", &C::provider_endpoints).skip_if_empty(),
        defaulted("reasoning_effort", &C::reasoning_effort).skip_if(is_none),
        defaulted("wire_dialect", &C::wire_dialect).skip_if(is_none),
        defaulted("fallback_providers", &C::fallback_providers).skip_if_empty(),
        defaulted("recent_models", &C::recent_models).skip_if_empty(),
        defaulted("profile", &C::profile).skip_if(is_none));
};

} // namespace dz::plumbing::json
