#pragma once
// The worker's one output writer and its event counter.
//
// Standard output carries protocol lines only: every reply, unsolicited line and event leaves
// through `emit_jsonl_line` or `emit_seq_event`, so one lock keeps each line whole whatever
// thread writes it. A line is one compact JSON value (keys in byte order) and a line feed,
// flushed at once. Text that is not valid UTF-8 is replaced (U+FFFD per invalid subpart)
// before the line is written, so no reply goes unwritten; a failed write is dropped: the
// worker notices that its client went away only when its input ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::ui::worker {

class WorkerStdout {
public:
    // Writes one whole line; true when it was written and flushed.
    using Sink = std::function<bool(std::string_view line)>;

    // The process's standard output, under `ui::console::stdout_mutex()`.
    static std::shared_ptr<WorkerStdout> standard_output();
    // Lines go to `sink`, under a lock of the writer's own (tests).
    static std::shared_ptr<WorkerStdout> with_sink(Sink sink);

    WorkerStdout(std::mutex& lock, Sink sink) : lock_(lock), sink_(std::move(sink)) {}
    WorkerStdout(const WorkerStdout&) = delete;
    WorkerStdout& operator=(const WorkerStdout&) = delete;

    std::mutex& lock() { return lock_; }
    // Writes `line` (which must end in "\n"); the caller holds `lock()`.
    void write_locked(std::string_view line) { (void)sink_(line); }

private:
    std::mutex& lock_;
    Sink sink_;
    std::unique_ptr<std::mutex> own_lock_;
};

using WorkerStdoutHandle = std::shared_ptr<WorkerStdout>;

// Shared by every writer of events. Only grows, and only an event takes a number from it: a
// reader takes a missing number for a lost event.
using EventSeqCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
EventSeqCounter make_event_seq_counter();
// The number in a run's or an approval's identifier ("run_<ms>_<n>", "apr_<ms>_<n>"): drawn
// from a counter of its own kind, so that it leaves no gap in the events' `seq`. Only grows.
using IdentifierCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
IdentifierCounter make_identifier_counter();

// The value as one line. Failures are dropped.
void emit_jsonl_line(WorkerStdout& out, const nlohmann::json& value);
// The event (an object) with `seq` set to the counter's next value, taken while the writer's
// lock is held so that events leave in `seq` order.
void emit_seq_event(WorkerStdout& out, std::atomic<std::uint64_t>& counter, nlohmann::json event);
// A line that says how far the events have come (a snapshot of the state): `line(seq)` gives
// it from the number of the last event drawn, and it is built and written under the writer's
// lock, so every event numbered up to `seq` leaves before it and every later one after it. A
// reader that drops events while it waits for such a line then misses none that came after it.
void emit_line_at_seq(WorkerStdout& out, const std::atomic<std::uint64_t>& counter,
                      const std::function<nlohmann::json(std::uint64_t seq)>& line);
// An event line rendered beforehand around its `seq`: `head` (up to the `"seq":` key), the
// counter's next value, then `tail` (the rest, with the line feed). The number is drawn as
// `emit_seq_event` draws it; both parts must be valid UTF-8 already.
void emit_seq_line(WorkerStdout& out, std::atomic<std::uint64_t>& counter, std::string head, std::string_view tail);

// The response line {"id","kind":"response","result","v"} of a result already written as
// compact JSON text (valid UTF-8, keys in byte order), for a result too large to copy through
// a value tree (a page of a file). The line is the one `emit_jsonl_line` writes of the same
// response. `append_result` appends the result's text to the line where it goes; the line is
// laid out in `line`, whose capacity the caller can keep for the next one.
void emit_rendered_response(WorkerStdout& out, std::string_view id,
                            const std::function<void(std::string& line)>& append_result, std::string& line);

// The compact text of one line, without its line feed, every string made valid UTF-8.
std::string render_jsonl_line(const nlohmann::json& value);

} // namespace dz::ui::worker
