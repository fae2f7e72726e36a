// 10,000 progress events of one worker run through the run's listener (activity object,
// the run's activity buffer, one `activity` event line each) into a pipe that a thread
// drains, against one `write` per pre-serialised line into the same kind of pipe.
// "x_write" is the listener's time over the plain writes' (target: at most 4).
//
//   build/bench/dz_benchmarks --benchmark_filter='BM_TenThousandActivityEvents'

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "best_time.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace {

using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressPhase;
using dz::domain::types::ProgressStatus;
using namespace dz::ui::worker;

constexpr int kEvents = 10'000;

// A pipe whose reading end a thread empties until the writing end closes.
class DrainedPipe {
public:
    DrainedPipe() {
        if (::pipe(fds_) != 0) std::abort();
        drain_ = std::thread([fd = fds_[0]] {
            char buffer[65536];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~DrainedPipe() {
        ::close(fds_[1]);
        drain_.join();
        ::close(fds_[0]);
    }
    int fd() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
    std::thread drain_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::vector<ProgressEvent> run_events() {
    std::vector<ProgressEvent> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        ProgressEvent e;
        // A tool's started and completed reports share an id, as the engine sends them.
        e.activity_id = "tool-" + std::to_string(i / 2);
        e.status = i % 2 == 0 ? ProgressStatus::Started : ProgressStatus::Completed;
        e.phase = ProgressPhase::Tool;
        e.message = "Running read_file on src/module_" + std::to_string(i / 2) + ".cpp";
        e.sequence = static_cast<std::uint64_t>(i + 1);
        e.timestamp = std::uint64_t{1'800'000'000'000} + static_cast<std::uint64_t>(i);
        e.elapsed_ms = static_cast<std::uint64_t>(i);
        events.push_back(std::move(e));
    }
    return events;
}

void BM_TenThousandActivityEvents(benchmark::State& state) {
    const auto events = run_events();
    // The reference lines: what the listener writes, serialised beforehand.
    std::vector<std::string> lines;
    {
        RunActivities activities;
        for (const auto& e : events) {
            nlohmann::json payload = activities.record(e);
            payload["run"] = "run_1_1";
            auto event = run_event("activity", "ws-1", "sess-1", std::move(payload), "run_1_1");
            event["seq"] = lines.size() + 1;
            lines.push_back(render_jsonl_line(event) + "\n");
        }
    }
    double listener_seconds = 0;
    double write_seconds = 0;
    for (auto _ : state) {
        listener_seconds = best_seconds(
            [&] {
                DrainedPipe pipe;
                auto out = WorkerStdout::with_sink([fd = pipe.fd()](std::string_view line) { return write_all(fd, line); });
                auto listener = make_run_progress_listener(
                    RunListenerTarget{out, make_event_seq_counter(), "ws-1", "sess-1", "run_1_1", "s1", true},
                    std::make_shared<RunActivities>());
                for (const auto& e : events) (*listener)(e);
            },
            3);
        write_seconds = best_seconds(
            [&] {
                DrainedPipe pipe;
                for (const auto& line : lines) (void)write_all(pipe.fd(), line);
            },
            3);
    }
    state.counters["x_write"] = listener_seconds / write_seconds;
}

BENCHMARK(BM_TenThousandActivityEvents)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
