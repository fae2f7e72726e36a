#pragma once
// 32-bit FNV-1a: a fast, stable, non-cryptographic fingerprint of bytes (file stamps, line
// anchors, cache and workspace keys, prompt-prefix fingerprints).

#include <cstdint>
#include <string>
#include <string_view>

namespace dz::plumbing {

inline constexpr std::uint32_t kFnv1a32OffsetBasis = 0x811c9dc5u;
inline constexpr std::uint32_t kFnv1a32Prime = 0x01000193u;

// Hash of `bytes`. Pass an earlier result as `hash` to continue hashing across pieces:
// fnv1a_32(b, fnv1a_32(a)) == fnv1a_32(a + b).
constexpr std::uint32_t fnv1a_32(std::string_view bytes, std::uint32_t hash = kFnv1a32OffsetBasis) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnv1a32Prime;
    }
    return hash;
}

// A hash as exactly 8 lower-case hexadecimal digits with leading zeros ("811c9dc5").
std::string format_fnv1a_32(std::uint32_t hash);
// The hash of `bytes` in that form.
std::string fnv1a_32_hex(std::string_view bytes);

} // namespace dz::plumbing
