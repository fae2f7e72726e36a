#include "plumbing/sha256.hpp"

#include <cstdlib>
#include <utility>

// The digest's own functions, not the EVP interface: the first EVP digest of a process sets up
// OpenSSL's provider and algorithm-name tables, which took milliseconds of every start (the
// worker hashes its git setup before it answers), while these compute the same digest with
// the same code and set up nothing. OpenSSL 3 marks them deprecated in favour of EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace dz::plumbing {

namespace {

// libcrypto's digest functions do not fail on a valid context; should one report a failure,
// no sensible way on is left, so the process stops rather than hash wrongly.
void check(int ok) {
    if (ok != 1) std::abort();
}

} // namespace

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

std::string to_hex(const Sha256Digest& digest) { return to_hex(digest.data(), digest.size()); }

Sha256Digest sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

bool is_sha256_hex(std::string_view text) {
    constexpr std::size_t kDigits = 64;
    if (text.size() != kDigits) return false;
    // Stores and listings check tens of thousands of these: no branch per digit.
    unsigned bad = 0;
    for (std::size_t i = 0; i < kDigits; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        bad |= static_cast<unsigned>(static_cast<unsigned char>(c - '0') > 9) &
               static_cast<unsigned>(static_cast<unsigned char>(c - 'a') > 5);
    }
    return bad == 0;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

// Where another file of a unity batch reached OpenSSL's headers first, the declarations
// carry the deprecation anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

Sha256::Sha256() : ctx_(new SHA256_CTX) { check(SHA256_Init(ctx_)); }

Sha256::~Sha256() { delete ctx_; }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        delete ctx_;
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
    if (size == 0) return;
    check(SHA256_Update(ctx_, data, size));
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    check(SHA256_Final(out.data(), ctx_));
    check(SHA256_Init(ctx_));
    return out;
}

#pragma GCC diagnostic pop

std::string Sha256::finish_hex() { return to_hex(finish()); }

} // namespace dz::plumbing
