#include "plumbing/base64.hpp"

#include <cstdint>

namespace dz::plumbing::base64 {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, const char* alphabet, bool pad) {
    const std::size_t full = bytes.size() / 3;
    const std::size_t rest = bytes.size() % 3;
    const std::size_t size = 4 * full + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
    std::string out(size, '\0');
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    char* o = out.data();
    for (std::size_t g = 0; g < full; ++g) {
        std::uint32_t v = byte(3 * g) << 16 | byte(3 * g + 1) << 8 | byte(3 * g + 2);
        *o++ = alphabet[v >> 18 & 63];
        *o++ = alphabet[v >> 12 & 63];
        *o++ = alphabet[v >> 6 & 63];
        *o++ = alphabet[v & 63];
    }
    if (rest != 0) {
        std::uint32_t v = byte(3 * full) << 16 | (rest == 2 ? byte(3 * full + 1) << 8 : 0);
        *o++ = alphabet[v >> 18 & 63];
        *o++ = alphabet[v >> 12 & 63];
        if (rest == 2) *o++ = alphabet[v >> 6 & 63];
        if (pad) {
            *o++ = '=';
            if (rest == 1) *o++ = '=';
        }
    }
    return out;
}

} // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, true); }
std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrl, false); }

} // namespace dz::plumbing::base64
