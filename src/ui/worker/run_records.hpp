#pragma once
// Run records and the activities of a run.
//
// A run is one submitted instruction. Its record is a JSON object that the client sees in the
// submission reply, in every `run.state` event and in the approval events, and that the
// worker keeps in `WorkerSharedState::runs` for the task control methods. A run is stored
// "queued" the moment it is submitted; once it holds the turn gate it goes "running"
// (perhaps "awaiting_approval" and back while it waits for the user) and ends "completed",
// "failed", "cancelled" or "interrupted" (deferred). Every change takes the run's next
// revision.
//
// While the turn runs, each progress event of the engine becomes an activity object: the
// run keeps the newest state of its first 120 activities, and every event is written out as
// one line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/progress.hpp"
#include "domain/types/runtime.hpp"
#include "ui/worker/activity_line.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kMaxRunActivities = 120;
// The worker takes a new instruction while fewer runs than this are unfinished: the one that
// runs and the three that `hello` announces as the queue.
inline constexpr std::size_t kMaxUnfinishedRuns = 4;
inline constexpr std::size_t kMaxInstructionCharacters = 16000;
inline constexpr std::string_view kCancelledRunError = "Execution was cancelled";

// "run_<ms>_<n>".
std::string make_run_id(std::uint64_t now_ms, std::uint64_t n);
// "completed", "failed", "cancelled" and "interrupted" end a run; nothing changes it after.
bool is_final_run_state(std::string_view state);
// The record's `id`, or "" when it has none.
std::string run_id_of_record(const nlohmann::json& record);
// The record's `state`, or "" when it has none; it refers into the record.
std::string_view state_of(const nlohmann::json& record);

struct QueuedRun {
    std::string id;
    std::string request_id;
    std::string text;
    std::string session;
    std::string conversation;
    std::string posture;  // wire name
    std::uint64_t queue_order = 0;
    std::uint64_t created_ms = 0;
};

// The record of a run that waits for the turn gate: revision 1, no start time and no
// checkpoint yet.
nlohmann::json queued_run_record(const QueuedRun& run);

// The activity object for one progress event (the payload of an `activity` event). Message,
// detail and preview pass the secret redactor. `started_sequence` is the sequence of the
// first event seen for the same activity id.
nlohmann::json progress_to_walkthrough_activity(const domain::types::ProgressEvent& event,
                                                std::optional<std::uint64_t> started_sequence = std::nullopt);
// The raw event of an older-shape `progress` line: the engine's own labels, absent values
// left out. Text passes the redactor as in the activity object.
nlohmann::json raw_progress_event(const domain::types::ProgressEvent& event);

// The activities of one run, shared by its listener (engine threads) and its runner.
class RunActivities {
public:
    // Keeps the activity: replaces the entry with the same id in place, else appends it
    // while fewer than 120 are kept. Returns the object to publish, with its
    // `startedSequence` set from the first event of its id (remembered for every id).
    nlohmann::json record(const domain::types::ProgressEvent& event);
    // The same, as plain values (what the listener writes out).
    WalkthroughActivity record_activity(const domain::types::ProgressEvent& event);

    struct Summary {
        nlohmann::json activities = nlohmann::json::array();
        std::uint64_t highest_sequence = 0;
        std::uint64_t count = 0;
    };
        Summary summary() const;

private:
    // What is known of one activity id: its first sequence, and where it is kept if it is.
    struct Seen {
        std::uint64_t first_sequence = 0;
        std::optional<std::size_t> kept_at;
    };

    mutable std::mutex mutex_;
    std::vector<WalkthroughActivity> kept_;
    // One entry per id, so that an event finds its kept activity without a scan of the kept
    // list (a run can send tens of thousands of events).
    std::unordered_map<std::string, Seen> seen_;
};

// Where a run's listener writes.
struct RunListenerTarget {
    WorkerStdoutHandle out;
    EventSeqCounter events;
    std::string workspace;
    std::string session;
    std::string run_id;
    std::string request_id;
    bool current_shape = true;
};

// The run's progress listener: one `activity` event (current shape) or `progress` line
// (older shape) per progress event, nothing merged or dropped.
domain::types::ProgressListener make_run_progress_listener(RunListenerTarget target,
                                                           std::shared_ptr<RunActivities> activities);

// A run event: {"v","kind":"event","type","workspace","session","runtime","payload"} and, for
// `activity` and the approval events, the run id as `run`.
nlohmann::json run_event(std::string_view type, std::string_view workspace, std::string_view session,
                         nlohmann::json payload, std::optional<std::string_view> run_id = std::nullopt);

} // namespace dz::ui::worker
