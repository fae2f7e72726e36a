#pragma once
// A pricing registry that holds the built-in baseline catalog and only counts refresh
// requests, so engine tests never start a real refresh.

#include <atomic>
#include <memory>

#include "domain/interfaces/model_pricing_registry.hpp"

namespace dz::testing {

class FakePricingRegistry : public domain::interfaces::IModelPricingRegistry {
public:
    FakePricingRegistry()
        : catalog_(std::make_shared<const domain::types::ModelPricingCatalog>(
              domain::types::ModelPricingCatalog::embedded_baseline())) {}

    domain::interfaces::CatalogSnapshot snapshot_catalog() const override {
        ++snapshots;
        return catalog_;
    }
    bool is_stale(std::uint64_t) const override { return false; }
    void ensure_fresh_background() override { ++refresh_requests; }

    mutable std::atomic<int> snapshots{0};
    std::atomic<int> refresh_requests{0};

private:
    domain::interfaces::CatalogSnapshot catalog_;
};

} // namespace dz::testing
