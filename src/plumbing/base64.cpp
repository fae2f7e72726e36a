#include "plumbing/base64.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "plumbing/utf8.hpp"

namespace dz::plumbing::base64 {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of each 12-bit value, so that three bytes take two look-ups.
struct PairTable {
    char pairs[4096][2];
};

constexpr PairTable pair_table(const char* alphabet) {
    PairTable table{};
    for (int v = 0; v < 4096; ++v) {
        table.pairs[v][0] = alphabet[v >> 6];
        table.pairs[v][1] = alphabet[v & 63];
    }
    return table;
}

constexpr PairTable kStandardPairs = pair_table(kStandard);
constexpr PairTable kUrlPairs = pair_table(kUrl);

// Appends the encoding of `bytes` to `out`, written in place.
void append_encoded_with(std::string& out, std::string_view bytes, const char* alphabet, const PairTable& pairs,
                         bool pad) {
    const std::size_t full = bytes.size() / 3;
    const std::size_t rest = bytes.size() % 3;
    const std::size_t size = 4 * full + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
    const std::size_t base = out.size();
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    out.resize_and_overwrite(base + size, [&](char* data, std::size_t) {
        char* o = data + base;
        for (std::size_t g = 0; g < full; ++g) {
            const std::uint32_t v = byte(3 * g) << 16 | byte(3 * g + 1) << 8 | byte(3 * g + 2);
            std::memcpy(o, pairs.pairs[v >> 12], 2);
            std::memcpy(o + 2, pairs.pairs[v & 0xFFF], 2);
            o += 4;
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
        return base + size;
    });
}

std::string encode_with(std::string_view bytes, const char* alphabet, const PairTable& pairs, bool pad) {
    std::string out;
    append_encoded_with(out, bytes, alphabet, pairs, pad);
    return out;
}

// Value of one base64 character of either alphabet, or -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// The ASCII white space that may break a base64 text over lines; vertical tab is not one.
bool is_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

} // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, kStandardPairs, true); }
std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrl, kUrlPairs, false); }
void append_encoded(std::string& out, std::string_view bytes) { append_encoded_with(out, bytes, kStandard, kStandardPairs, true); }

std::optional<std::string> decode(std::string_view text) {
    std::string_view s = utf8::trim(text);
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    if (s.empty()) return std::string();

    std::vector<unsigned> values;
    values.reserve(s.size());
    for (char c : s) {
        if (is_gap(c)) continue;
        const int value = base64_value(c);
        if (value < 0) return std::nullopt;
        values.push_back(static_cast<unsigned>(value));
    }
    if (values.size() % 4 == 1) return std::nullopt;

    std::string out;
    out.reserve(values.size() * 3 / 4);
    std::size_t i = 0;
    for (; i + 4 <= values.size(); i += 4) {
        const unsigned a = values[i], b = values[i + 1], c = values[i + 2], d = values[i + 3];
        out += static_cast<char>(((a << 2) | (b >> 4)) & 0xFF);
        out += static_cast<char>((((b & 15) << 4) | (c >> 2)) & 0xFF);
        out += static_cast<char>((((c & 3) << 6) | d) & 0xFF);
    }
    const std::size_t rest = values.size() - i;
    if (rest >= 2) {
        const unsigned a = values[i], b = values[i + 1];
        out += static_cast<char>(((a << 2) | (b >> 4)) & 0xFF);
        if (rest == 3) {
            const unsigned c = values[i + 2];
            out += static_cast<char>((((b & 15) << 4) | (c >> 2)) & 0xFF);
        }
    }
    return out;
}

} // namespace dz::plumbing::base64
