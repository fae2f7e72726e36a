#include "ui/user_config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "plumbing/ascii_text.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/home_dir.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/private_dirs.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui {

namespace json = dz::plumbing::json;
namespace fs = std::filesystem;

std::mutex USER_CONFIG_IO_LOCK;

namespace {

constexpr std::string_view kConfigFolderName = ".vaveviv";
constexpr std::string_view kConfigFileName = "config.json";
constexpr std::string_view kLockFileName = "config.json.lock";
constexpr mode_t kConfigFolderMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr std::string_view kNotARegularFile = "not a regular file";

std::atomic<std::uint64_t> g_save_counter{0};

// The outcome of reading config.json as text.
struct FileText {
    enum class Kind { Text, Missing, Unreadable } kind = Kind::Missing;
    std::string text;
    std::string error;  // for Unreadable: the system's (or our) reason
};

FileText read_config_text(const fs::path& path) {
    // Opened without waiting, so that a FIFO at the file's name (no writer) cannot hang the
    // program; only a regular file is read.
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return {FileText::Kind::Missing, {}, {}};
        return {FileText::Kind::Unreadable, {}, plumbing::last_os_error_text()};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {FileText::Kind::Unreadable, {}, plumbing::last_os_error_text()};
    if (S_ISDIR(st.st_mode)) return {FileText::Kind::Unreadable, {}, plumbing::os_error_text(EISDIR)};
    if (!S_ISREG(st.st_mode)) return {FileText::Kind::Unreadable, {}, std::string(kNotARegularFile)};
    std::string text;
    char buf[16 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {FileText::Kind::Unreadable, {}, plumbing::last_os_error_text()};
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!plumbing::utf8::is_valid(text)) {
        return {FileText::Kind::Unreadable, {}, "stream did not contain valid UTF-8"};
    }
    return {FileText::Kind::Text, std::move(text), {}};
}

std::string read_failure_text(const fs::path& path, const std::string& reason) {
    return "Failed to read " + path.string() + ": " + reason;
}

std::string invalid_json_text(const fs::path& path, const json::JsonError& error) {
    return "Invalid JSON in " + path.string() + ": " + error.what();
}

// The regular file (not a link) named "<file>.corrupt.<anything>" beside `path` that holds
// exactly `text`, or an empty path. Every run loads the configuration, so without this check
// each run of a damaged file would leave one more copy.
fs::path identical_copy(const fs::path& path, std::string_view text) {
    const std::string prefix = path.filename().string() + ".corrupt.";
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = it->path();
        if (!entry.filename().string().starts_with(prefix)) continue;
        std::error_code status_ec;
        const auto status = fs::symlink_status(entry, status_ec);
        if (status_ec || !fs::is_regular_file(status)) continue;
        if (fs::file_size(entry, status_ec) != text.size() || status_ec) continue;
        const auto copy = read_config_text(entry);
        if (copy.kind == FileText::Kind::Text && copy.text == text) return entry;
    }
    return {};
}

// Keeps a copy of a file that did not decode, since it may hold keys the user wants back:
// mode 0600, written through the atomic helper so a symlink at the copy's name is replaced,
// not followed, and an older copy of that name is replaced. One copy of the same bytes is
// enough. Gives the copy that holds the bytes, or an empty path when none could be made.
fs::path set_aside_corrupt(const fs::path& path, std::string_view text) {
    if (auto existing = identical_copy(path, text); !existing.empty()) return existing;
    auto copy = path;
    copy += ".corrupt." + std::to_string(::getpid());
    if (!plumbing::atomic_write_file(copy, text)) return {};
    return copy;
}

// The one load of the file at `path`; every loader is a view of what this finds.
ConfigLoad load_at(const fs::path& path, CorruptConfig corrupt) {
    auto file = read_config_text(path);
    switch (file.kind) {
    case FileText::Kind::Missing: return {{ConfigFileState::Missing, {}, {}, {}, {}}, std::nullopt};
    case FileText::Kind::Unreadable:
        return {{ConfigFileState::Unreadable, read_failure_text(path, file.error), path, file.error, {}},
                std::nullopt};
    case FileText::Kind::Text: break;
    }
    auto config = read_config(file.text);
    if (!config) {
        fs::path copy;
        if (corrupt == CorruptConfig::SetAside) copy = set_aside_corrupt(path, file.text);
        return {{ConfigFileState::SetAsideCorrupt, invalid_json_text(path, config.error()), path,
                 config.error().what(), std::move(copy)},
                std::nullopt};
    }
    return {{ConfigFileState::Loaded, {}, {}, {}, {}}, std::move(*config)};
}

Result<void> ensure_config_dir(const fs::path& dir) {
    if (auto made = plumbing::create_private_dirs(dir); !made) {
        return std::unexpected(Error::text("Failed to create " + dir.string() + ": " + plumbing::os_error_text(made.error())));
    }
    // Keys live here, so an existing folder is tightened too; a failure to do so does not
    // stop the save.
    (void)::chmod(dir.c_str(), kConfigFolderMode);
    return {};
}

