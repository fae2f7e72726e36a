#pragma once
// Watching the cacheable prefix of provider requests. Providers reuse their cached state for
// a request whose system text and tool declarations are byte-identical to the previous
// one's; the fingerprint makes that cheap to check, the tracker names the cause whenever it
// changes, and facts that change per turn go into an append-only context update after the
// prefix instead of into it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/messages.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/json/codec.hpp"

namespace dz::domain {

// The prefix of one request, as FNV-1a 32-bit hashes in 8 lower-case hex digits.
struct PrefixFingerprint {
    std::string systemHash;    // over the system bytes
    std::string toolsHash;     // over the tool schemas as one compact JSON array
    std::string combinedHash;  // over system bytes, 0x1F, tool bytes: the cache prefix hash
    std::uint64_t toolCount = 0;

    // `tools` are the declarations exactly as they go into the request.
    static PrefixFingerprint from_wire_prefix(std::string_view system_bytes, std::span<const nlohmann::json> tools);

    bool operator==(const PrefixFingerprint&) const = default;
};

// Tool schemas as the request and its fingerprint carry them: one compact JSON array, "[]"
// when there are none.
std::string compact_tool_array(std::span<const nlohmann::json> tools);

// The outcome of recording one request's prefix.
class PrefixPinStatus {
public:
    enum class Kind : std::uint8_t { PinnedInitial, Stable, Repinned, Drift };

    static PrefixPinStatus pinned_initial() { return PrefixPinStatus(Kind::PinnedInitial, {}); }
    static PrefixPinStatus stable() { return PrefixPinStatus(Kind::Stable, {}); }
    static PrefixPinStatus repinned(std::string reason) { return PrefixPinStatus(Kind::Repinned, std::move(reason)); }
    static PrefixPinStatus drift(std::string causes) { return PrefixPinStatus(Kind::Drift, std::move(causes)); }

    Kind kind() const { return kind_; }
    // The announced reason (Repinned) or the causes joined by "+" (Drift); empty otherwise.
    const std::string& detail() const { return detail_; }
    // "pinned_initial", "stable", "repinned:<reason>" or "drift:<causes>".
    std::string label() const;

