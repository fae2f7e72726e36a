// The request manifest: a byte and token account of the provider request the engine would
// send next, and its box for people.

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/prefix_and_manifest.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/schema_and_sse.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using types::ChatMessage;
using types::ChatRole;

constexpr std::size_t kHeaderRuleWidth = 19;
constexpr std::size_t kFooterRuleWidth = 74;
constexpr std::string_view kRule = "─";

// Width counts rule characters, not bytes: "─" takes three bytes in UTF-8, so a width of 19
// reserves and fills 57 bytes.
std::string rule(std::size_t width) {
    std::string out;
    out.reserve(width * kRule.size());
    for (std::size_t i = 0; i < width; ++i) out += kRule;
    return out;
}

// The body the byte accounting is measured against. A value tree keeps its members in
// ascending key order, so the body reads {"messages","model","tools"} and each message's
// members are sorted too.
std::string canonical_body(std::string_view model, std::span<const ChatMessage> messages,
                           std::span<const nlohmann::json> tools) {
    nlohmann::json body = nlohmann::json::object();
    body["model"] = std::string(model);
    // Assigning an empty array first makes the member "[]" when there are no messages; a value
    // never assigned would be written as null. The reference points into `body`, so the loop fills
    // the tree in place. The tools below work the same way.
    nlohmann::json& listed = body["messages"] = nlohmann::json::array();
    for (const ChatMessage& message : messages) listed.push_back(plumbing::json::to_value(message));
    nlohmann::json& declared = body["tools"] = nlohmann::json::array();
    for (const nlohmann::json& tool : tools) declared.push_back(tool);
    return plumbing::json::to_compact(body);
}

// Subtracts the smaller value from the larger, because an unsigned difference would wrap instead
// of going negative. The cap keeps the cast and the negation within the signed range. A window of
// 8000 with an estimate of 8200 gives -200.
std::int64_t signed_headroom(std::uint64_t window, std::uint64_t estimate) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (window >= estimate) return static_cast<std::int64_t>(std::min(window - estimate, kMax));
    return -static_cast<std::int64_t>(std::min(estimate - window, kMax));
}

} // namespace

std::string redacted_system_preview(std::string_view system_text) {
    const std::string redacted = plumbing::DeterministicSecretRedactor::redact(system_text);
    // The result is a string of its own, built while `redacted` still exists, so nothing returned
    // refers to that local.
    return std::string(plumbing::utf8::truncate_to_bytes(redacted, kManifestPreviewBytes));
}

RequestManifest RequestManifest::build(std::string_view model, types::ExecutionPosture posture,
                                       std::span<const ChatMessage> messages,
                                       std::span<const nlohmann::json> tool_schemas,
                                       std::uint64_t context_window_tokens,
                                       std::string_view prefix_status) {
    // Only the first system message feeds the fingerprint and the preview, while the byte count
    // below adds up all of them. Without one, the text is empty and still gets hashed.
    const auto first_system = std::ranges::find(messages, ChatRole::System, &ChatMessage::role);
    const std::string_view system_text = first_system == messages.end()
                                             ? std::string_view()
                                             : std::string_view(first_system->content);

    RequestManifest m;
    m.model = std::string(model);
    m.posture = std::string(posture.wire_name());
    m.prefixFingerprint = PrefixFingerprint::from_wire_prefix(system_text, tool_schemas);
    m.prefixStatus = std::string(prefix_status);

    m.canonicalBodyBytes = canonical_body(model, messages, tool_schemas).size();
    for (const ChatMessage& message : messages) {
        // Each message is measured without the commas and brackets around it in the body; those
        // end up in the framing count.
        const std::uint64_t bytes = plumbing::json::to_compact(message).size();
        (message.role == ChatRole::System ? m.systemBytes : m.historyBytes) += bytes;
    }
    m.toolSchemaBytes = compact_tool_array(tool_schemas).size();
    const std::uint64_t parts = m.systemBytes + m.historyBytes + m.toolSchemaBytes;
    // The guard keeps the unsigned subtraction from wrapping. For model "m" with no messages or
    // tools the body is {"messages":[],"model":"m","tools":[]}, 38 bytes; the empty tool array
    // accounts for 2, leaving 36 as framing, which thus includes the model name.
    m.jsonFramingBytes = m.canonicalBodyBytes > parts ? m.canonicalBodyBytes - parts : 0;

    m.contextWindowTokens = context_window_tokens;
    // Estimates one token per four bytes, rounded up: 38 bytes give 41 / 4 = 10 tokens.
    m.estimatedInputTokens = (m.canonicalBodyBytes + 3) / 4;
    m.headroomTokens = signed_headroom(context_window_tokens, m.estimatedInputTokens);

    // Collects names from the {"function":{"name":...}} shape. A schema without that shape, or
    // whose name is not a string, is skipped here but still counts in `toolSchemaBytes` and in the
    // fingerprint's `toolCount`, so the two tool counts can differ.
    for (const nlohmann::json& schema : tool_schemas) {
        if (!schema.is_object()) continue;
        const auto function = schema.find("function");
        if (function == schema.end() || !function->is_object()) continue;
        const auto name = function->find("name");
        if (name != function->end() && name->is_string())
            m.activeTools.push_back(name->get<std::string>());
    }
    m.messageCount = messages.size();
    m.redactedSystemPreview = redacted_system_preview(system_text);
    return m;
}