// Holds an flock on config.json.lock for as long as it lives, so engine processes take
// turns at read-modify-write of config.json.
class ConfigFileLock {
public:
    static Result<ConfigFileLock> acquire(const fs::path& dir) {
        const auto path = dir / kLockFileName;
        plumbing::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
        if (!fd) return std::unexpected(Error::text("Failed to open " + path.string() + ": " + plumbing::last_os_error_text()));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::text("Failed to lock " + path.string() + ": " + plumbing::last_os_error_text()));
        }
        return ConfigFileLock(std::move(fd));
    }

private:
    explicit ConfigFileLock(plumbing::UniqueFd fd) : fd_(std::move(fd)) {}
    plumbing::UniqueFd fd_;  // closing it releases the flock
};

std::string trimmed(std::string_view s) { return std::string(plumbing::utf8::trim(s)); }

} // namespace

// ---------------------------------------------------------------- damaged files

std::string config_damage_sentence(const ConfigLoadReport& report) {
    const std::string path = report.path.string();
    if (report.state == ConfigFileState::Unreadable) {
        return "The configuration file " + path + " cannot be read (" + report.reason + ").";
    }
    if (report.copy.empty()) {
        return "The configuration file " + path + " is damaged (" + report.reason + "); no copy of it could be made.";
    }
    return "The configuration file " + path + " is damaged (" + report.reason + "); a copy is at " +
           report.copy.string() + ".";
}

std::string config_damage_warning(const ConfigLoadReport& report) {
    return "Warning: " + config_damage_sentence(report) + " Its settings are not used until it is repaired or removed.";
}

// ---------------------------------------------------------------- record text

std::string config_to_indented(const VavevivUserConfig& config) { return json::to_indented(config); }

std::expected<VavevivUserConfig, json::JsonError> read_config(std::string_view text) {
    return json::read_record<VavevivUserConfig>(text);
}

ProviderKeyIdLookup route_table_key_ids() { return &domain::types::provider_catalog_data::provider_credential_id; }

std::string provider_key_id(std::string_view provider_name, const ProviderKeyIdLookup& key_id_of) {
    const auto name = plumbing::utf8::trim(provider_name);
    if (key_id_of) {
        if (auto id = key_id_of(name)) return *id;
    }
    return plumbing::ascii_lower(name);
}

// ---------------------------------------------------------------- the file

Result<fs::path> VavevivUserConfig::config_dir(const plumbing::env::Reader& env) {
    auto home = plumbing::user_home_dir(env);
    if (!home) {
        return std::unexpected(Error::text(
            "Cannot locate the configuration folder: HOME is not set and the password database has no home folder "
            "for this user."));
    }
    return *home / kConfigFolderName;
}

Result<fs::path> VavevivUserConfig::config_path(const plumbing::env::Reader& env) {
    return DZ_TRY(config_dir(env)) / kConfigFileName;
}

Result<ConfigLoad> VavevivUserConfig::load_with_report(CorruptConfig corrupt,
                                                       const plumbing::env::Reader& env) {
    return load_at(DZ_TRY(config_path(env)), corrupt);
}

std::optional<VavevivUserConfig> VavevivUserConfig::load(const plumbing::env::Reader& env) {
    auto loaded = load_with_report(CorruptConfig::SetAside, env);
    if (!loaded) return std::nullopt;
    return std::move(loaded->config);
}

ConfigDiagnostic VavevivUserConfig::load_diagnostic(const plumbing::env::Reader& env) {
    // A path that cannot even be examined counts as no file here, as it always has.
    const auto path = config_path(env);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) return ConfigNotPresent{};
    auto loaded = load_at(*path, CorruptConfig::Leave);
    switch (loaded.report.state) {
    case ConfigFileState::Loaded: return std::move(*loaded.config);
    case ConfigFileState::Missing: return ConfigNotPresent{};
    case ConfigFileState::SetAsideCorrupt:
    case ConfigFileState::Unreadable: break;
    }
    return std::move(loaded.report.diagnostic);
}

namespace {

// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int kMaxConfigLinkHops = 40;

// A configuration file that is a link (into a dotfiles checkout) stays one: the new text
// replaces the file the link leads to, atomically in that file's own folder.
Result<std::filesystem::path> file_behind_links(std::filesystem::path path) {
    for (int hop = 0; hop < kMaxConfigLinkHops; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec)) return path;
        auto target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return std::unexpected(
                Error::text("Cannot read the link " + path.string() + ": " + ec.message()));
        path = target.is_absolute() ? std::move(target) : path.parent_path() / target;
    }
    return std::unexpected(
        Error::text("The configuration file " + path.string() + " is a loop of links."));
}

} // namespace

