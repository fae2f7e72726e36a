/*
 * Turns 32-bit FNV-1a hashes into fixed-width hexadecimal text, hashing the bytes first where
 * needed.
 */
#include "plumbing/fnv.hpp"

#include <fmt/format.h>

namespace dz::plumbing {

std::string format_fnv1a_32(std::uint32_t hash) { return fmt::format("{:08x}", hash); }

std::string fnv1a_32_hex(std::string_view bytes) { return format_fnv1a_32(fnv1a_32(bytes)); }

} // namespace dz::plumbing