    bool operator==(const PrefixPinStatus&) const = default;

private:
    PrefixPinStatus(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

// Reasons announced before a change of the prefix.
namespace prefix_reason {
inline constexpr std::string_view kConversationSwitch = "conversation_switch";
inline constexpr std::string_view kProviderOrModelSwitch = "provider_or_model_switch";
inline constexpr std::string_view kProfileSwitch = "profile_switch";
inline constexpr std::string_view kModelSwitch = "model_switch";
inline constexpr std::string_view kSnapshotRewind = "snapshot_rewind";
inline constexpr std::string_view kSessionClear = "session_clear";
inline constexpr std::string_view kToolSchemaUnlock = "tool_schema_unlock";
} // namespace prefix_reason

inline constexpr std::string_view kPrefixStatusUninitialized = "uninitialized";

// One per engine, behind the engine's tracker mutex.
struct PrefixStabilityTracker {
    // The pinned prefix; absent until the first recording.
    std::optional<PrefixFingerprint> last_fingerprint;
    // The cause of the next prefix change, announced by whoever makes it; consumed by the
    // next recording.
    std::optional<std::string> pending_reason;
    // FNV-1a of the last context update the turn entry appended; only the turn entry
    // reads and writes it.
    std::optional<std::uint32_t> last_context_update_hash;

    // Compares with the pinned prefix. The first recording pins; an unchanged prefix is
    // stable; a change with a pending reason repins; an unannounced change is drift and
    // keeps the old pin, so every later round that still differs reports drift again.
    PrefixPinStatus record_prefix(PrefixFingerprint fingerprint);

    // Announces a change; replaces any reason still pending.
    void announce(std::string_view reason) { pending_reason = std::string(reason); }
    void note_session_clear() { announce(prefix_reason::kSessionClear); }
};

// The block that carries per-turn facts after the cacheable prefix: the active posture and,
// when given and not blank, the trimmed delta with "<" and ">" written as entities. Nothing
// for Accept Edits without a delta, the default that needs no announcement.
std::optional<std::string> format_append_only_context_update(std::optional<std::string_view> delta,
                                                             types::ExecutionPosture posture);

inline constexpr std::string_view kRequestManifestSchema = "vaveviv.request_manifest/v1";
// The system text a manifest previews, in bytes, after redaction.
inline constexpr std::size_t kManifestPreviewBytes = 600;

// The provider request the engine would send next, described without sending it. Its JSON
// form is read field by field by the desktop application, so names and order are fixed.
struct RequestManifest {
    std::string schema{kRequestManifestSchema};
    std::optional<std::string> provider;
    std::string model;  // after model-aware route resolution
    std::optional<std::string> wireDialect;
    std::optional<std::string> endpointDisplay;  // without credentials
    std::optional<std::string> reasoningEffort;
    std::string posture;  // wire name
    PrefixFingerprint prefixFingerprint;
    std::string prefixStatus;
    std::uint64_t systemBytes = 0;  // system messages, each serialised alone
    std::uint64_t toolSchemaBytes = 0;
    std::uint64_t historyBytes = 0;  // the other messages, each serialised alone
    std::uint64_t jsonFramingBytes = 0;  // what the body adds around them; never negative
    std::uint64_t canonicalBodyBytes = 0;
    std::uint64_t contextWindowTokens = 0;
    std::uint64_t estimatedInputTokens = 0;
    std::int64_t headroomTokens = 0;  // negative when the request would not fit
    std::vector<std::string> activeTools;
    std::uint64_t messageCount = 0;
    std::string redactedSystemPreview;
    // Where the route's key comes from ("OPENAI_API_KEY in the environment", "none", ...).
    std::optional<std::string> keySource;

    // Measures the messages and schemas as the canonical body {"messages","model","tools"}
    // would carry them. Pure; the route members stay absent.
    static RequestManifest build(std::string_view model, types::ExecutionPosture posture,
                                 std::span<const types::ChatMessage> messages,
                                 std::span<const nlohmann::json> tool_schemas,
                                 std::uint64_t context_window_tokens,
                                 std::string_view prefix_status);
    // Sets provider, dialect and the endpoint as shown without credentials; the effort and
    // the key's source only when given.
    RequestManifest with_route_metadata(std::string_view provider_id, std::string_view wire_dialect,
                                        std::string_view endpoint,
                                        std::optional<std::string_view> reasoning_effort,
                                        std::optional<std::string_view> key_source = std::nullopt) const;
    // The nine-line box.
    std::string render_human_readable() const;

    bool operator==(const RequestManifest&) const = default;
};

// The first `kManifestPreviewBytes` of the system text after its secrets are redacted. The
// whole text is redacted before it is cut, so a secret that crosses the cut cannot slip
// past the redactor's patterns half-shown.
std::string redacted_system_preview(std::string_view system_text);

} // namespace dz::domain

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::PrefixFingerprint> {
    using F = dz::domain::PrefixFingerprint;
    static constexpr std::string_view name = "PrefixFingerprint";
    static constexpr auto fields =
        std::make_tuple(field("systemHash", &F::systemHash), field("toolsHash", &F::toolsHash),
                        field("combinedHash", &F::combinedHash), field("toolCount", &F::toolCount));
};

template <>
struct RecordTraits<dz::domain::RequestManifest> {
    using M = dz::domain::RequestManifest;
    static constexpr std::string_view name = "RequestManifest";
    static constexpr auto fields = std::make_tuple(
        field("schema", &M::schema), optional("provider", &M::provider), field("model", &M::model),
        optional("wireDialect", &M::wireDialect), optional("endpointDisplay", &M::endpointDisplay),
        optional("reasoningEffort", &M::reasoningEffort), field("posture", &M::posture),
        field("prefixFingerprint", &M::prefixFingerprint), field("prefixStatus", &M::prefixStatus),
        field("systemBytes", &M::systemBytes), field("toolSchemaBytes", &M::toolSchemaBytes),
        field("historyBytes", &M::historyBytes), field("jsonFramingBytes", &M::jsonFramingBytes),
        field("canonicalBodyBytes", &M::canonicalBodyBytes),
        field("contextWindowTokens", &M::contextWindowTokens),
        field("estimatedInputTokens", &M::estimatedInputTokens),
        field("headroomTokens", &M::headroomTokens), field("activeTools", &M::activeTools),
        field("messageCount", &M::messageCount),
        field("redactedSystemPreview", &M::redactedSystemPreview), optional("keySource", &M::keySource));
};

} // namespace dz::plumbing::json