Result<void> VavevivUserConfig::save(const plumbing::env::Reader& env) const {
    const auto dir = DZ_TRY(config_dir(env));
    DZ_TRY(ensure_config_dir(dir));
    const auto path = DZ_TRY(file_behind_links(dir / kConfigFileName));
    plumbing::AtomicWriteOptions options;
    options.temp_name = std::string(kConfigFileName) + ".tmp." + std::to_string(::getpid()) + "." +
                        std::to_string(g_save_counter.fetch_add(1));
    auto written = plumbing::atomic_write_file(path, config_to_indented(*this), options);
    if (!written) return std::unexpected(Error::text(written.error().message()));
    return {};
}

Error config_damaged_error(const ConfigLoadReport& report) {
    return Error::coded(std::string(kConfigDamagedCode), config_damage_sentence(report) + " Repair or remove " +
                                                             report.path.string() + ", then try again.");
}

Result<ConfigLoadReport> VavevivUserConfig::load_change_save(const Change& change, const plumbing::env::Reader& env) {
    std::lock_guard guard(USER_CONFIG_IO_LOCK);
    const auto dir = DZ_TRY(config_dir(env));
    DZ_TRY(ensure_config_dir(dir));
    auto file_lock = DZ_TRY(ConfigFileLock::acquire(dir));
    auto loaded = load_at(dir / kConfigFileName, CorruptConfig::SetAside);
    if (loaded.report.damaged()) return std::unexpected(config_damaged_error(loaded.report));
    auto config = std::move(loaded.config).value_or(VavevivUserConfig{});
    if (change(config, loaded.report)) DZ_TRY(config.save(env));
    return std::move(loaded.report);
}

// ---------------------------------------------------------------- the record

VavevivUserConfig VavevivUserConfig::redacted_for_display() const {
    auto copy = *this;
    if (copy.api_key) copy.api_key = plumbing::text_tokens::mask_secret_preview(*copy.api_key);
    for (auto& [name, key] : copy.provider_keys) key = plumbing::text_tokens::mask_secret_preview(key);
    return copy;
}

std::map<std::string, std::string> VavevivUserConfig::effective_provider_keys(const ProviderKeyIdLookup& key_id_of) const {
    auto keys = provider_keys;
    if (!provider || !api_key) return keys;
    const auto key = trimmed(*api_key);
    if (key.empty()) return keys;
    const auto id = provider_key_id(*provider, key_id_of);
    // A blank provider names no key id; nothing sensible can be stored under "".
    if (id.empty()) return keys;
    keys.try_emplace(id, key);
    return keys;
}

void VavevivUserConfig::set_provider_key(std::string_view provider_name, std::string_view key,
                                         const ProviderKeyIdLookup& key_id_of) {
    const auto id = provider_key_id(provider_name, key_id_of);
    if (id.empty()) return;
    const auto value = trimmed(key);
    if (value.empty()) provider_keys.erase(id);
    else provider_keys.insert_or_assign(id, value);
}

void VavevivUserConfig::record_recent_selection(std::string_view provider_name, std::string_view model_name,
                                                std::string_view reasoning) {
    const auto p = trimmed(provider_name);
    const auto m = trimmed(model_name);
    if (p.empty() || m.empty()) return;
    auto r = trimmed(reasoning);
    if (r.empty()) r = kDefaultReasoning;
    const auto prefix = p + "|" + m + "|";
    std::erase_if(recent_models, [&](const std::string& entry) { return entry.starts_with(prefix); });
    recent_models.insert(recent_models.begin(), prefix + r);
    if (recent_models.size() > kMaxRecentModels) recent_models.resize(kMaxRecentModels);
}

std::vector<RecentSelection> VavevivUserConfig::parsed_recent_selections() const {
    std::vector<RecentSelection> out;
    for (const auto& entry : recent_models) {
        const auto first = entry.find('|');
        if (first == std::string::npos) continue;
        const auto second = entry.find('|', first + 1);
        std::string_view view(entry);
        RecentSelection s;
        s.provider = trimmed(view.substr(0, first));
        if (second == std::string::npos) {
            s.model = trimmed(view.substr(first + 1));
        } else {
            s.model = trimmed(view.substr(first + 1, second - first - 1));
            s.reasoning = trimmed(view.substr(second + 1));
        }
        if (s.reasoning.empty()) s.reasoning = kDefaultReasoning;
        if (s.provider.empty() || s.model.empty()) continue;
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::string> VavevivUserConfig::resolve_env_or_dotenv(const std::string& name,
                                                                    const std::map<std::string, std::string>& dotenv,
                                                                    const plumbing::env::Reader& env) {
    if (auto value = env(name); value && !value->empty() && plumbing::utf8::is_valid(*value)) return value;
    if (auto it = dotenv.find(name); it != dotenv.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

} // namespace dz::ui
