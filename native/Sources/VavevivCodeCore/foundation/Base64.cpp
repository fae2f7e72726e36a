/*
 * Decodes base64 in one pass, straight into the caller's string. The output is grown to its final
 * size first, whole groups of four characters are then written as three bytes each, and a padded
 * last group is handled apart. Any refusal cuts the string back to its old length.
 */
#include "VavevivCodeCore/foundation/Base64.hpp"

#include <array>
#include <cstdint>

namespace vaveviv::core {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> decodingTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kTable = decodingTable();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
std::uint8_t value(char c) { return kTable[static_cast<unsigned char>(c)]; }

} // namespace

bool appendBase64Decoded(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    const auto start = out.size();
    const auto refuse = [&] {
        out.resize(start);
        return false;
    };
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    // Exact size, so nothing is trimmed on success: "TWE=" gives 4 / 4 * 3 - 1 = 2 bytes.
    out.resize(start + text.size() / 4 * 3 - padding);
    char* write = out.data() + start;
    // A "=" inside these whole groups looks up as kInvalid, which is how misplaced padding is
    // refused.
    const std::size_t whole = text.size() - (padding > 0 ? 4 : 0);
    for (std::size_t i = 0; i < whole; i += 4) {
        const auto a = value(text[i]), b = value(text[i + 1]), c = value(text[i + 2]),
                   d = value(text[i + 3]);
        // Every value of the alphabet is below 64; kInvalid is not.
        if (((a | b | c | d) & 0xC0) != 0) return refuse();
        const std::uint32_t n =
            (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        *write++ = static_cast<char>(n >> 16);
        *write++ = static_cast<char>((n >> 8) & 0xFF);
        *write++ = static_cast<char>(n & 0xFF);
    }
    if (padding == 0) return true;
    const auto tail = text.substr(whole);
    const auto a = value(tail[0]), b = value(tail[1]);
    if (a == kInvalid || b == kInvalid) return refuse();
    if (padding == 2) {
        // Only the first byte's bits may be set.
        if ((b & 0x0F) != 0) return refuse();
        *write++ = static_cast<char>((a << 2) | (b >> 4));
        return true;
    }
    // Two bytes from three characters: "TWE=" has the values 19, 22 and 4, giving 19 << 2 | 22 >>
    // 4 = 77 ("M") and 6 << 4 | 4 >> 2 = 97 ("a").
    const auto c = value(tail[2]);
    if (c == kInvalid || (c & 0x03) != 0) return refuse();
    *write++ = static_cast<char>((a << 2) | (b >> 4));
    *write++ = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    return true;
}

} // namespace vaveviv::core
