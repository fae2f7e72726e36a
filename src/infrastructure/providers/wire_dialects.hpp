#pragma once
// Request bodies of the OpenAI Responses, Anthropic Messages and Gemini dialects, and the
// conversation repair all encoders share.
//
// Bodies are JSON value trees whose object members come out in byte order of their names.
// None of them carries a "stream" member; the sending step adds it where the dialect has one.
// Encoding never fails: input of an unexpected shape is left out or replaced by a neutral
// value (an empty object for arguments that are not one, a fallback id or name).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/messages.hpp"

namespace dz::infrastructure {

// Content of a tool result made up for a call whose result never came (a cancelled turn,
// a cut by compaction). The Anthropic encoder recognises it to mark the result as an error.
inline constexpr std::string_view kInterruptedToolResultText =
    "[interrupted: missing tool_result synthesized for protocol continuity]";

// Opening user message of a conversation that would otherwise start with the model.
inline constexpr std::string_view kResumedSessionContextText = "[resumed session context]";

// Host of Anthropic's public API: an endpoint containing it is Anthropic itself, not a
// proxy speaking the same dialect.
inline constexpr std::string_view kAnthropicPublicApiHost = "api.anthropic.com";

// ---------------------------------------------------------------- conversation repair

// A copy of the conversation in which every tool call of an assistant message is answered
// by exactly one tool result before the conversation goes on:
//   - calls without an id get "call_<n>" (their position in the message);
//   - calls left unanswered get a made result with `kInterruptedToolResultText`;
//   - a result that answers no pending call becomes a user message that quotes it inside a
//     <tool_output_context name="..."> block (escaped, so it cannot close the block);
//   - system messages that arrive while calls are pending wait until they are answered.
// Results without an id or name take those of the call they answer. Messages made here carry
// the current time.
std::vector<domain::types::ChatMessage> prepare_wire_messages(std::span<const domain::types::ChatMessage> messages);

// ---------------------------------------------------------------- OpenAI Responses

// How a reasoning effort reads in the Responses dialect: trimmed, lower-cased, with "-" and
// "_" removed ("X-High" reads "xhigh"); unknown words count as low.
enum class ResponsesEffortClass { Skip, Off, Max, High, Medium, Low };
ResponsesEffortClass classify_responses_effort(std::string_view effort);

nlohmann::json build_responses_body(std::string_view provider_id, const domain::types::ProviderRequest& request);

// One request tool ({"type":"function","function":{...}}) as a Responses declaration, or
// null when it has no function with a string name.
std::optional<nlohmann::json> responses_tool_declaration(const nlohmann::json& tool);

// Adds "reasoning" as the route's reasoning protocol takes it; drops "store" on routes that
// keep no state.
void apply_responses_reasoning(nlohmann::json& body, std::string_view provider_id,
                               const std::optional<std::string>& reasoning_effort);

// ---------------------------------------------------------------- Anthropic Messages and Gemini

// How a reasoning effort reads for Anthropic and Gemini thinking: trimmed and lower-cased
// only, so "X-High" reads "x-high" and counts as Other, like "auto" and every unknown word.
enum class ThinkingEffortClass { Off, Low, Medium, Max, Other };
ThinkingEffortClass classify_thinking_effort(std::string_view effort);

nlohmann::json build_anthropic_body(std::string_view provider_id, std::string_view endpoint,
                                    const domain::types::ProviderRequest& request);

// Adds one block to the conversation as user content: into the last message when it is a
// user message (tool results before any other block), else as a new user message.
void append_anthropic_user_block(nlohmann::json& messages, nlohmann::json block);

// The pairing check run after the messages are built: every tool use of an assistant message
// is answered in the user message right after it, with a made error result where an answer
// is missing (inserted after that message's leading results, or as a new user message).
void pair_anthropic_tool_results(nlohmann::json& messages);

// Thinking parameters: adaptive thinking for newer models on Anthropic itself, a token
// budget elsewhere, "disabled" for routes that think unless told not to.
void apply_anthropic_thinking(nlohmann::json& body, std::string_view provider_id, std::string_view endpoint,
                              const domain::types::ProviderRequest& request);

std::optional<nlohmann::json> anthropic_tool_declaration(const nlohmann::json& tool);

nlohmann::json build_gemini_body(const domain::types::ProviderRequest& request);

// Adds parts under a role: into the last content when it has that role, else as a new one.
void append_gemini_parts(nlohmann::json& contents, std::string_view role, nlohmann::json parts);

std::optional<nlohmann::json> gemini_function_declaration(const nlohmann::json& tool);

} // namespace dz::infrastructure
