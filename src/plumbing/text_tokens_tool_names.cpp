// Canonical tool names. The table is laid out at compile time by name length; a lookup
// goes straight to the names of its own length and compares their first eight bytes as
// one word before comparing the rest, so a call costs a few word compares and allocates
// nothing.

#include <algorithm>
#include <array>
#include <cstring>

#include "plumbing/text_tokens.hpp"
#include "plumbing/text_tokens_tool_aliases.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::text_tokens {

namespace {

constexpr std::size_t kWordBytes = 8;

// The first (up to) eight bytes of a name as one little-endian word, zero-padded.
constexpr std::uint64_t head_word(std::string_view s) {
    std::uint64_t word = 0;
    if (!std::is_constant_evaluated() && s.size() >= kWordBytes) {
        std::memcpy(&word, s.data(), kWordBytes);
        return word;
    }
    for (std::size_t i = 0; i < std::min(s.size(), kWordBytes); ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    }
    return word;
}

struct NameEntry {
    std::string_view name;
    std::string_view canonical;
};

template <class Visit>
constexpr void for_each_name(Visit&& visit) {
    for (const auto& row : kToolAliasRows) {
        visit(row.canonical, row.canonical);
        std::string_view rest = row.aliases;
        while (!rest.empty()) {
            std::size_t space = rest.find(' ');
            visit(rest.substr(0, space), row.canonical);
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
}

constexpr std::size_t count_names() {
    std::size_t n = 0;
    for_each_name([&](std::string_view, std::string_view) { ++n; });
    return n;
}

constexpr std::size_t kNameCount = count_names();

constexpr auto kNames = [] {
    std::array<NameEntry, kNameCount> names{};
    std::size_t i = 0;
    for_each_name([&](std::string_view name, std::string_view canonical) { names[i++] = {name, canonical}; });
    std::sort(names.begin(), names.end(), [](const NameEntry& a, const NameEntry& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return names;
}();

static_assert(std::adjacent_find(kNames.begin(), kNames.end(),
                                  [](const NameEntry& a, const NameEntry& b) { return a.name == b.name; }) ==
                  kNames.end(),
              "a tool name appears twice in the alias table");

// Kept apart from the entries so that a scan reads one dense run of words.
constexpr auto kHeads = [] {
    std::array<std::uint64_t, kNameCount> heads{};
    for (std::size_t i = 0; i < kNameCount; ++i) heads[i] = head_word(kNames[i].name);
    return heads;
}();

constexpr std::size_t kLongestName = kNames.back().name.size();

// kFirstOfLength[n] is the index of the first name of length n; names of length n end where
// those of length n + 1 begin.
constexpr auto kFirstOfLength = [] {
    std::array<std::uint16_t, kLongestName + 2> first{};
    std::size_t i = 0;
    for (std::size_t len = 0; len <= kLongestName + 1; ++len) {
        while (i < kNames.size() && kNames[i].name.size() < len) ++i;
        first[len] = static_cast<std::uint16_t>(i);
    }
    return first;
}();

// A visible ASCII byte at both ends means there is nothing to trim, which is how the model
// almost always writes a tool name.
bool needs_trim(std::string_view name) {
    auto visible_ascii = [](char c) { return c > ' ' && c < 0x7F; };
    return name.empty() || !visible_ascii(name.front()) || !visible_ascii(name.back());
}

} // namespace

std::string_view canonical_tool_name(std::string_view name) {
    const std::string_view trimmed = needs_trim(name) ? utf8::trim(name) : name;
    const std::size_t len = trimmed.size();
    if (len == 0 || len > kLongestName) return trimmed;
    const std::uint64_t head = head_word(trimmed);
    for (std::size_t i = kFirstOfLength[len]; i < kFirstOfLength[len + 1]; ++i) {
        if (kHeads[i] == head &&
            (len <= kWordBytes ||
             std::memcmp(kNames[i].name.data() + kWordBytes, trimmed.data() + kWordBytes, len - kWordBytes) == 0)) {
            return kNames[i].canonical;
        }
    }
    return trimmed;
}

} // namespace dz::plumbing::text_tokens
