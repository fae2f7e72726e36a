// The run state, its snapshots and pushes, and the operations on a run after its start:
// stop (with its escalation), status, healing, output clearing, repair records, the listener.
#include "infrastructure/project_runner/project_runner.hpp"

#include <signal.h>
#include <sys/eventfd.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "infrastructure/process/process_group.hpp"
#include "infrastructure/project_runner/project_runner_internal.hpp"
#include "infrastructure/project_runner/project_runner_static.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/task_pool.hpp"

namespace dz::infrastructure {

namespace {

using nlohmann::json;
using Redactor = plumbing::DeterministicSecretRedactor;

constexpr auto kEscalationInterval = std::chrono::milliseconds(50);
// Forty checks 50 ms apart: a stopped group has about two seconds to end after SIGTERM before it
// is killed.
constexpr int kEscalationChecks = 40;

// Runs `task` on the task pool after `delay`.
void run_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // The handler holds the timer, because destroying a timer cancels its wait and the task would
    // then run early: the handler does not look at the error code.
    auto timer = std::make_shared<asio::steady_timer>(plumbing::task_pool().get_executor(), delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code&) { task(); });
}

} // namespace

// ---------------------------------------------------------------- state and snapshots

void ProjectRunState::bump() {
    plumbing::add_saturating(revision, 1);
}

void ProjectRunState::set_console(std::string text) {
    output = std::move(text);
    // The offset belonged to the old text; kept, it would hide the start of the new one, or make
    // `console()` throw when the new text is shorter than the offset.
    output_start = 0;
}

// The caller must hold the mutex when the state is shared. A run that is still starting shows as
// running, and optional values that are unset get no key rather than a null.
nlohmann::json ProjectRunState::snapshot() const {
    nlohmann::json out = nlohmann::json::object();
    out["state"] = state == "starting" ? std::string("running") : state;
    out["output"] = std::string(console());
    out["outputLimited"] = output_limited;
    out["revision"] = revision;
    out["launch"] = launch;
    out["previewReady"] = preview_ready;
    out["healing"] = nlohmann::json{{"enabled", healing_enabled}, {"phase", healing_phase}};
    if (exit_code) out["exitCode"] = *exit_code;
    if (target) out["target"] = *target;
    if (preview) out["preview"] = *preview;
    if (port) out["port"] = *port;
    if (reassigned_from_port) out["reassignedFromPort"] = *reassigned_from_port;
    if (failure) out["failure"] = *failure;
    if (conversation) out["conversation"] = *conversation;
    if (repair) out["repair"] = *repair;
    return out;
}

// Every text of the snapshot: the console and the failure's last line carry what the
// program printed, and the target's command and the failure's summary can name a token too.
json redact_snapshot(json snapshot) {
    // Works through nested objects and arrays down to the strings; keys, numbers and booleans pass
    // unchanged.
    if (snapshot.is_string()) return Redactor::redact(snapshot.get_ref<const std::string&>());
    if (snapshot.is_object() || snapshot.is_array()) {
        for (auto& item : snapshot) item = redact_snapshot(std::move(item));
    }
    return snapshot;
}

json current_snapshot(const SharedHandle& shared) {
    json raw;
    {
        // Only the copy is made under the lock; redacting a long console here would keep the run's
        // other threads waiting.
        std::lock_guard lock(shared->mutex);
        raw = shared->state.snapshot();
    }
    return redact_snapshot(std::move(raw));
}

// ---------------------------------------------------------------- pushes

