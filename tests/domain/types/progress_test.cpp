// ctest-labels: s04
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/progress.hpp"
#include "plumbing/json/codec.hpp"

namespace {

using dz::domain::types::ActivityMetadata;
using dz::domain::types::deliver_progress;
using dz::domain::types::make_progress_listener;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressListener;
using dz::domain::types::ProgressPhase;
using dz::domain::types::ProgressStatus;
using dz::domain::types::is_last_snapshot_progress_text;
using dz::domain::types::is_snapshot_progress_text;
using dz::domain::types::snapshot_progress_text;
namespace dz_json = dz::plumbing::json;

TEST(ProgressWireNames, PhasesAndStatusesKeepTheirNumbersAndNames) {
    const std::vector<std::string> phases = {"connecting", "thinking",  "planning", "tool",
                                             "writing",    "verifying", "responding", "completed",
                                             "deferred",   "failed",    "cancelled"};
    // The index is cast to the enum, so the list pins numbers as well as names: "tool" has to be
    // 3. A phase inserted in the middle would shift the later ones and fail here.
    for (std::size_t i = 0; i < phases.size(); ++i) {
        EXPECT_EQ(dz::domain::types::progress_phase_name(static_cast<ProgressPhase>(i)), phases[i]);
    }
    // Four names occur in both enums under different numbers: "completed" is 7 as a phase but 3 as
    // a status. A raw number must not be carried from one enum to the other.
    const std::vector<std::string> statuses = {"denied",   "started", "in_progress", "completed",
                                               "deferred", "failed",  "cancelled"};
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(dz::domain::types::progress_status_name(static_cast<ProgressStatus>(i)), statuses[i]);
    }
}

TEST(ProgressEventRecord, WritesFieldsInOrderAndLeavesAbsentOnesOut) {
    ProgressEvent stream_event;
    stream_event.activity_id = "llm-stream-connecting";
    stream_event.message = "Waiting for model response\u2026";
    stream_event.timestamp = 1700000000000;
    stream_event.sequence = 0;
    stream_event.status = ProgressStatus::InProgress;
    stream_event.phase = ProgressPhase::Connecting;
    // Designated initializers must follow the order in which the members are declared. Members not
    // named stay unset and do not appear in the text below.
    stream_event.metadata = ActivityMetadata{.source = "provider", .scope = "turn", .item_type = "llm"};
    // Absence and zero differ: elapsedMs and detail were not set and are left out, while sequence
    // 0 is written. Metadata comes before activityId whatever the order of assignment above, and
    // C++ names such as item_type become itemType.
    EXPECT_EQ(dz_json::to_compact(stream_event),
              "{\"metadata\":{\"source\":\"provider\",\"scope\":\"turn\",\"itemType\":\"llm\"},"
              "\"activityId\":\"llm-stream-connecting\",\"message\":\"Waiting for model response\u2026\","
              "\"timestamp\":1700000000000,\"sequence\":0,\"status\":\"in_progress\",\"phase\":\"connecting\"}");

    // The timestamp is not assigned, yet it is written as 0 because it is a plain number and not
    // an optional field.
    ProgressEvent engine_event;
    engine_event.elapsed_ms = 12;
    engine_event.activity_id = "turn-1";
    engine_event.message = "Turn completed";
    engine_event.detail = "d";
    engine_event.sequence = 7;
    engine_event.status = ProgressStatus::Completed;
    engine_event.phase = ProgressPhase::Completed;
    engine_event.metadata = ActivityMetadata{.files = std::vector<std::string>{"a.rs"}, .attempt = 2,
                                             .preview_limited = true};
    const std::string text = dz_json::to_compact(engine_event);
    EXPECT_EQ(text,
              "{\"elapsedMs\":12,\"metadata\":{\"files\":[\"a.rs\"],\"attempt\":2,\"previewLimited\":true},"
              "\"activityId\":\"turn-1\",\"message\":\"Turn completed\",\"detail\":\"d\",\"timestamp\":0,"
              "\"sequence\":7,\"status\":\"completed\",\"phase\":\"completed\"}");
    auto back = dz_json::read_record<ProgressEvent>(text);
    ASSERT_TRUE(back.has_value());
    // Equality over the whole record also shows that fields left out of the text come back unset.
    EXPECT_EQ(*back, engine_event);
}

TEST(ProgressListenerHandle, ClonesShareOneCallableAndAnEmptyHandleDeliversNothing) {
    std::vector<std::string> seen;
    // The callable refers to the local vector, which is declared first and therefore outlives both
    // handles.
    ProgressListener listener = make_progress_listener([&](ProgressEvent e) { seen.push_back(e.activity_id); });
    // Copying the handle is enough to pass the listener on; events delivered through either one
    // end up in the same list, in order of delivery.
    ProgressListener clone = listener;
    ProgressEvent event;
    event.activity_id = "a";
    EXPECT_TRUE(deliver_progress(listener, event));
    event.activity_id = "b";
    EXPECT_TRUE(deliver_progress(clone, event));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    // A default-constructed handle holds no callable. Delivery then returns false instead of
    // failing, so callers need no check of their own.
    EXPECT_FALSE(deliver_progress(ProgressListener{}, event));
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace

// This test stands outside the unnamed namespace, but the using declarations made inside it remain
// visible for the rest of the translation unit.
TEST(SnapshotProgressText, GroupsDigitsInThreesAndKnowsItsLastReport) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        const char* text;
        bool last;
    };
    // Commas are counted from the right: 999 gets none, 12000 becomes 12,000 and 1234567 becomes
    // 1,234,567. A report is the last one when both numbers are equal, as in 1,000 of 1,000.
    const Case cases[] = {
        {12'000, 20'000, "Snapshotting 12,000 of 20,000 files\u2026", false},
        {0, 999, "Snapshotting 0 of 999 files\u2026", false},
        {1'000, 1'000, "Snapshotting 1,000 of 1,000 files\u2026", true},
        {123'456, 1'234'567, "Snapshotting 123,456 of 1,234,567 files\u2026", false},
        {1'234'567, 1'234'567, "Snapshotting 1,234,567 of 1,234,567 files\u2026", true},
    };
    for (const Case& c : cases) {
        const std::string text = snapshot_progress_text(c.done, c.total);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(is_snapshot_progress_text(text)) << text;
        // The answer comes from the text alone, so the writer and this reader have to agree on the
        // format; changing the wording in one breaks the other.
        EXPECT_EQ(is_last_snapshot_progress_text(text), c.last) << text;
    }
    // These lack the two numbers, the closing ellipsis character or both, and must not be taken
    // for a final report.
    for (const char* other : {"Snapshotting", "Snapshotting files\u2026", "Preparing context and starting agent turn",
                              "Snapshotting 1 of 10 files"}) {
        EXPECT_FALSE(is_last_snapshot_progress_text(other)) << other;
    }
    // Numbers are not sufficient: without the ellipsis the text is no snapshot report at all.
    EXPECT_FALSE(is_snapshot_progress_text("Snapshotting 1 of 10 files"));
}
