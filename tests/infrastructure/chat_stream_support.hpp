#pragma once
// Chunks of a chat-completions stream, as the provider tests feed them to the parser.

#include <string>

#include <nlohmann/json.hpp>

namespace dz::testing {

// One server-sent chunk whose delta carries `text`.
inline std::string chat_delta(const std::string& text) {
    return "data: " +
           nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

} // namespace dz::testing
