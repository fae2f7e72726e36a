/*
 * Hashes the system text and tool schemas of a request, tells whether that pair moved since the
 * last pinned one, and formats the block for facts kept out of it. A fingerprint from
 * `from_wire_prefix` goes to `record_prefix`, which compares it with `last_fingerprint` and uses
 * up `pending_reason`. A change counts as announced only if the reason was set before the
 * recording that first sees it. The context update shares no state with the tracker.
 */
#include "domain/prefix_and_manifest.hpp"

#include <utility>
#include <vector>

#include "plumbing/fnv.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

constexpr char kUnitSeparator = '\x1f';

// Only the brackets: they are what could close the block or open another. Unlike the
// prompt's other fences, an ampersand stays as written.
std::string escape_brackets_only(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

} // namespace

std::string compact_tool_array(std::span<const nlohmann::json> tools) {
    std::string out = "[";
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (i > 0) out += ',';
        out += plumbing::json::to_compact(tools[i]);
    }
    out += ']';
    return out;
}

PrefixFingerprint PrefixFingerprint::from_wire_prefix(std::string_view system_bytes,
                                                      std::span<const nlohmann::json> tools) {
    const std::string tools_text = compact_tool_array(tools);
    const std::uint32_t system_hash = plumbing::fnv1a_32(system_bytes);
    // The system hash is the starting state for the separator, and that result the starting state
    // for the tools, so the three parts hash as one run of bytes without being joined in memory.
    const std::uint32_t combined =
        plumbing::fnv1a_32(tools_text, plumbing::fnv1a_32(std::string_view(&kUnitSeparator, 1), system_hash));
    return PrefixFingerprint{plumbing::format_fnv1a_32(system_hash), plumbing::fnv1a_32_hex(tools_text),
                             plumbing::format_fnv1a_32(combined), tools.size()};
}

std::string PrefixPinStatus::label() const {
    switch (kind_) {
    case Kind::PinnedInitial: return "pinned_initial";
    case Kind::Stable: return "stable";
    case Kind::Repinned: return "repinned:" + detail_;
    case Kind::Drift: return "drift:" + detail_;
    }
    return {};
}

PrefixPinStatus PrefixStabilityTracker::record_prefix(PrefixFingerprint fingerprint) {
    if (!last_fingerprint) {
        last_fingerprint = std::move(fingerprint);
        // With no earlier pin there is no change to explain, so a waiting reason is dropped here
        // and cannot excuse a later one.
        pending_reason.reset();
        return PrefixPinStatus::pinned_initial();
    }
    const PrefixFingerprint& pinned = *last_fingerprint;
    if (pinned == fingerprint) {
        // A reason covers one recording even if nothing changed; kept, it would turn a later
        // unannounced change into a repin.
        pending_reason.reset();
        return PrefixPinStatus::stable();
    }
    if (pending_reason) {
        std::string reason = std::exchange(pending_reason, std::nullopt).value();
        last_fingerprint = std::move(fingerprint);
        return PrefixPinStatus::repinned(std::move(reason));
    }

    std::string causes;
    // A changed system text plus a fourth tool added to three gives
    // "system_bytes_changed+tool_catalog_changed+tool_count_changed".
    const auto add = [&causes](std::string_view cause) {
        if (!causes.empty()) causes += '+';
        causes += cause;
    };
    if (pinned.systemHash != fingerprint.systemHash) add("system_bytes_changed");
    if (pinned.toolsHash != fingerprint.toolsHash) add("tool_catalog_changed");
    if (pinned.toolCount != fingerprint.toolCount) add("tool_count_changed");
    // Equality also covers `combinedHash`, so a difference there alone ends up here and drift
    // always names a cause.
    if (causes.empty()) add("prefix_bytes_changed");
    return PrefixPinStatus::drift(std::move(causes));
}

std::optional<std::string> format_append_only_context_update(std::optional<std::string_view> delta,
                                                             types::ExecutionPosture posture) {
    std::string body = "active_posture: ";
    body += posture.display_name();
    body += " (";
    body += posture.wire_name();
    body += ')';

    bool has_delta = false;
    if (delta) {
        const std::string_view trimmed = plumbing::utf8::trim(*delta);
        if (!trimmed.empty()) {
            body += '\n';
            // A delta holding "</context_update>" becomes "&lt;/context_update&gt;", so the block
            // still ends at the tag appended below.
            body += escape_brackets_only(trimmed);
            has_delta = true;
        }
    }
    if (posture == types::ExecutionPosture::AcceptEdits && !has_delta) return std::nullopt;

    std::string out = "<context_update trust=\"untrusted-session-delta\">\n";
    out += body;
    out += "\n</context_update>";
    return out;
}

} // namespace dz::domain
