#pragma once
// A run's activity as plain values, and its `activity` event line written without a value tree.
//
// A busy turn sends tens of thousands of progress events, each one `activity` line. Building
// a JSON tree per event (and copying it into the frame) cost most of the listener's time, so
// the listener writes each line straight from the activity's values. The tree form stays for
// the run record's list of kept activities, and the two forms are byte-identical: keys in byte
// order, the engine's number forms, and every string made valid UTF-8 as `render_jsonl_line`
// does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/progress.hpp"

namespace dz::ui::worker {

// One activity object (the payload of an `activity` event, without its `run`). Message, detail
// and preview text are redacted already.
struct WalkthroughActivity {
    struct Preview {
        std::string kind;
        std::string text;
        bool limited = false;
    };

    std::string activity_id;
    std::uint64_t sequence = 1;
    std::uint64_t started_sequence = 1;
    std::string_view phase;
    std::string_view status;
    std::string message;
    std::string detail;
    // Written as JSON numbers with a fraction, as the record has always shown them.
    double timestamp = 0;
    double elapsed_ms = 0;
    // metadata
    std::string_view scope;
    std::string source;
    std::string item_type;
    std::vector<std::string> files;
    std::optional<std::uint64_t> lines_added;
    std::optional<std::uint64_t> lines_removed;
    // A capture's report alone carries its counts: the application tells the last one by them.
    std::optional<std::uint64_t> completed_steps;
    std::optional<std::uint64_t> total_steps;
    std::optional<Preview> preview;
};

// The activity for one progress event; `started_sequence` is the sequence of the first event
// seen for the same activity id (the event's own when not given).
WalkthroughActivity walkthrough_activity(
    const domain::types::ProgressEvent& event,
    std::optional<std::uint64_t> started_sequence = std::nullopt);

// The activity as a JSON object.
nlohmann::json walkthrough_activity_json(const WalkthroughActivity& activity);

// The fixed parts of one run's `activity` event lines, rendered once for the run's listener.
// A line is `head(activity)`, the event's `seq`, then `tail()`: the same bytes as
// `render_jsonl_line` gives for `run_event("activity", ...)` with the activity (and `run`) as
// payload and `seq` set.
class ActivityLineParts {
public:
    ActivityLineParts(std::string_view workspace, std::string_view session,
                      std::string_view run_id);

    // The line up to and with the `"seq":` key.
    std::string head(const WalkthroughActivity& activity) const;
    // The rest of the line after the value of `seq`, with the line feed.
    const std::string& tail() const { return tail_; }

private:
    std::string run_id_;
    std::string tail_;
};

} // namespace dz::ui::worker
