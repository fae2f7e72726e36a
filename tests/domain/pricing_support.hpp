#pragma once
// The pricing catalog that ships inside the program, built once for all the tests that read it.

#include "domain/types/model_catalog.hpp"

namespace dz::testing {

inline const dz::domain::types::ModelPricingCatalog& baseline() {
    static const auto catalog = dz::domain::types::ModelPricingCatalog::embedded_baseline();
    return catalog;
}

} // namespace dz::testing
