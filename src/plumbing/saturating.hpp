#pragma once
// Unsigned 64-bit counters that stop at their ends instead of wrapping: byte budgets, retry
// counts, token totals, turn metrics and line totals that must never roll over to a small
// number.

#include <cstdint>
#include <limits>

namespace dz::plumbing {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// `counter` += `amount`, stopping at the largest value.
constexpr void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
    counter = saturating_add(counter, amount);
}

} // namespace dz::plumbing
