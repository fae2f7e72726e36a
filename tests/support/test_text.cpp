/*
 * Helpers that split, build and check the strings and JSON that tests compare. They keep no state
 * between calls, apart from one compiled pattern that is reused. The JSON helper can also fail the
 * running test by itself.
 */
#include "support/test_text.hpp"

#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "plumbing/regex.hpp"

namespace dz::testing {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> split_at_newlines(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        pieces.push_back(text.substr(start, nl - start));
    // For "a\nb\n" the loop pushes "a" and "b" and leaves start at 4, the text's length, where
    // substr still works and gives the empty last piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(text);
    return out;
}

bool has_uuid_v4_shape(const std::string& key) {
    static const auto pattern = dz::plumbing::Regex::compile(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return pattern->matches(key);
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

nlohmann::json json_of(const std::string& text) {
    auto value = dz::plumbing::json::parse_value(text);
    // EXPECT does not stop the test, so the line below must still return something when parsing
    // failed.
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : nlohmann::json();
}

dz::plumbing::env::Reader env_of(std::map<std::string, std::string> vars) {
    // The reader owns the map, so it stays usable after the caller's variables are gone. A
    // variable set to an empty string is found; only an absent name gives nullopt.
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
}

} // namespace dz::testing
