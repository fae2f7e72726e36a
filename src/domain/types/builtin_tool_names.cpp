// Canonical tool names. The table is laid out at compile time by name length; a lookup
// goes straight to the names of its own length and compares their first eight bytes as
// one word before comparing the rest, so a call costs a few word compares and allocates
// nothing.

#include <algorithm>
#include <array>
#include <cstring>

#include "domain/types/builtin_tool_names.hpp"
#include "domain/types/builtin_tools.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain::types {

namespace {

constexpr std::size_t kToolNameWordBytes = 8;

// The first (up to) eight bytes of a name as one little-endian word, zero-padded.
constexpr std::uint64_t tool_name_head_word(std::string_view s) {
    std::uint64_t word = 0;
    if (!std::is_constant_evaluated() && s.size() >= kToolNameWordBytes) {
        std::memcpy(&word, s.data(), kToolNameWordBytes);
        return word;
    }
    for (std::size_t i = 0; i < std::min(s.size(), kToolNameWordBytes); ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    }
    return word;
}

struct ToolNameEntry {
    std::string_view name;
    std::string_view canonical;
};

template <class Visit>
constexpr void for_each_tool_name(Visit&& visit) {
    for (const auto& row : kBuiltinToolRows) {
        visit(row.spec.name, row.spec.name);
        std::string_view rest = row.aliases;
        while (!rest.empty()) {
            std::size_t space = rest.find(' ');
            visit(rest.substr(0, space), row.spec.name);
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
}

constexpr std::size_t count_tool_names() {
    std::size_t n = 0;
    for_each_tool_name([&](std::string_view, std::string_view) { ++n; });
    return n;
}

constexpr std::size_t kToolNameCount = count_tool_names();

constexpr auto kToolNames = [] {
    std::array<ToolNameEntry, kToolNameCount> names{};
    std::size_t i = 0;
    for_each_tool_name([&](std::string_view name, std::string_view canonical) { names[i++] = {name, canonical}; });
    std::sort(names.begin(), names.end(), [](const ToolNameEntry& a, const ToolNameEntry& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return names;
}();

static_assert(std::adjacent_find(kToolNames.begin(), kToolNames.end(),
                                  [](const ToolNameEntry& a, const ToolNameEntry& b) { return a.name == b.name; }) ==
                  kToolNames.end(),
              "a tool name or alias appears twice in the built-in tool table");

// Kept apart from the entries so that a scan reads one dense run of words.
constexpr auto kToolNameHeads = [] {
    std::array<std::uint64_t, kToolNameCount> heads{};
    for (std::size_t i = 0; i < kToolNameCount; ++i) heads[i] = tool_name_head_word(kToolNames[i].name);
    return heads;
}();

constexpr std::size_t kLongestToolName = kToolNames.back().name.size();

// kFirstToolNameOfLength[n] is the index of the first name of length n; names of length n end where
// those of length n + 1 begin.
constexpr auto kFirstToolNameOfLength = [] {
    std::array<std::uint16_t, kLongestToolName + 2> first{};
    std::size_t i = 0;
    for (std::size_t len = 0; len <= kLongestToolName + 1; ++len) {
        while (i < kToolNames.size() && kToolNames[i].name.size() < len) ++i;
        first[len] = static_cast<std::uint16_t>(i);
    }
    return first;
}();

// A visible ASCII byte at both ends means there is nothing to trim, which is how the model
// almost always writes a tool name.
bool tool_name_needs_trim(std::string_view name) {
    auto visible_ascii = [](char c) { return c > ' ' && c < 0x7F; };
    return name.empty() || !visible_ascii(name.front()) || !visible_ascii(name.back());
}

} // namespace

std::string_view canonical_tool_name(std::string_view name) {
    const std::string_view trimmed = tool_name_needs_trim(name) ? plumbing::utf8::trim(name) : name;
    const std::size_t len = trimmed.size();
    if (len == 0 || len > kLongestToolName) return trimmed;
    const std::uint64_t head = tool_name_head_word(trimmed);
    for (std::size_t i = kFirstToolNameOfLength[len]; i < kFirstToolNameOfLength[len + 1]; ++i) {
        if (kToolNameHeads[i] == head &&
            (len <= kToolNameWordBytes ||
             std::memcmp(kToolNames[i].name.data() + kToolNameWordBytes, trimmed.data() + kToolNameWordBytes, len - kToolNameWordBytes) == 0)) {
            return kToolNames[i].canonical;
        }
    }
    return trimmed;
}

} // namespace dz::domain::types