void emit_snapshot_if_subscribed(const SharedHandle& shared, bool force) {
    // Filled in under the lock and used after it: a listener may ask the runner for its status,
    // which needs the same mutex. Either `listener` or `trailing` gets set, or neither when a
    // trailing push is already armed.
    core::IProjectRunner::StateListener listener;
    json raw;
    std::optional<std::chrono::milliseconds> trailing;
    {
        std::lock_guard lock(shared->mutex);
        auto& state = shared->state;
        if (!state.listener) return;
        const std::uint64_t now = plumbing::now_epoch_ms();
        const std::uint64_t since = plumbing::saturating_sub(now, state.last_emit_ms);
        if (!force && since < kPushThrottleMs) {
            // Dropped now; the change must still reach the listener once the throttle allows,
            // or the last chunk of a run that then stays quiet would never be shown.
            if (!state.trailing_push_armed) {
                state.trailing_push_armed = true;
                // Last push at 1000 ms, change at 1050 ms: 50 ms have passed, so the trailing push
                // is due in 70 ms.
                trailing = std::chrono::milliseconds(kPushThrottleMs - since);
            }
        } else {
            state.last_emit_ms = now;
            listener = state.listener;
            raw = state.snapshot();
        }
    }
    if (trailing) {
        // A weak reference, so a waiting push does not keep the state alive once the runner is
        // gone.
        std::weak_ptr<ProjectRunnerShared> weak = shared;
        run_after(*trailing, [weak] {
            auto alive = weak.lock();
            if (!alive) return;
            {
                std::lock_guard lock(alive->mutex);
                // Cleared before the retry, which may be throttled again by a push made meanwhile
                // and must then be able to arm a new timer.
                alive->state.trailing_push_armed = false;
            }
            emit_snapshot_if_subscribed(alive, false);
        });
        return;
    }
    if (listener) listener(redact_snapshot(std::move(raw)));
}

// ---------------------------------------------------------------- child run control

ChildRunControl::ChildRunControl(pid_t group_id, std::string launch_id, int readers)
    : group(group_id), launch(std::move(launch_id)), readers_running_(readers),
      abandon_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ChildRunControl::reader_finished() {
    std::lock_guard lock(mutex_);
    --readers_running_;
    changed_.notify_all();
}

void ChildRunControl::leader_reaped() {
    std::lock_guard lock(mutex_);
    // No notify: `wait_for_readers` depends on the reader count and the escalation's end, not on
    // this flag.
    leader_reaped_ = true;
}

bool ChildRunControl::leader_was_reaped() {
    std::lock_guard lock(mutex_);
    return leader_reaped_;
}

void ChildRunControl::escalation_ended() {
    std::lock_guard lock(mutex_);
    // The first end counts, so a repeated stop cannot lengthen the readers' grace.
    if (!escalation_end_) escalation_end_ = std::chrono::steady_clock::now();
    changed_.notify_all();
}

// Until an escalation has ended there is no time limit, since a background process may keep the
// pipes open. The grace then runs from that end and not from this call: an end 300 ms ago with a
// grace of 500 ms leaves 200 ms.
void ChildRunControl::wait_for_readers(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (readers_running_ <= 0) return;
        if (!escalation_end_) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, *escalation_end_ + grace) == std::cv_status::timeout) break;
    }
    lock.unlock();
    abandon_readers();
    lock.lock();
    // Also without limit, so a reader must finish and report once `abandon_` becomes readable.
    changed_.wait(lock, [&] { return readers_running_ <= 0; });
}

void ChildRunControl::abandon_readers() {
    const std::uint64_t one = 1;
    (void)!::write(abandon_.get(), &one, sizeof one);
}

// ---------------------------------------------------------------- stop escalation

namespace {

// Whether the control is still the runner's current child run.
bool is_current(const SharedHandle& shared, const ChildRunControl& child) {
    std::lock_guard lock(shared->mutex);
    // Compares identity, not group ids, as the system can give a finished group's id to a new one.
    return shared->state.child.get() == &child;
}

// Each round is a timer and not a sleep, so no pool thread is held between checks. `checks` counts
// finished rounds; at 40 the group is killed, unless the runner has let go of this run by then.
// Each way out reports the end, which starts the grace in `wait_for_readers`.
void escalation_check(SharedHandle shared, std::shared_ptr<ChildRunControl> child, int checks) {
    if (checks >= kEscalationChecks) {
        if (is_current(shared, *child)) ::kill(-child->group, SIGKILL);
        child->escalation_ended();
        return;
    }
    run_after(kEscalationInterval, [shared, child, checks] {
        if (!is_current(shared, *child)) {
            child->escalation_ended();
            return;
        }
        // Members that have ended are zombies of ours (the engine reaps its orphans) and
        // would keep the group alive for the probe. Only once the exit waiter has reaped the
        // shell: reaping by group must not take the shell's status from it.
        if (child->leader_was_reaped())
            (void)process::reap_process_group(child->group, std::chrono::milliseconds(0));
        if (!process::process_group_exists(child->group)) {
            child->escalation_ended();
            return;
        }
        escalation_check(shared, child, checks + 1);
    });
}

} // namespace

