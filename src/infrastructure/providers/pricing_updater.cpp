/*
 * Keeps the pricing catalog usable from the first moment and renews it over HTTP. Construction
 * fills in the missing hooks and loads catalog and tag from disk; after that, readers take shared
 * snapshots while a refresh installs new objects. The background path checks the offline switch,
 * the age and the in-flight flag, then hands the same blocking refresh to the spawn hook. That
 * refresh sends a conditional GET, retries once after a gateway error, and either renews the
 * timestamp or parses, stores and publishes a new catalog. Failed requests and parses leave the
 * catalog in memory as it was, and disk errors do not fail a refresh.
 */
#include "infrastructure/providers/pricing_updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "infrastructure/net/curl_http_client.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/home_dir.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/private_dirs.hpp"
#include "plumbing/task_pool.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;
using domain::interfaces::CatalogSnapshot;
using domain::interfaces::HttpErrorKind;
using domain::interfaces::HttpMethod;
using domain::interfaces::HttpRequest;
using domain::interfaces::HttpResponseHead;
using domain::types::ModelPricingCatalog;

namespace {

constexpr std::string_view kStateFolderName = ".vaveviv";
constexpr std::string_view kCacheFileName = "pricing_catalog.json";
constexpr std::string_view kTtlVariable = "VAVEVIV_PRICING_TTL_SECS";
constexpr std::string_view kOfflineVariable = "VAVEVIV_OFFLINE_PRICING";
constexpr std::string_view kCatalogUrlVariable = "VAVEVIV_MODEL_CATALOG_URL";
constexpr std::string_view kDiskCacheSource = "disk_cache";
constexpr std::string_view kCachedSourceSuffix = "_cached";
constexpr mode_t kCacheFolderMode = 0700;
constexpr mode_t kCacheFileMode = 0600;
// A sidecar is a short token; anything much longer than a tag is not one.
constexpr std::size_t kSidecarReadCap = 64 * 1024;

// Shared by all registries in the process, because two refreshes may write the same cache path at
// the same time and each needs a temporary file of its own.
std::atomic<std::uint64_t> g_catalog_write_sequence{0};

// Reads at most `cap` bytes of a file; nothing when it cannot be opened or read.
std::optional<std::string> read_file_prefix(const fs::path& path, std::size_t cap) {
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string bytes;
    char buf[64 * 1024];
    while (bytes.size() < cap) {
        // Never asks for more than is left under the cap. With a cap of 4194305 bytes, 64 full
        // reads of 65536 leave a last read of a single byte.
        const std::size_t want = std::min(sizeof buf, cap - bytes.size());
        const ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0) {
            // A signal interrupted the read before it moved data, so the same read is tried again
            // instead of giving up the file.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

// The catalog a cache file holds, laid over the baseline; nothing when the file is missing,
// too large, not UTF-8, unreadable as a catalog or without entries.
std::optional<ModelPricingCatalog> load_cached_catalog(const fs::path& cache_path) {
    // The one byte beyond the cap tells a full file from an oversized one: 4194304 bytes are
    // accepted, while reading 4194305 proves the file too large without loading the rest.
    auto bytes = read_file_prefix(cache_path, kCatalogByteCap + 1);
    if (!bytes || bytes->size() > kCatalogByteCap || !plumbing::utf8::is_valid(*bytes)) return std::nullopt;
    auto file = plumbing::json::read_record<ModelPricingCatalog>(*bytes);
    if (!file || file->entries.empty()) return std::nullopt;

    auto catalog = ModelPricingCatalog::embedded_baseline();
    // Marks the catalog as coming from disk: a stored source "x" becomes "x_cached". A refresh
    // writes the newly parsed catalog, not this one, so the suffix does not pile up from start to
    // start.
    catalog.source = file->source.empty() ? std::string(kDiskCacheSource) : file->source + std::string(kCachedSourceSuffix);
    catalog.fetched_at_ms = file->fetched_at_ms;
    // Entries from the file are applied after the baseline, so models known only to the baseline
    // stay available. Moving them out is fine because `file` is not used again.
    for (auto& [key, entry] : file->entries) catalog.upsert_entry(std::move(entry));
    return catalog;
}

std::optional<std::string> load_sidecar_tag(const fs::path& cache_path) {
    auto bytes = read_file_prefix(etag_sidecar_path(cache_path), kSidecarReadCap + 1);
    if (!bytes || bytes->size() > kSidecarReadCap || !plumbing::utf8::is_valid(*bytes)) return std::nullopt;
    // The trimmed text is a view into `bytes`, which is why the function returns a string of its
    // own.
    const auto tag = plumbing::utf8::trim(*bytes);
    if (tag.empty() || tag.size() > kMaxEtagBytes) return std::nullopt;
    return std::string(tag);
}

// An entity tag usable as a header value: once the white space around it is gone, visible
// ASCII and tabs only (a space inside is no tag), and not blank.
std::optional<std::string> usable_etag(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    const auto tag = plumbing::utf8::trim(*header);
    if (tag.empty()) return std::nullopt;
    for (const char ch : tag) {
        const auto c = static_cast<unsigned char>(ch);
        // The tag is later sent back as a request header, so control bytes such as a line break
        // must not get through. A value of "abc" in its quotes passes; "a b" is refused for the
        // space.
        if (c != '\t' && (c < 0x21 || c > 0x7E)) return std::nullopt;
    }
    return std::string(tag);
}

// Only these three statuses earn the second attempt; a 500 or a 429 is reported after the first.
bool is_gateway_error(int status) { return status == 502 || status == 503 || status == 504; }

std::string catalog_url(const plumbing::env::Reader& env) {
    // Looked up on each refresh and not stored, so a changed value counts from the next refresh
    // on.
    if (auto value = env(std::string(kCatalogUrlVariable));
        value && plumbing::utf8::is_valid(*value) && !plumbing::utf8::is_blank(*value)) {
        return *value;  // used as given, not trimmed
    }
    return std::string(kDefaultModelCatalogUrl);
}

bool spawn_on_task_pool(std::function<void()> task) {
    // Returning false destroys the task together with its captures. The in-flight flag depends on
    // this, since a task that never runs must still release it.
    if (!plumbing::task_pool_started()) return false;
    plumbing::post_task(std::move(task));
    return true;
}

// Clears the in-flight flag when the background task ends - or is destroyed without
// having run, which drops its captures.
class InFlightRelease {
public:
    InFlightRelease(std::shared_ptr<ModelPricingRegistry> registry, std::atomic<bool>& flag)
        : registry_(std::move(registry)), flag_(flag) {}
    // The destructor body runs before `registry_` is released, so the flag, which lives inside the
    // registry, still exists even when this object holds the last reference.
    ~InFlightRelease() { flag_.store(false); }
    // A copy would clear the flag a second time, possibly during a later refresh. The task
    // therefore shares one instance through a shared_ptr, which also keeps the lambda copyable as
    // std::function demands.
    InFlightRelease(const InFlightRelease&) = delete;
    InFlightRelease& operator=(const InFlightRelease&) = delete;

    ModelPricingRegistry& registry() const { return *registry_; }

private:
    std::shared_ptr<ModelPricingRegistry> registry_;
    std::atomic<bool>& flag_;
};

// One answer of the catalog endpoint: the status, the entity tag and, for 2xx, the body.
struct CatalogAnswer {
    int status = 0;
    std::optional<std::string> etag;
    std::string body;
};

Result<CatalogAnswer> fetch_catalog_once(domain::interfaces::IHttpClient& client, const std::string& url,
                                         const std::optional<std::string>& tag) {
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = url;
    request.add_header("Accept", "application/json");
    request.add_header("User-Agent", std::string(kCatalogUserAgent));
    // Lets the server answer 304 without a body when the catalog behind this tag has not changed.
    if (tag) request.add_header("If-None-Match", *tag);
    request.total_timeout = kCatalogRequestTimeout;

    CatalogAnswer answer;
    bool over_cap = false;
    // Both callbacks write to locals of this function, so they must not be called after `send`
    // returns. The body callback relies on the status stored here to decide whether a piece is
    // kept.
    auto on_head = [&](const HttpResponseHead& head) {
        answer.status = head.status;
        if (head.status >= 200 && head.status <= 299) {
            answer.etag = usable_etag(domain::interfaces::find_header(head.headers, "etag"));
        }
    };
    auto on_body = [&](std::string_view piece) {
        // Only a 2xx body is read; others are drained unread.
        if (answer.status < 200 || answer.status > 299) return true;
        // Checked before appending, so the buffer never grows past the cap; a body of exactly the
        // cap is still accepted.
        if (answer.body.size() + piece.size() > kCatalogByteCap) {
            over_cap = true;
            return false;
        }
        answer.body.append(piece);
        return true;
    };
    auto head = client.send(request, on_head, on_body);
    if (!head) {
        // Stopping the transfer from the body callback also surfaces as a failed send, so this
        // flag has to be tested first or the size limit would be reported as a network error.
        if (over_cap) {
            return std::unexpected(Error::text(fmt::format("Model catalog payload from {} exceeded {} byte cap", url,
                                                           kCatalogByteCap)));
        }
        if (head.error().after_head) {
            return std::unexpected(Error::text("Failed reading model catalog payload: " + head.error().message));
        }
        return std::unexpected(
            Error::text(fmt::format("Failed fetching model catalog from {}: {}", url, head.error().message)));
    }
    answer.status = head->status;
    return answer;
}

} // namespace

// ---------------------------------------------------------------- settings

fs::path default_pricing_cache_path(const plumbing::env::Reader& env) {
    auto home = plumbing::user_home_dir(env);
    fs::path base;
    if (home) {
        base = *home;
    } else {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which leaves room for the
        // fixed fallback below.
        base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    return base / kStateFolderName / kCacheFileName;
}

std::uint64_t pricing_ttl_ms_from(const std::optional<std::string>& value) {
    if (!value || !plumbing::utf8::is_valid(*value)) return kDefaultPricingTtlMs;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return kDefaultPricingTtlMs;
    std::uint64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultPricingTtlMs;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
        // With 1844674407370955161 read so far, a next digit 5 just fits and a 6 is refused, which
        // gives the default.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefaultPricingTtlMs;
        seconds = seconds * 10 + d;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // A number of seconds that fits but whose milliseconds do not is held at the maximum instead
    // of falling back: "3600" gives 3600000, anything above 18446744073709551 gives the largest
    // value. "0" gives 0, which makes the catalog stale at every check.
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

bool is_offline_pricing(const std::optional<std::string>& value) {
    if (!value) return false;
    if (*value == "1") return true;
    if (value->size() != 4) return false;
    constexpr std::string_view kTrue = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = (*value)[i];
        // Folds only A to Z by hand, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTrue[i]) return false;
    }
    return true;
}

// The cache path must not itself end in ".etag": it would then be its own sidecar, and the tag
// would overwrite the catalog. A name without an extension simply gains ".etag".
fs::path etag_sidecar_path(const fs::path& cache_path) {
    auto sidecar = cache_path;
    sidecar.replace_extension("etag");
    return sidecar;
}

std::shared_ptr<domain::interfaces::IHttpClient> catalog_http_client() {
    // Registries built without a client of their own all get this one, and so share its connection
    // limit.
    static const auto client = [] {
        // Connections are kept for reuse, at most four; the client always sets TCP no-delay.
        CurlHttpClientOptions options;
        options.connect_timeout = kCatalogConnectTimeout;
        options.max_connections = kCatalogIdleConnections;
        return std::shared_ptr<domain::interfaces::IHttpClient>(std::make_shared<CurlHttpClient>(options));
    }();
    return client;
}

// ---------------------------------------------------------------- files

Result<void> persist_catalog_atomic(const fs::path& cache_path, const ModelPricingCatalog& catalog) {
    const auto folder = cache_path.parent_path();
    // A bare file name has an empty parent, meaning the current folder, so there is nothing to
    // create or restrict.
    if (!folder.empty()) {
        if (auto made = plumbing::create_private_dirs(folder); !made) {
            return std::unexpected(Error::text("Failed creating cache dir: " + plumbing::os_error_text(made.error())));
        }
        (void)::chmod(folder.c_str(), kCacheFolderMode);
    }
    const std::string bytes = plumbing::json::to_compact(catalog);

    plumbing::AtomicWriteOptions options;
    // The process id separates programs and the counter separates writes within one millisecond,
    // as in "pricing_catalog.json.tmp.4711.1700000000000.0". The temporary file has to be a
    // sibling because a rename cannot cross file systems.
    options.temp_name = fmt::format("{}.tmp.{}.{}.{}", cache_path.filename().string(), ::getpid(),
                                    plumbing::now_epoch_ms(), g_catalog_write_sequence.fetch_add(1));
    options.final_mode = kCacheFileMode;
    auto written = plumbing::atomic_write_file(cache_path, bytes, options);
    if (!written) {
        const auto& error = written.error();
        const bool renaming = error.step == plumbing::AtomicWriteStep::Rename ||
                              error.step == plumbing::AtomicWriteStep::SyncFolder;
        return std::unexpected(Error::text((renaming ? "Atomic rename catalog failed: " : "Write temp catalog failed: ") +
                                           plumbing::os_error_text(error.error_number)));
    }
    return {};
}

Result<void> persist_etag_sidecar(const fs::path& cache_path, std::string_view etag) {
    const auto sidecar = etag_sidecar_path(cache_path);
    // The result is ignored because the open below fails, and is reported, if the folder is still
    // missing.
    if (const auto folder = sidecar.parent_path(); !folder.empty()) (void)plumbing::create_private_dirs(folder);
    // Written in place with the default mode; O_NOFOLLOW keeps a planted link from
    // redirecting the write.
    plumbing::UniqueFd fd(::open(sidecar.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(Error::text("Write etag sidecar failed: " + plumbing::last_os_error_text()));
    // The file was already emptied by the open. If nothing gets written after that, the empty
    // sidecar loads as no tag and the next start asks without a condition.
    if (auto done = plumbing::write_all(fd.get(), etag); !done) {
        return std::unexpected(Error::text("Write etag sidecar failed: " + plumbing::os_error_text(done.error())));
    }
    return {};
}

// ---------------------------------------------------------------- the registry

ModelPricingRegistry::ModelPricingRegistry(fs::path cache_path, std::uint64_t ttl_ms, PricingRegistryOptions options)
    : cache_path_(std::move(cache_path)), ttl_ms_(ttl_ms), options_(std::move(options)) {
    // From here on the hooks are called without a test for emptiness, so each one must be filled
    // before the constructor ends.
    if (!options_.env) options_.env = plumbing::env::process();
    if (!options_.now_ms) options_.now_ms = plumbing::now_epoch_ms;
    if (!options_.http) options_.http = catalog_http_client();
    if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!options_.spawn) options_.spawn = spawn_on_task_pool;

    auto cached = load_cached_catalog(cache_path_);
    // `catalog_` is never null after this line; later updates only swap in other complete objects,
    // so readers need no null check.
    catalog_ = std::make_shared<const ModelPricingCatalog>(cached ? std::move(*cached)
                                                                  : ModelPricingCatalog::embedded_baseline());
    etag_ = load_sidecar_tag(cache_path_);
}

std::shared_ptr<ModelPricingRegistry> ModelPricingRegistry::load_or_default(PricingRegistryOptions options) {
    // Filled in here as well as in the constructor, because the path and the time-to-live are read
    // through it before the registry exists.
    if (!options.env) options.env = plumbing::env::process();
    auto path = default_pricing_cache_path(options.env);
    const auto ttl = pricing_ttl_ms_from(options.env(std::string(kTtlVariable)));
    return with_cache_path(std::move(path), ttl, std::move(options));
}

std::shared_ptr<ModelPricingRegistry> ModelPricingRegistry::with_cache_path(fs::path cache_path, std::uint64_t ttl_ms,
                                                                            PricingRegistryOptions options) {
    // Shared ownership is required: `ensure_fresh_background` calls shared_from_this, which throws
    // std::bad_weak_ptr for a registry that no shared_ptr owns.
    return std::make_shared<ModelPricingRegistry>(std::move(cache_path), ttl_ms, std::move(options));
}

CatalogSnapshot ModelPricingRegistry::snapshot_catalog() const {
    // The lock covers only the copying of the pointer. The caller can read the snapshot for as
    // long as it likes, because an update replaces the object and never changes a published one.
    std::shared_lock lock(catalog_mutex_);
    return catalog_;
}

bool ModelPricingRegistry::is_stale(std::uint64_t now_ms) const {
    std::uint64_t fetched = 0;
    {
        std::shared_lock lock(catalog_mutex_);
        fetched = catalog_->fetched_at_ms;
    }
    // A time of 0 counts as never fetched and is stale under any time-to-live, even the saturated
    // one.
    if (fetched == 0) return true;
    // If the clock went back, a plain unsigned subtraction would wrap to a huge age; here the age
    // is 0. Fetched at 1000 with a time-to-live of 500, the catalog is fresh at 1499 and stale at
    // 1500.
    const std::uint64_t age = now_ms > fetched ? now_ms - fetched : 0;
    return age >= ttl_ms_;
}

std::optional<std::string> ModelPricingRegistry::current_etag() const {
    std::shared_lock lock(etag_mutex_);
    return etag_;
}

void ModelPricingRegistry::update_in_memory(ModelPricingCatalog catalog) {
    // Built before the lock is taken, so readers are not held up by the allocation.
    auto fresh = std::make_shared<const ModelPricingCatalog>(std::move(catalog));
    std::unique_lock lock(catalog_mutex_);
    catalog_ = std::move(fresh);
}

void ModelPricingRegistry::ensure_fresh_background() {
    if (is_offline_pricing(options_.env(std::string(kOfflineVariable)))) return;
    if (!is_stale(options_.now_ms())) return;
    bool idle = false;
    // Claimed after the other checks, so their early returns cannot leave the flag set. Of several
    // callers arriving together, one changes it from false to true and the rest return.
    if (!refresh_in_flight_.compare_exchange_strong(idle, true)) return;

    // The flag is cleared when the last holder of `release` lets go: the task when it ends,
    // or this call when the task could not be started (outside a running engine).
    auto release = std::make_shared<InFlightRelease>(shared_from_this(), refresh_in_flight_);
    (void)options_.spawn([release] { (void)release->registry().refresh_live_catalog(); });
}

Result<CatalogSnapshot> ModelPricingRegistry::refresh_live_catalog() {
    const std::string url = catalog_url(options_.env);
    // Read once, so the retry repeats exactly the same conditional request.
    const auto tag = current_etag();

    // A transport error returns from here at once; the retry below is only for a gateway status
    // that actually arrived. A second gateway status ends in the HTTP error further down.
    auto answer = DZ_TRY(fetch_catalog_once(*options_.http, url, tag));
    if (is_gateway_error(answer.status)) {
        options_.sleep(kCatalogRetryPause);
        answer = DZ_TRY(fetch_catalog_once(*options_.http, url, tag));
    }

    if (answer.status == 304) {
        const std::uint64_t now = options_.now_ms();
        // Held from the copy to the swap, so a catalog installed by another thread in between
        // cannot be overwritten by an older copy. Only memory changes: after a restart, the age
        // counts again from the time stored in the file.
        std::unique_lock lock(catalog_mutex_);
        auto touched = std::make_shared<ModelPricingCatalog>(*catalog_);
        touched->fetched_at_ms = now;
        catalog_ = std::move(touched);
        return catalog_;
    }
    if (answer.status < 200 || answer.status > 299) {
        return std::unexpected(Error::text(fmt::format("Model catalog endpoint {} returned HTTP {}", url, answer.status)));
    }
    // The length of the valid prefix is also the offset of the first bad byte: two good letters
    // followed by 0xFF give offset 2.
    if (const auto valid = plumbing::utf8::valid_prefix_length(answer.body); valid != answer.body.size()) {
        return std::unexpected(Error::text(
            fmt::format("Model catalog payload was not valid UTF-8: invalid byte sequence at offset {}", valid)));
    }
    // A payload that does not parse returns here, before the file, the tag or the catalog in
    // memory has been touched.
    auto catalog = DZ_TRY(ModelPricingCatalog::parse_openrouter_models_json(answer.body, options_.now_ms()));

    // The sidecar names the catalog the file holds: when the file could not be replaced, a
    // new tag beside the old file would make the next start's 304 keep a stale catalog.
    const bool persisted = persist_catalog_atomic(cache_path_, catalog).has_value();
    // The tag in memory is updated even when the file could not be replaced, because it belongs to
    // the catalog published just below. File writes happen outside both locks, so a slow disk does
    // not block readers.
    if (answer.etag) {
        if (persisted) (void)persist_etag_sidecar(cache_path_, *answer.etag);
        std::unique_lock lock(etag_mutex_);
        etag_ = answer.etag;
    }
    auto snapshot = std::make_shared<const ModelPricingCatalog>(std::move(catalog));
    {
        std::unique_lock lock(catalog_mutex_);
        catalog_ = snapshot;
    }
    // Returns the catalog this call fetched, even if another update has replaced `catalog_` since
    // the lock was released.
    return snapshot;
}

ModelPricingRegistry& global_pricing_registry() {
    // Keeps a shared_ptr on the heap and not just the object, so the use count never drops to zero
    // and the returned reference stays valid.
    static auto* holder = new std::shared_ptr<ModelPricingRegistry>(ModelPricingRegistry::load_or_default());
    return **holder;
}

} // namespace dz::infrastructure
