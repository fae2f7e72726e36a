#pragma once
// Stopping a child's whole process group, and making sure nothing of it is left behind.
//
// Signals go straight to the group with kill(2) on the negative group id; no "kill"
// program is looked up, since one found through PATH could be anything.
//
// Orphans. When a command's shell ends, the processes it started are handed to an
// ancestor. On hosts whose init does not reap (common in containers) they would stay as
// zombies for ever, and a zombie still counts as a member of its group. So the engine makes
// itself the reaper of its own descendants (PR_SET_CHILD_SUBREAPER) the first time it
// starts a group, and reaps, by group, only groups it started: after stopping a group, and,
// for groups left running (a background server a command started), as their members end
// (a watcher looks at the remembered groups while any is left) and whenever the next child
// is started. Nothing reaps by "any child", so no other waiter loses a status; the watcher
// leaves a group's leader to its child handle.

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace dz::infrastructure::process {

// Pause between the group's SIGTERM and its SIGKILL.
inline constexpr std::chrono::milliseconds kGroupKillGrace{40};
// Longest wait, after a group was sent SIGKILL, for its members to be gone.
inline constexpr std::chrono::milliseconds kGroupReapLimit{1000};

// SIGTERM to the whole group, a pause of kGroupKillGrace, then SIGKILL. Does nothing for
// an absent group; never fails (a group that is already gone is fine).
void kill_process_group(std::optional<pid_t> group);

// After the group's leader was reaped: stops what is left of the group. SIGTERM, up to
// kGroupKillGrace for the members to end (they are reaped as they do, so a group that ends
// at once costs no pause), then SIGKILL and reap_process_group.
void stop_leaderless_group(pid_t group);

// After the group was sent SIGKILL and its leader reaped: reaps the members that were
// handed to this process until none is left, for at most `limit`. A group that outlives
// the limit is remembered and reaped later. True when the group is gone.
bool reap_process_group(pid_t group, std::chrono::milliseconds limit = kGroupReapLimit);

// Remembers a group whose leader was reaped while other members still run, so that they
// are reaped once they end, without waiting for the next child to start.
void note_lingering_group(pid_t group);

// Called before a child is started in a new session: makes this process the reaper of its
// orphaned descendants (once) and reaps members of remembered groups that have ended.
void prepare_for_process_groups();

// Whether any process of the group still exists (zombies included).
bool process_group_exists(pid_t group);

// Kills a child's group if the run that started it is abandoned before its outcome is
// settled (the caller returned early or unwound). Armed with the group id when the child
// starts; the run disarms it on every path that settles it.
class ProcessGroupGuard {
public:
    ProcessGroupGuard() = default;
    explicit ProcessGroupGuard(std::optional<pid_t> group) : group_(group) {}
    ~ProcessGroupGuard();
    ProcessGroupGuard(const ProcessGroupGuard&) = delete;
    ProcessGroupGuard& operator=(const ProcessGroupGuard&) = delete;

    void arm(pid_t group) { group_ = group; }
    void disarm() { group_.reset(); }
    bool armed() const { return group_.has_value(); }

private:
    std::optional<pid_t> group_;
};

} // namespace dz::infrastructure::process
