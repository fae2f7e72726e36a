#pragma once
// The project runner's shared state and the pieces of it that its background work uses. Only
// the project runner's own source files include this.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/project_runner/project_runner.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// What the runner keeps of one child run besides the run state: its process group, for
// signalling until the exit waiter ends, and the coordination of the waiter with the two pipe
// readers and the stop escalation.
//
// A background process the command left behind can hold the pipes long after the shell has
// exited. Without a stop the run then goes on until it lets them go; after a stop the waiter
// waits for the readers only until 3 s past the escalation's end and then tells them to give
// up, so a descendant that escaped the group cannot keep the run "stopping" for ever.
struct ChildRunControl {
    ChildRunControl(pid_t group_id, std::string launch_id, int readers);

    const pid_t group;
    const std::string launch;

    void reader_finished();
    void leader_reaped();
    bool leader_was_reaped();
    void escalation_ended();
    // Waits for both readers; after a stop's escalation has ended, at most `grace` longer,
    // then asks the readers to give up and waits for them to do so.
    void wait_for_readers(std::chrono::milliseconds grace);
    // Readable once the readers must stop reading.
    int abandon_fd() const { return abandon_.get(); }
    void abandon_readers();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_running_;
    bool leader_reaped_ = false;
    std::optional<std::chrono::steady_clock::time_point> escalation_end_;
    plumbing::UniqueFd abandon_;
};

// One per runner; background work holds it by shared pointer, never a second runner.
struct ProjectRunnerShared : std::enable_shared_from_this<ProjectRunnerShared> {
    std::mutex mutex;
    ProjectRunState state;
    // The process groups of the commands this runner started, with the workspace each was
    // started for, newest last and at most `kRememberedGroups`: a port held by one of them
    // may be reclaimed for that workspace. Under `mutex`.
    static constexpr std::size_t kRememberedGroups = 64;
    std::vector<std::pair<std::filesystem::path, pid_t>> started_groups;
    // Tests only: called by a command start right before the spawn, outside the lock, to
    // bring a stop in between admission and spawn.
    std::function<void()> before_spawn;
};

using SharedHandle = std::shared_ptr<ProjectRunnerShared>;

// The snapshot of the state, redacted, built under the lock (the redaction runs after it).
nlohmann::json current_snapshot(const SharedHandle& shared);

void emit_snapshot_if_subscribed(const SharedHandle& shared, bool force);
void append_output_sync(const SharedHandle& shared, std::string_view text);
// Appends to the kept console text and cuts it to its newest 256 KiB at a character
// boundary; true when something was cut. The caller holds the lock.
bool append_to_console(ProjectRunState& state, std::string_view cleaned);
void inspect_lines_for_live_preview(const SharedHandle& shared, std::string_view launch,
                                    std::string_view text);
void spawn_preview_readiness_probe(const SharedHandle& shared, const std::string& launch,
                                   const std::string& address);
// SIGTERM has been sent to the child's group: checks it every 50 ms and sends SIGKILL after
// 40 checks if it is still the runner's group and still alive.
void spawn_stop_escalation(const SharedHandle& shared, std::shared_ptr<ChildRunControl> child);

// The static preview start, after admission.
Result<nlohmann::json> start_static_preview(const SharedHandle& shared,
                                            const std::filesystem::path& root,
                                            nlohmann::json target,
                                            std::optional<std::uint16_t> preferred_port);

} // namespace dz::infrastructure
