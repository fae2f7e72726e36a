// ctest-labels: s04
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/prefix_and_manifest.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/codec.hpp"

namespace {

using dz::domain::format_append_only_context_update;
using dz::domain::PrefixFingerprint;
using dz::domain::PrefixStabilityTracker;
using dz::domain::types::ExecutionPosture;

// Checks how a prompt prefix is fingerprinted, how a tracker judges one fingerprint after another,
// and how the context update text is rendered. The system text and the tool list are hashed both
// apart and together, which lets the tracker say which part moved. It compares a recording with a
// pinned fingerprint, and a reason announced beforehand lets a change move that pin. The tracker
// tests therefore depend on the order of their calls: an expectation rests on the pin and the
// pending reason left by the lines above it.
std::vector<nlohmann::json> tools(int count) {
    std::vector<nlohmann::json> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({{"type", "function"}, {"function", {{"name", "tool" + std::to_string(i)}}}});
    }
    return out;
}

TEST(PrefixFingerprintTest, HashesWithPublishedFnv1a) {
    const auto empty = PrefixFingerprint::from_wire_prefix("", {});
    // The 32-bit FNV-1a hash of no bytes is its offset basis, 811c9dc5. An empty tool list is
    // still serialised, as [], so its hash differs from that. The extra parentheses keep the macro
    // from splitting the braced value at its commas.
    EXPECT_EQ(empty, (PrefixFingerprint{"811c9dc5", "741638a5", "414e0976", 0}));

    const auto abc = PrefixFingerprint::from_wire_prefix("abc", {});
    EXPECT_EQ(abc.systemHash, "1a47e90b");
    EXPECT_EQ(abc.toolsHash, "741638a5");
    EXPECT_EQ(abc.combinedHash, "6f2f5928");
}

TEST(PrefixFingerprintTest, SerialisesToolsCompactWithSortedKeys) {
    // Inserted out of order; the hash is over {"a":1,"b":[2]} in byte order of keys.
    nlohmann::json tool = nlohmann::json::object();
    tool["b"] = nlohmann::json::array({2});
    tool["a"] = 1;
    const std::vector<nlohmann::json> one{tool};
    const auto fp = PrefixFingerprint::from_wire_prefix("", one);
    EXPECT_EQ(fp.toolsHash, dz::plumbing::fnv1a_32_hex(R"([{"a":1,"b":[2]}])"));
    // With an empty system text the combined input still starts with the 0x1f separator, so
    // combinedHash differs from toolsHash even though there are no system bytes.
    std::string combined = "\x1f";
    combined += R"([{"a":1,"b":[2]}])";
    EXPECT_EQ(fp.combinedHash, dz::plumbing::fnv1a_32_hex(combined));
    EXPECT_EQ(fp.toolCount, 1u);
}

TEST(PrefixFingerprintTest, WritesItsFieldNamesAsKeys) {
    // The keys come out in field order; sorting them, as is done for the tools, would put
    // combinedHash first.
    EXPECT_EQ(dz::plumbing::json::to_compact(PrefixFingerprint{"811c9dc5", "741638a5", "414e0976", 0}),
              R"({"systemHash":"811c9dc5","toolsHash":"741638a5","combinedHash":"414e0976","toolCount":0})");
}

TEST(PrefixStabilityTrackerTest, PinsRepinsAndReportsDrift) {
    PrefixStabilityTracker tracker;
    const auto base = PrefixFingerprint::from_wire_prefix("system", tools(2));
    EXPECT_EQ(tracker.record_prefix(base).label(), "pinned_initial");
    EXPECT_EQ(tracker.record_prefix(base).label(), "stable");

    // The clear leaves a reason pending, so the next differing prefix becomes the new pin instead
    // of counting as drift.
    tracker.note_session_clear();
    const auto cleared = PrefixFingerprint::from_wire_prefix("system after clear", tools(2));
    EXPECT_EQ(tracker.record_prefix(cleared).label(), "repinned:session_clear");
    EXPECT_EQ(tracker.record_prefix(cleared).label(), "stable");

    // Unannounced: the pin stays, so the same change reports drift again.
    const auto more_tools = PrefixFingerprint::from_wire_prefix("system after clear", tools(3));
    // One more tool changes both the tool JSON and the count, 2 to 3, so two causes are reported,
    // joined by a plus sign.
    EXPECT_EQ(tracker.record_prefix(more_tools).label(), "drift:tool_catalog_changed+tool_count_changed");
    EXPECT_EQ(tracker.record_prefix(more_tools).label(), "drift:tool_catalog_changed+tool_count_changed");
    EXPECT_EQ(tracker.record_prefix(cleared).label(), "stable");

    auto renamed = tools(2);
    // Renaming inside a list of two keeps the count at 2, which leaves the catalog as the only
    // cause.
    renamed[1]["function"]["name"] = "other";
    EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("system after clear", renamed)).label(),
              "drift:tool_catalog_changed");
    // The comparison is still with the pinned "system after clear" and two tools, not with the
    // previous recording. The system cause is listed before the tool cause.
    EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("changed", renamed)).label(),
              "drift:system_bytes_changed+tool_catalog_changed");
}

