#include "plumbing/text_tokens.hpp"

#include <cstddef>

namespace dz::plumbing::text_tokens {

namespace {

constexpr std::size_t kMaskVisibleChars = 4;
constexpr std::size_t kMaskShortLimit = 8;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

std::string mask_secret_preview(std::string_view secret) {
    // Byte offset where each character starts; at most the first and last few are needed,
    // but a secret is short, so one pass that counts is enough.
    std::size_t chars = 0;
    std::size_t head_end = secret.size();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(secret[i]))) continue;
        if (chars == kMaskVisibleChars) head_end = i;
        ++chars;
    }
    if (chars == 0) return "(empty)";
    if (chars <= kMaskShortLimit) return "****";

    std::size_t tail_begin = secret.size();
    for (std::size_t seen = 0; tail_begin > 0 && seen < kMaskVisibleChars;) {
        --tail_begin;
        if (!is_continuation(static_cast<unsigned char>(secret[tail_begin]))) ++seen;
    }
    std::string out;
    out.reserve(head_end + 3 + (secret.size() - tail_begin));
    out.append(secret.substr(0, head_end));
    out.append("...");
    out.append(secret.substr(tail_begin));
    return out;
}

} // namespace dz::plumbing::text_tokens
