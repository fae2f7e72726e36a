#pragma once
// The process-wide holder of the model pricing catalog: loaded once from the disk cache
// (or the built-in baseline), handed out as shared immutable snapshots, and refreshed from
// the public model list when it is older than its time-to-live - in the background before
// a turn, or on demand for `models.refresh`.
//
// Files, beside each other under ~/.vaveviv/:
//   pricing_catalog.json   the catalog, compact JSON, replaced atomically (0600, folder 0700)
//   pricing_catalog.etag   the entity tag of the live catalog it holds, written in place
//
// The catalog and the tag each sit behind their own reader-writer lock and no operation
// holds both. At most one background refresh runs at a time (`refresh_in_flight`); an
// explicit `refresh_live_catalog` does not wait for it, and the last update wins.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "domain/interfaces/http_client.hpp"
#include "domain/interfaces/model_pricing_registry.hpp"
#include "domain/types/model_catalog.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

inline constexpr std::uint64_t kDefaultPricingTtlMs = 43'200'000;  // 12 hours
inline constexpr std::size_t kCatalogByteCap = 4'194'304;          // file and live payload
inline constexpr std::size_t kMaxEtagBytes = 256;
inline constexpr std::string_view kDefaultModelCatalogUrl = "https://openrouter.ai/api/v1/models";
inline constexpr std::string_view kCatalogUserAgent = "dovozad-udiza/1.1.0";
inline constexpr std::chrono::milliseconds kCatalogRequestTimeout{6000};
inline constexpr std::chrono::milliseconds kCatalogConnectTimeout{3500};
// Idle connections the refresh keeps for reuse.
inline constexpr std::size_t kCatalogIdleConnections = 4;
// Pause before the one retry after a gateway error (502, 503, 504).
inline constexpr std::chrono::milliseconds kCatalogRetryPause{120};

// What a registry reads from the world. Every member has a working default; tests replace
// the ones their behaviour depends on.
struct PricingRegistryOptions {
    plumbing::env::Reader env = plumbing::env::process();
    plumbing::EpochClock now_ms = plumbing::now_epoch_ms;
    // The refresh's HTTP client; `catalog_http_client()` when empty.
    std::shared_ptr<domain::interfaces::IHttpClient> http;
    // The pause before the retry; a plain sleep on the refreshing thread when empty.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Starts a background task and tells whether it could; the shared task pool (when it
    // has been set up) when empty. A task that cannot be started is not run at all.
    std::function<bool(std::function<void()>)> spawn;
};

class ModelPricingRegistry final : public domain::interfaces::IModelPricingRegistry,
                                   public std::enable_shared_from_this<ModelPricingRegistry> {
public:
    // The registry for the default cache path and the configured time-to-live.
    static std::shared_ptr<ModelPricingRegistry> load_or_default(PricingRegistryOptions options = {});
    // A registry loaded from `cache_path`.
    static std::shared_ptr<ModelPricingRegistry> with_cache_path(std::filesystem::path cache_path, std::uint64_t ttl_ms,
                                                                 PricingRegistryOptions options = {});

    // --- IModelPricingRegistry ---
    domain::interfaces::CatalogSnapshot snapshot_catalog() const override;
    bool is_stale(std::uint64_t now_ms) const override;

    std::optional<std::string> current_etag() const;
    void update_in_memory(domain::types::ModelPricingCatalog catalog);

    // Starts a refresh on the task pool when one is due, background refresh is not switched
    // off and none is running; never waits.
    void ensure_fresh_background() override;
    // Fetches the live list now, whatever the catalog's age and the offline switch. Blocks
    // the calling thread for up to two requests.
    Result<domain::interfaces::CatalogSnapshot> refresh_live_catalog();

    const std::filesystem::path& cache_path() const { return cache_path_; }
    std::uint64_t ttl_ms() const { return ttl_ms_; }
    bool refresh_in_flight() const { return refresh_in_flight_.load(); }

    // Public for make_shared only; registries are made through the two factories above, so
    // that a background refresh can keep its registry alive.
    ModelPricingRegistry(std::filesystem::path cache_path, std::uint64_t ttl_ms, PricingRegistryOptions options);

private:
    std::filesystem::path cache_path_;
    std::uint64_t ttl_ms_;
    PricingRegistryOptions options_;

    mutable std::shared_mutex catalog_mutex_;
    domain::interfaces::CatalogSnapshot catalog_;
    mutable std::shared_mutex etag_mutex_;
    std::optional<std::string> etag_;
    std::atomic<bool> refresh_in_flight_{false};
};

// The one registry of the process, made on first use and never destroyed (a background
// refresh may still hold it at exit).
ModelPricingRegistry& global_pricing_registry();

// The client of the catalog refresh: 3.5 s to connect.
std::shared_ptr<domain::interfaces::IHttpClient> catalog_http_client();

// ~/.vaveviv/pricing_catalog.json under the user's home folder (see
// `plumbing::user_home_dir`), or under the system's temporary folder when there is none.
std::filesystem::path default_pricing_cache_path(const plumbing::env::Reader& env);

// `VAVEVIV_PRICING_TTL_SECS` (digits with an optional leading '+') times 1000, saturating;
// the 12-hour default when unset, not UTF-8 or unreadable.
std::uint64_t pricing_ttl_ms_from(const std::optional<std::string>& value);

// Whether `VAVEVIV_OFFLINE_PRICING` turns background refresh off: exactly "1", or "true" in
// any letter case, with nothing around it.
bool is_offline_pricing(const std::optional<std::string>& value);

// The sidecar of a cache path: its extension replaced by "etag".
std::filesystem::path etag_sidecar_path(const std::filesystem::path& cache_path);

// Writes the catalog compactly through a temporary sibling
// "<name>.tmp.<pid>.<unix ms>.<n>" (0600) and a rename; the folder is made 0700.
Result<void> persist_catalog_atomic(const std::filesystem::path& cache_path,
                                    const domain::types::ModelPricingCatalog& catalog);
// Writes the tag alone into the sidecar, in place.
Result<void> persist_etag_sidecar(const std::filesystem::path& cache_path, std::string_view etag);

} // namespace dz::infrastructure
