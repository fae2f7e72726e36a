#include "plumbing/sha256.hpp"

#include <cstdlib>
#include <utility>

#include <openssl/evp.h>

namespace dz::plumbing {

namespace {

// libcrypto only fails here when it cannot allocate or the digest is missing from the
// build; neither leaves a sensible way on, so the process stops rather than hash wrongly.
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

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) std::abort();
    check(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
}

Sha256::~Sha256() {
    if (ctx_ != nullptr) EVP_MD_CTX_free(ctx_);
}

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        if (ctx_ != nullptr) EVP_MD_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
    if (size == 0) return;
    check(EVP_DigestUpdate(ctx_, data, size));
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    check(EVP_DigestFinal_ex(ctx_, out.data(), &len));
    check(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
    return out;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

} // namespace dz::plumbing
