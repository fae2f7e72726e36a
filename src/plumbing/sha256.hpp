#pragma once
// SHA-256 over libcrypto, one-shot or fed in pieces. Hex digests are 64 lower-case digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct SHA256state_st;

namespace dz::plumbing {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal text of any byte sequence.
std::string to_hex(const std::uint8_t* bytes, std::size_t size);
std::string to_hex(const Sha256Digest& digest);

Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Whether `text` is a hex digest as `sha256_hex` writes it: 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// Incremental form, for content that arrives in chunks (file objects, streamed captures).
// After `finish` the hasher starts over, so one object can hash several inputs in turn.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(const void* data, std::size_t size);
    Sha256Digest finish();
    std::string finish_hex();

private:
    SHA256state_st* ctx_;
};

} // namespace dz::plumbing
