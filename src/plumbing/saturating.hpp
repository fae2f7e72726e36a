#pragma once
// Counters that stop at their largest value instead of wrapping around: token totals, turn
// metrics and retry counts must never read small again after an overflow.

#include <cstdint>
#include <limits>

namespace dz::plumbing {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// `counter` += `amount`, stopping at the largest value.
constexpr void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
    counter = saturating_add(counter, amount);
}

} // namespace dz::plumbing