// Expects SIGTERM to have been sent already. Returns without waiting, as round 0 merely arms the
// first timer.
void spawn_stop_escalation(const SharedHandle& shared, std::shared_ptr<ChildRunControl> child) {
    escalation_check(shared, std::move(child), 0);
}

// ---------------------------------------------------------------- the runner

ProjectRunner::ProjectRunner() : shared_(std::make_shared<ProjectRunnerShared>()) {}

ProjectRunner::~ProjectRunner() {
    std::shared_ptr<ChildRunControl> child;
    std::shared_ptr<StaticPreviewServer> server;
    {
        std::lock_guard lock(shared_->mutex);
        // Taking the child out of the state also makes a pending escalation see that it is no
        // longer current and end without signalling.
        child = std::move(shared_->state.child);
        server = std::move(shared_->state.static_server);
        shared_->state.child.reset();
        shared_->state.static_server.reset();
    }
    if (server) server->stop();
    if (child) {
        ::kill(-child->group, SIGTERM);
        ::kill(-child->group, SIGKILL);
    }
}

void ProjectRunner::emit_snapshot_if_subscribed(bool force) {
    infrastructure::emit_snapshot_if_subscribed(shared_, force);
}

void ProjectRunner::append_output_sync(std::string_view text) {
    infrastructure::append_output_sync(shared_, text);
}

void ProjectRunner::inspect_lines_for_live_preview(std::string_view launch, std::string_view text) {
    infrastructure::inspect_lines_for_live_preview(shared_, launch, text);
}

json ProjectRunner::status() { return current_snapshot(shared_); }

// Does not wait for a child to end: it marks the run `stopping`, sends SIGTERM and leaves the rest
// to the escalation. A static server goes straight to `stopped`, having no process group to wait
// for. With nothing running the state is unchanged, but a snapshot is still pushed.
json ProjectRunner::stop() {
    std::shared_ptr<StaticPreviewServer> server;
    std::shared_ptr<ChildRunControl> child;
    {
        std::lock_guard lock(shared_->mutex);
        auto& state = shared_->state;
        server = std::move(state.static_server);
        state.static_server.reset();
        if (server) {
            state.state = "stopped";
            state.preview_ready = false;
            state.port.reset();
            state.bump();
        } else if (state.state == "running" || state.state == "starting") {
            state.state = "stopping";
            state.preview_ready = false;
            state.bump();
        }
        // Copied and not moved, since the escalation compares against `state.child`.
        child = state.child;
    }
    if (server) {
        server->stop();
    } else if (child) {
        ::kill(-child->group, SIGTERM);
        spawn_stop_escalation(shared_, child);
    }
    emit_snapshot_if_subscribed(true);
    return status();
}

json ProjectRunner::set_healing(bool enabled) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.healing_enabled = enabled;
        shared_->state.healing_phase = enabled ? "watching" : "paused";
        shared_->state.bump();
    }
    emit_snapshot_if_subscribed(true);
    return status();
}

json ProjectRunner::clear_output() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.set_console({});
        shared_->state.output_limited = false;
        shared_->state.bump();
    }
    emit_snapshot_if_subscribed(true);
    return status();
}

json ProjectRunner::record_repair(std::optional<std::string_view> launch,
                                  std::string_view conversation, std::string_view run,
                                  std::string_view state_word) {
    {
        std::lock_guard lock(shared_->mutex);
        auto& state = shared_->state;
        // A missing or empty launch means the current run. A record for another launch, say `a`
        // while `b` is current, is dropped, so a late repair cannot mark the newer run; the caller
        // still gets the current snapshot.
        if (!launch || launch->empty() || *launch == state.launch) {
            state.conversation = std::string(conversation);
            state.repair = json{{"run", run}, {"state", state_word}};
            state.bump();
        }
    }
    emit_snapshot_if_subscribed(true);
    return status();
}

void ProjectRunner::set_state_listener(StateListener listener) {
    StateListener previous;
    {
        std::lock_guard lock(shared_->mutex);
        // A push that copied the old listener before this swap can still call it after the method
        // returns.
        previous = std::exchange(shared_->state.listener, std::move(listener));
    }
    // `previous` is released here, outside the lock: it may own the worker's writer.
}

} // namespace dz::infrastructure
