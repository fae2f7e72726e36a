#include "plumbing/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dz::plumbing::utf8 {

namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The longest white-space character (U+1680, U+2000... U+3000) takes three bytes.
constexpr std::size_t kMaxWhiteSpaceBytes = 3;

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

bool has_high_bit(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, kWordBytes);
    return (word & 0x8080808080808080ull) != 0;
}

} // namespace

Step decode_at(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return {};
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(offset);
    if (lead < 0x80) return {lead, 1, true};

    // Sequence length and the range the second byte must fall in (Unicode Table 3-7); the
    // narrower second-byte ranges exclude overlong forms, surrogates and values past U+10FFFF.
    std::size_t length = 0;
    unsigned char second_lo = 0x80;
    unsigned char second_hi = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_lo = 0xA0;
        if (lead == 0xED) second_hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_lo = 0x90;
        if (lead == 0xF4) second_hi = 0x8F;
    } else {
        return {kReplacementCharacter, 1, false};
    }

    // A maximal invalid subpart ends before the first byte that cannot continue the sequence.
    for (std::size_t k = 1; k < length; ++k) {
        const std::size_t at = offset + k;
        if (at >= text.size()) return {kReplacementCharacter, k, false};
        const unsigned char b = byte(at);
        const bool fits = k == 1 ? (b >= second_lo && b <= second_hi) : is_continuation(b);
        if (!fits) return {kReplacementCharacter, k, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, length, true};
}

std::size_t valid_prefix_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Most text is ASCII: eight bytes at a time while none of them has its high bit set.
        while (i + kWordBytes <= text.size() && !has_high_bit(text.data() + i)) i += kWordBytes;
        if (i == text.size()) break;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Two-byte characters (accented Latin letters and the like) without the general step.
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && is_continuation(static_cast<unsigned char>(text[i + 1]))) {
            i += 2;
            continue;
        }
        const Step step = decode_at(text, i);
        if (!step.valid) break;
        i += step.length;
    }
    return i;
}

bool is_valid(std::string_view text) { return valid_prefix_length(text) == text.size(); }

namespace {

// Whether the bytes are the start of a well-formed character that the text ends before.
bool is_unfinished_character(std::string_view bytes) {
    const Step step = decode_at(bytes, 0);
    return !step.valid && step.length == bytes.size();
}

} // namespace

void PieceValidator::feed(std::string_view piece) {
    if (!valid_) return;
    if (pending_size_ > 0) {
        // The character split at the previous piece's end, completed from this piece.
        char head[4];
        std::memcpy(head, pending_, pending_size_);
        const std::size_t taken = std::min(piece.size(), sizeof head - pending_size_);
        std::memcpy(head + pending_size_, piece.data(), taken);
        const std::string_view joined(head, pending_size_ + taken);
        const Step step = decode_at(joined, 0);
        if (!step.valid) {
            valid_ = is_unfinished_character(joined);
            if (valid_) {
                std::memcpy(pending_, head, joined.size());
                pending_size_ = joined.size();
            }
            return;
        }
        piece.remove_prefix(step.length - pending_size_);
        pending_size_ = 0;
    }
    const std::size_t good = valid_prefix_length(piece);
    if (good == piece.size()) return;
    const std::string_view rest = piece.substr(good);
    valid_ = rest.size() < sizeof pending_ + 1 && is_unfinished_character(rest);
    if (!valid_) return;
    std::memcpy(pending_, rest.data(), rest.size());
    pending_size_ = rest.size();
}

std::string decode_lossy(std::string_view text) {
    std::size_t good = valid_prefix_length(text);
    std::string out(text.substr(0, good));
    if (good == text.size()) return out;
    out.reserve(text.size() + 8);
    for (std::size_t i = good; i < text.size();) {
        const Step step = decode_at(text, i);
        if (step.valid) out.append(text.substr(i, step.length));
        else append(out, kReplacementCharacter);
        i += step.length;
    }
    return out;
}

void append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(char32_t code_point) {
    std::string out;
    append(out, code_point);
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Step step = decode_at(text, i);
        if (!step.valid || !is_white_space(step.code_point)) break;
        i += step.length;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    // Walking backwards is safe: a well-formed sequence starts with a lead byte, which can
    // never be the tail of another sequence, so a white-space character found at the end is
    // the same character that decoding from the front would find.
    while (!text.empty()) {
        std::size_t found = 0;
        for (std::size_t len = 1; len <= kMaxWhiteSpaceBytes && len <= text.size(); ++len) {
            const Step step = decode_at(text, text.size() - len);
            if (step.valid && step.length == len && is_white_space(step.code_point)) {
                found = len;
                break;
            }
        }
        if (found == 0) break;
        text.remove_suffix(found);
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

bool is_char_boundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset == text.size()) return true;
    if (offset > text.size()) return false;
    return !is_continuation(static_cast<unsigned char>(text[offset]));
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    while (!is_char_boundary(text, offset)) --offset;
    return offset;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    while (!is_char_boundary(text, offset)) ++offset;
    return offset;
}

std::string_view truncate_to_bytes(std::string_view text, std::size_t max_bytes) {
    return text.substr(0, floor_char_boundary(text, max_bytes));
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_at(text, i).length;
    }
    return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < chars && i < text.size(); ++n) {
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_at(text, i).length;
    }
    return i;
}

std::string_view truncate_to_chars(std::string_view text, std::size_t max_chars) {
    return text.substr(0, byte_offset_of_char(text, max_chars));
}

std::string_view last_chars(std::string_view text, std::size_t max_chars) {
    const std::size_t total = char_count(text);
    if (total <= max_chars) return text;
    return text.substr(byte_offset_of_char(text, total - max_chars));
}

std::string pad_end_to_chars(std::string_view text, std::size_t width) {
    std::string out(text);
    for (std::size_t n = char_count(text); n < width; ++n) out += ' ';
    return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const Step step = decode_at(text, offset);
        if (step.valid && is_white_space(step.code_point)) {
            if (offset > start) words.push_back(text.substr(start, offset - start));
            start = offset + step.length;
        }
        offset += step.length;
    }
    if (offset > start) words.push_back(text.substr(start, offset - start));
    return words;
}

} // namespace dz::plumbing::utf8
