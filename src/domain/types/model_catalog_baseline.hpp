#pragma once
// The model catalog's built-in data: the baseline models and the vendors' default tiers.
// Only model_catalog and the tests include this header.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dz::domain::types::model_catalog_baseline {

struct BaselineRow {
    int number;
    std::string_view id;
    std::string_view display_name;
    std::uint64_t context_length;
    double input_per_million;
    double output_per_million;
    double cached_per_million;
    std::uint64_t created_unix;
};

// Default models of a vendor namespace when no catalog entry wins a tier. The row with an
// empty vendor stands for every other namespace.
struct VendorDefaultTiers {
    std::string_view vendor;
    std::string_view fast;
    std::string_view strong;
};

inline constexpr std::size_t kBaselineSize = 79;

std::span<const BaselineRow> baseline_rows();
std::span<const VendorDefaultTiers> vendor_default_tiers();

} // namespace dz::domain::types::model_catalog_baseline
