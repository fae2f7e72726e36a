/*
 * Builds a UUID-shaped key by mixing a process-wide counter, the clock, a hash of the workspace
 * root and the process id, with the pure mixing kept apart from the gathering of inputs.
 */
#include "core/session_cache_key.hpp"

#include <atomic>
#include <bit>

#include <fmt/format.h>
#include <unistd.h>

#include "plumbing/epoch_clock.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

// Both multipliers are odd, so distinct inputs keep distinct products modulo 2^64.
constexpr std::uint64_t kTimeMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kCounterMultiplier = 0xBF58476D1CE4E5B9ULL;

std::atomic<std::uint64_t> g_generated_keys{0};

} // namespace

// Group 3 always starts with 4 and group 4 with 8, 9, a or b. For n=0, t=0, h=1, p=2 the result is
// 00000001-0000-4002-8000-000000000001.
std::string compose_session_cache_key(std::uint64_t n, std::uint64_t t, std::uint32_t h, std::uint32_t p) {
    const std::uint64_t x = (t * kTimeMultiplier) ^ (static_cast<std::uint64_t>(h) << 32);
    const std::uint64_t y = x ^ static_cast<std::uint64_t>(p);
    const std::uint64_t z = (n * kCounterMultiplier) ^ std::rotr(t, 47);

    const auto group1 = static_cast<std::uint32_t>(x >> 32);
    const auto group2 = static_cast<std::uint32_t>((y >> 16) & 0xFFFF);
    const auto group3 = static_cast<std::uint32_t>(0x4000 | (y & 0x0FFF));
    const auto group4 = static_cast<std::uint32_t>(0x8000 | ((z >> 48) & 0x3FFF));
    const std::uint64_t group5 = (z & 0xFFFF'FFFF'FFFFULL) ^ h;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", group1, group2, group3, group4, group5);
}

std::string generate_session_cache_key(std::string_view workspace_root) {
    // fetch_add returns the value before the increment, so the first key uses 0.
    const std::uint64_t n = g_generated_keys.fetch_add(1, std::memory_order_seq_cst);
    const std::uint64_t t = plumbing::now_epoch_ms();
    const std::uint32_t h = plumbing::fnv1a_32(plumbing::utf8::decode_lossy(workspace_root));
    const auto p = static_cast<std::uint32_t>(::getpid());
    return compose_session_cache_key(n, t, h, p);
}

} // namespace dz::core
