#pragma once
// The model picker's own tables: the routes that open its provider list, with the picker's
// labels, and the routes whose catalog model ids keep their vendor prefix. Only
// provider_rpc and the tests include this header.

#include <span>
#include <string_view>

namespace dz::ui::provider_rpc::featured {

struct FeaturedRoute {
    int number;
    std::string_view id;
    std::string_view label;
    std::string_view detail;
    bool keep_full_ids;
};

inline constexpr std::size_t kFeaturedRouteCount = 22;

// The featured routes, in the order they open the providers array.
std::span<const FeaturedRoute> featured_routes();

// Routes outside the featured table whose recommended models keep the vendor prefix in
// the model list.
std::span<const std::string_view> listing_keep_prefix_routes();

// Routes whose catalog rows keep the vendor prefix in a discovery reply.
std::span<const std::string_view> discovery_keep_prefix_routes();

} // namespace dz::ui::provider_rpc::featured