RequestManifest
RequestManifest::with_route_metadata(std::string_view provider_id, std::string_view wire_dialect,
                                     std::string_view endpoint,
                                     std::optional<std::string_view> reasoning_effort,
                                     std::optional<std::string_view> key_source) const {
    RequestManifest m = *this;
    // Assigned in both cases, so a key source carried over by the copy is cleared when the
    // argument is absent. The reasoning effort below follows the same rule.
    m.keySource = key_source ? std::optional<std::string>(*key_source) : std::nullopt;
    m.provider = std::string(provider_id);
    m.wireDialect = std::string(wire_dialect);
    m.endpointDisplay = plumbing::redact_endpoint_for_display(endpoint);
    m.reasoningEffort =
        reasoning_effort ? std::optional<std::string>(*reasoning_effort) : std::nullopt;
    return m;
}

std::string RequestManifest::render_human_readable() const {
    std::string route = "canonical";
    // The route is shown only when all three members are set; a manifest straight from `build`
    // therefore prints "canonical", and key source and effort appear only as additions to a full
    // route.
    if (provider && wireDialect && endpointDisplay) {
        route = *provider + " · " + *wireDialect + " · " + *endpointDisplay;
        if (keySource) route += " · key: " + *keySource;
        if (reasoningEffort) route += " · effort=" + *reasoningEffort;
    }
    const PrefixFingerprint& fp = prefixFingerprint;
    std::string out;
    out += "┌─ DOVOZAD-UDIZA Request Manifest (" + schema + ") " + rule(kHeaderRuleWidth) + "\n";
    out += "│ Route / Wire    : " + route + "\n";
    out += "│ Model / Posture : " + model + " · " + posture + "\n";
    out += fmt::format("│ KV-Cache Pin    : {} [sys={} · tools={} · {}]\n", fp.combinedHash,
                       fp.systemHash, fp.toolsHash, prefixStatus);
    // The four parts add up to the total unless `build` had to clamp the framing to 0.
    out += fmt::format("│ Byte Accounting : sys={}B + tools={}B + hist={}B + frame={}B == {}B\n",
                       systemBytes, toolSchemaBytes, historyBytes, jsonFramingBytes,
                       canonicalBodyBytes);
    // The "+" in the format writes the sign for positive values too, so room left reads "+200t"
    // and an overrun "-200t".
    out += fmt::format("│ Token Headroom  : ~{} / {} tokens (headroom: {:+}t)\n",
                       estimatedInputTokens, contextWindowTokens, headroomTokens);
    out +=
        fmt::format("│ Active Tools    : {} ({})\n", activeTools.size(),
                    fmt::join(activeTools, ", "));
    out += fmt::format("│ Messages        : {} total\n", messageCount);
    // The last line has no newline after it; a caller that prints more has to add one.
    out += "└" + rule(kFooterRuleWidth);
    return out;
}

} // namespace dz::domain
