#pragma once
// What the engine and the provider client report while a turn runs: one record type,
// `ProgressEvent`, handed to one callback, `ProgressListener`. The REPL prints these events,
// the worker publishes them as activities; the field and wire names below are the keys and
// values those listeners publish, so they must not change.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

enum class ProgressPhase : std::uint8_t {
    Connecting = 0,
    Thinking = 1,
    Planning = 2,
    Tool = 3,
    Writing = 4,
    Verifying = 5,
    Responding = 6,
    Completed = 7,
    Deferred = 8,
    Failed = 9,
    Cancelled = 10,
};

enum class ProgressStatus : std::uint8_t {
    Denied = 0,
    Started = 1,
    InProgress = 2,
    Completed = 3,
    Deferred = 4,
    Failed = 5,
    Cancelled = 6,
};

// The wire names ("connecting", "in_progress", ...).
std::string_view progress_phase_name(ProgressPhase phase);
std::string_view progress_status_name(ProgressStatus status);

// What a slow snapshot before a turn reports while it reads the workspace: "Snapshotting
// 12,000 of 20,000 files…" (groups of three digits, whatever the locale). It goes out as a
// planning event whose metadata has this scope, the counts as its steps.
std::string snapshot_progress_text(std::uint64_t done, std::uint64_t total);
inline constexpr std::string_view kSnapshotProgressScope = "snapshot";
// Whether an event's message is such a report, and whether it is the last one (every file done).
bool is_snapshot_progress_text(std::string_view message);
bool is_last_snapshot_progress_text(std::string_view message);
// What a capture says, with the same scope, when it could not trust what the store had noted
// of its objects (a crash, a damaged note, another program's change) and examined every one.
inline constexpr std::string_view kSnapshotRecountText =
    "Counted the snapshot store's objects again: what it had noted of them could not be trusted";

// Structured extras of an event; every field optional.
struct ActivityMetadata {
    std::optional<std::uint64_t> completed_steps{};
    std::optional<std::uint64_t> total_steps{};
    std::optional<std::uint64_t> lines_added{};
    std::optional<std::uint64_t> lines_removed{};
    std::optional<std::string> source{};
    std::optional<std::string> scope{};
    std::optional<std::string> item_type{};
    std::optional<std::vector<std::string>> files{};
    std::optional<std::string> preview_kind{};
    std::optional<std::string> preview_text{};
    std::optional<std::uint32_t> attempt{};
    std::optional<bool> preview_limited{};

    bool operator==(const ActivityMetadata&) const = default;
};

struct ProgressEvent {
    // Since the turn started; engine events always set it, stream events never do.
    std::optional<std::uint64_t> elapsed_ms;
    std::optional<ActivityMetadata> metadata;
    // Later events with the same id describe the same activity.
    std::string activity_id;
    std::string message;
    std::optional<std::string> detail;
    // Wall-clock epoch milliseconds; 0 when the clock reads before the epoch.
    std::uint64_t timestamp = 0;
    // Engine events take it from the engine's counter, stream events from their call.
    std::uint64_t sequence = 0;
    ProgressStatus status = ProgressStatus::InProgress;
    ProgressPhase phase = ProgressPhase::Connecting;

    bool operator==(const ProgressEvent&) const = default;
};

// Called synchronously on whichever thread emits (the provider's streaming thread
// included), so it must be thread-safe and must not block for long. Held as an optional
// shared handle; an empty handle means nobody listens, and emitters then do nothing at all.
using ProgressCallback = std::function<void(ProgressEvent)>;
using ProgressListener = std::shared_ptr<const ProgressCallback>;

inline ProgressListener make_progress_listener(ProgressCallback callback) {
    return std::make_shared<const ProgressCallback>(std::move(callback));
}

// Delivers the event when a listener is installed; false (and nothing delivered) when not.
inline bool deliver_progress(const ProgressListener& listener, ProgressEvent event) {
    if (!listener || !*listener) return false;
    (*listener)(std::move(event));
    return true;
}

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct EnumTraits<domain::types::ProgressPhase> {
    using P = domain::types::ProgressPhase;
    static constexpr std::array values = {
        std::pair{P::Connecting, std::string_view("connecting")},
        std::pair{P::Thinking, std::string_view("thinking")},
        std::pair{P::Planning, std::string_view("planning")},
        std::pair{P::Tool, std::string_view("tool")},
        std::pair{P::Writing, std::string_view("writing")},
        std::pair{P::Verifying, std::string_view("verifying")},
        std::pair{P::Responding, std::string_view("responding")},
        std::pair{P::Completed, std::string_view("completed")},
        std::pair{P::Deferred, std::string_view("deferred")},
        std::pair{P::Failed, std::string_view("failed")},
        std::pair{P::Cancelled, std::string_view("cancelled")},
    };
};

template <>
struct EnumTraits<domain::types::ProgressStatus> {
    using S = domain::types::ProgressStatus;
    static constexpr std::array values = {
        std::pair{S::Denied, std::string_view("denied")},
        std::pair{S::Started, std::string_view("started")},
        std::pair{S::InProgress, std::string_view("in_progress")},
        std::pair{S::Completed, std::string_view("completed")},
        std::pair{S::Deferred, std::string_view("deferred")},
        std::pair{S::Failed, std::string_view("failed")},
        std::pair{S::Cancelled, std::string_view("cancelled")},
    };
};

template <>
struct RecordTraits<domain::types::ActivityMetadata> {
    using M = domain::types::ActivityMetadata;
    static constexpr std::string_view name = "ActivityMetadata";
    static constexpr auto fields = std::make_tuple(
        optional("completedSteps", &M::completed_steps),
        optional("totalSteps", &M::total_steps),
        optional("linesAdded", &M::lines_added),
        optional("linesRemoved", &M::lines_removed),
        optional("source", &M::source),
        optional("scope", &M::scope),
        optional("itemType", &M::item_type),
        optional("files", &M::files),
        optional("previewKind", &M::preview_kind),
        optional("previewText", &M::preview_text),
        optional("attempt", &M::attempt),
        optional("previewLimited", &M::preview_limited));
};

template <>
struct RecordTraits<domain::types::ProgressEvent> {
    using E = domain::types::ProgressEvent;
    static constexpr std::string_view name = "ProgressEvent";
    static constexpr auto fields = std::make_tuple(
        optional("elapsedMs", &E::elapsed_ms),
        optional("metadata", &E::metadata),
        field("activityId", &E::activity_id),
        field("message", &E::message),
        optional("detail", &E::detail),
        field("timestamp", &E::timestamp),
        field("sequence", &E::sequence),
        field("status", &E::status),
        field("phase", &E::phase));
};

} // namespace dz::plumbing::json
