#pragma once
// How the engine reads the process-wide model pricing catalog. The registry that holds it,
// refreshes it and caches it on disk is `infrastructure::ModelPricingRegistry`.

#include <cstdint>
#include <memory>

#include "domain/types/model_catalog.hpp"

namespace dz::domain::interfaces {

// A catalog is replaced whole and never changed in place, so readers share one immutable
// copy instead of copying 400-odd entries per question.
using CatalogSnapshot = std::shared_ptr<const types::ModelPricingCatalog>;

class IModelPricingRegistry {
public:
    virtual ~IModelPricingRegistry() = default;

    // The current catalog.
    virtual CatalogSnapshot snapshot_catalog() const = 0;
    // Whether the catalog is due for a refresh at `now_ms` (Unix milliseconds).
    virtual bool is_stale(std::uint64_t now_ms) const = 0;
    // Starts a refresh in the background when the catalog is stale (and refresh is not
    // switched off); returns at once.
    virtual void ensure_fresh_background() = 0;
};

} // namespace dz::domain::interfaces
