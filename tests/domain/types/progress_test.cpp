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
namespace dz_json = dz::plumbing::json;

TEST(ProgressWireNames, PhasesAndStatusesKeepTheirNumbersAndNames) {
    const std::vector<std::string> phases = {"connecting", "thinking",  "planning", "tool",
                                             "writing",    "verifying", "responding", "completed",
                                             "deferred",   "failed",    "cancelled"};
    for (std::size_t i = 0; i < phases.size(); ++i) {
        EXPECT_EQ(dz::domain::types::progress_phase_name(static_cast<ProgressPhase>(i)), phases[i]);
    }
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
    stream_event.metadata = ActivityMetadata{.source = "provider", .scope = "turn", .item_type = "llm"};
    EXPECT_EQ(dz_json::to_compact(stream_event),
              "{\"metadata\":{\"source\":\"provider\",\"scope\":\"turn\",\"itemType\":\"llm\"},"
              "\"activityId\":\"llm-stream-connecting\",\"message\":\"Waiting for model response\u2026\","
              "\"timestamp\":1700000000000,\"sequence\":0,\"status\":\"in_progress\",\"phase\":\"connecting\"}");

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
    EXPECT_EQ(*back, engine_event);
}

TEST(ProgressListenerHandle, ClonesShareOneCallableAndAnEmptyHandleDeliversNothing) {
    std::vector<std::string> seen;
    ProgressListener listener = make_progress_listener([&](ProgressEvent e) { seen.push_back(e.activity_id); });
    ProgressListener clone = listener;
    ProgressEvent event;
    event.activity_id = "a";
    EXPECT_TRUE(deliver_progress(listener, event));
    event.activity_id = "b";
    EXPECT_TRUE(deliver_progress(clone, event));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(deliver_progress(ProgressListener{}, event));
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
