/*
 * Words provider failures for display, decides which HTTP statuses merit a retry, and brings a
 * finished response into one common form. The functions share no state and work only on their
 * arguments.
 */
#include "domain/types/tick_result.hpp"

#include <fmt/format.h>

#include "plumbing/json_repair.hpp"

namespace dz::domain::types {

std::string ProviderError::text() const {
    // One overload per alternative of `kind`: std::visit does not compile if a new alternative has
    // none.
    struct Visitor {
        std::string operator()(const Http& e) const { return fmt::format("HTTP {}: {}", e.status, e.message); }
        std::string operator()(const Cancelled&) const { return "Provider request cancelled by user"; }
        std::string operator()(const Timeout&) const { return "Provider request timed out"; }
        std::string operator()(const Transport& e) const { return fmt::format("Transport error: {}", e.message); }
        std::string operator()(const Refused& e) const { return e.message; }
    };
    return std::visit(Visitor{}, kind);
}

bool is_retryable_provider_status(std::uint16_t status) {
    switch (status) {
    case 408: case 409: case 425: case 429: case 500: case 502: case 503: case 504: case 529: return true;
    default: return false;
    }
}

ProviderResponse finalize_provider_response(std::optional<std::string> content, std::vector<ToolCall> tool_calls,
                                            std::string_view source) {
    for (auto& call : tool_calls) {
        if (auto normalised = plumbing::normalize_completed_tool_call_arguments(call.arguments, source)) {
            call.arguments = std::move(*normalised);
        }
    }
    // Native calls win: the text is searched only when there are none. This has to run before
    // `content` is moved into the response below.
    if (tool_calls.empty() && content) {
        // The text itself stays as written, tags included.
        auto recovered = extract_text_tool_calls(*content);
        if (!recovered.empty()) tool_calls = std::move(recovered);
    }
    // Callers can then test presence alone: "" becomes nullopt, while a single space stays as
    // content.
    if (content && content->empty()) content.reset();

    ProviderResponse response;
    response.tool_calls = std::move(tool_calls);
    response.content = std::move(content);
    return response;
}

} // namespace dz::domain::types
