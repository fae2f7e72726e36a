/*
 * Adds one round's tokens to a running turn total, using the provider's own counts when it sent
 * them and a size-based estimate otherwise. The estimate measures the compact JSON of the messages
 * and tool schemas for the prompt, and the reply text and tool calls for the completion.
 */
#include "core/turn_usage.hpp"

#include <nlohmann/json.hpp>

#include "plumbing/json/writer.hpp"
#include "plumbing/saturating.hpp"

namespace dz::core {

namespace {

using domain::types::ProviderRequest;
using domain::types::ProviderResponse;
using domain::types::ProviderTokenUsage;
using plumbing::add_saturating;

// One token per four bytes, rounded up.
constexpr std::uint64_t tokens_of_bytes(std::uint64_t bytes) {
    // 8 bytes give 2 and 9 give 3. Dividing first avoids the overflow that adding 3 beforehand
    // could cause near the 64-bit limit.
    return bytes / 4 + (bytes % 4 != 0 ? 1 : 0);
}

// Messages and tools are rounded up separately, and an empty tool list still costs the one token
// of its brackets.
std::uint64_t estimate_prompt_tokens(const ProviderRequest& request) {
    const auto messages = plumbing::json::to_compact(request.messages);
    plumbing::json::Writer tools;
    tools.begin_array();
    for (const auto& schema : request.tools) tools.value(schema);
    tools.end_array();
    return plumbing::saturating_add(tokens_of_bytes(messages.size()),
                                    tokens_of_bytes(tools.take().size()));
}

std::uint64_t estimate_completion_tokens(const ProviderResponse& response) {
    // A tool call costs its name and arguments plus a fixed framing overhead.
    constexpr std::uint64_t kToolCallOverheadTokens = 8;
    std::uint64_t tokens = 0;
    for (const auto& call : response.tool_calls) {
        add_saturating(tokens, tokens_of_bytes(call.name.size()));
        add_saturating(tokens, tokens_of_bytes(call.arguments.size()));
        add_saturating(tokens, kToolCallOverheadTokens);
    }
    if (response.content) add_saturating(tokens, tokens_of_bytes(response.content->size()));
    return tokens;
}

} // namespace

void accumulate_round_usage(ProviderTokenUsage& total, const ProviderRequest& request,
                            const ProviderResponse& response) {
    if (response.usage) {
        const auto& round = *response.usage;
        // Must be read before the sums below change the total. The first counted round sets
        // `is_exact` outright, so the starting value does not matter; after that, one inexact
        // round keeps it false.
        const bool first_contribution = total.prompt_tokens == 0 && total.completion_tokens == 0;
        add_saturating(total.prompt_tokens, round.prompt_tokens);
        add_saturating(total.completion_tokens, round.completion_tokens);
        add_saturating(total.cached_prompt_tokens, round.cached_prompt_tokens);
        total.is_exact = first_contribution ? round.is_exact : total.is_exact && round.is_exact;
        return;
    }
    add_saturating(total.prompt_tokens, estimate_prompt_tokens(request));
    add_saturating(total.completion_tokens, estimate_completion_tokens(response));
    // The cached count is left alone, as an estimate cannot tell what was cached.
    total.is_exact = false;
}

} // namespace dz::core