TEST(PrefixStabilityTrackerTest, OnlyACombinedDifferenceIsPrefixBytes) {
    PrefixStabilityTracker tracker;
    auto fp = PrefixFingerprint::from_wire_prefix("s", {});
    tracker.record_prefix(fp);
    // Both part hashes and the count still match the pin, so the label for a difference in the
    // combined hash alone is what remains.
    fp.combinedHash = "00000000";
    EXPECT_EQ(tracker.record_prefix(fp).label(), "drift:prefix_bytes_changed");
}

TEST(PrefixStabilityTrackerTest, AnAnnouncementThatChangesNothingIsLost) {
    PrefixStabilityTracker tracker;
    const auto base = PrefixFingerprint::from_wire_prefix("system", {});
    tracker.record_prefix(base);
    tracker.announce(dz::domain::prefix_reason::kModelSwitch);
    // This recording uses up the announced reason although the prefix equals the pin, so the
    // change to "new" below counts as unannounced.
    EXPECT_EQ(tracker.record_prefix(base).label(), "stable");
    EXPECT_FALSE(tracker.pending_reason.has_value());
    EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("new", {})).label(),
              "drift:system_bytes_changed");
}

TEST(PrefixStabilityTrackerTest, TheFirstRecordingDropsAPendingReason) {
    PrefixStabilityTracker tracker;
    tracker.announce(dz::domain::prefix_reason::kProfileSwitch);
    EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("a", {})).label(), "pinned_initial");
    EXPECT_FALSE(tracker.pending_reason.has_value());
    tracker.announce(dz::domain::prefix_reason::kModelSwitch);
    // Only one reason is held: the second announcement replaces the first, and the repin names the
    // later one.
    tracker.announce(dz::domain::prefix_reason::kToolSchemaUnlock);
    EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("b", {})).label(),
              "repinned:tool_schema_unlock");
}

TEST(ContextUpdateTest, RendersPostureAndDelta) {
    struct Case {
        std::optional<std::string> delta;
        ExecutionPosture posture;
        std::optional<std::string> expected;
    };
    // Accept Edits is the one posture here that renders nothing by itself, and a delta of only
    // whitespace counts as no delta. A real delta is trimmed and its angle brackets are escaped,
    // which keeps it from closing the surrounding tag; an ampersand stays as it is.
    const Case cases[] = {
        {std::nullopt, ExecutionPosture::Ask,
         "<context_update trust=\"untrusted-session-delta\">\nactive_posture: Ask (ask)\n</context_update>"},
        {std::nullopt, ExecutionPosture::AcceptEdits, std::nullopt},
        {" \n\t ", ExecutionPosture::AcceptEdits, std::nullopt},
        {"  a<b>c  ", ExecutionPosture::AcceptEdits,
         "<context_update trust=\"untrusted-session-delta\">\nactive_posture: Accept Edits (accept_edits)\n"
         "a&lt;b&gt;c\n</context_update>"},
        {"x & y", ExecutionPosture::Plan,
         "<context_update trust=\"untrusted-session-delta\">\nactive_posture: Plan (plan)\nx & y\n</context_update>"},
        {std::nullopt, ExecutionPosture::AutoReview,
         "<context_update trust=\"untrusted-session-delta\">\nactive_posture: Auto-Review (auto_review)\n"
         "</context_update>"},
        {std::nullopt, ExecutionPosture::FullAccess,
         "<context_update trust=\"untrusted-session-delta\">\nactive_posture: Full Access (full_access)\n"
         "</context_update>"},
    };
    for (const auto& c : cases) {
        // The view points into the string held by cases, which outlives the call.
        const auto delta = c.delta ? std::optional<std::string_view>(*c.delta) : std::nullopt;
        EXPECT_EQ(format_append_only_context_update(delta, c.posture), c.expected) << c.delta.value_or("<none>");
    }
}

} // namespace
