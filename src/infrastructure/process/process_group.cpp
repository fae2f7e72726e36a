#include "infrastructure/process/process_group.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

namespace dz::infrastructure::process {

namespace {

constexpr std::chrono::milliseconds kReapPollInterval{2};
// How often remembered groups are looked at while any is left.
constexpr std::chrono::milliseconds kLingeringReapInterval{100};

struct LingeringGroups {
    std::mutex mutex;
    std::set<pid_t> groups;
    bool watched = false; // a watcher thread runs while this is set
};

LingeringGroups& lingering() {
    static LingeringGroups instance;
    return instance;
}

// Reaps every member of the group that is a child of this process and has ended.
void reap_ended_members(pid_t group) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) continue;
            return; // ECHILD: no child of ours in that group
        }
        if (info.si_pid == 0) return; // members of ours still running
    }
}

// The same, except that it leaves the group's leader to its own child handle: a member is
// looked at without being reaped, and reaped by its pid only when it is not the leader.
void reap_ended_members_but_the_leader(pid_t group) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (info.si_pid == 0 || info.si_pid == group) return;
        siginfo_t reaped{};
        if (::waitid(P_PID, static_cast<id_t>(info.si_pid), &reaped, WEXITED | WNOHANG) != 0 &&
            errno != EINTR)
            return;
    }
}

bool group_exists(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// Reaps the remembered groups' members as they end, so that a process a stopped command left
// behind does not stay a zombie until the next command starts; ends once no group is left.
void watch_lingering_groups() {
    auto& state = lingering();
    for (;;) {
        std::this_thread::sleep_for(kLingeringReapInterval);
        std::lock_guard lock(state.mutex);
        for (auto it = state.groups.begin(); it != state.groups.end();) {
            reap_ended_members_but_the_leader(*it);
            it = group_exists(*it) ? std::next(it) : state.groups.erase(it);
        }
        if (state.groups.empty()) {
            state.watched = false;
            return;
        }
    }
}

} // namespace

bool process_group_exists(pid_t group) {
    if (group <= 0) return false;
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

void kill_process_group(std::optional<pid_t> group) {
    if (!group || *group <= 0) return;
    ::kill(-*group, SIGTERM);
    std::this_thread::sleep_for(kGroupKillGrace);
    ::kill(-*group, SIGKILL);
}

bool reap_process_group(pid_t group, std::chrono::milliseconds limit) {
    if (group <= 0) return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        reap_ended_members(group);
        if (!process_group_exists(group)) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kReapPollInterval);
    }
    note_lingering_group(group);
    return false;
}

void stop_leaderless_group(pid_t group) {
    if (group <= 0) return;
    ::kill(-group, SIGTERM);
    if (reap_process_group(group, kGroupKillGrace)) return;
    ::kill(-group, SIGKILL);
    reap_process_group(group);
}

void note_lingering_group(pid_t group) {
    if (group <= 0) return;
    auto& state = lingering();
    std::lock_guard lock(state.mutex);
    state.groups.insert(group);
    if (state.watched) return;
    state.watched = true;
    std::thread(watch_lingering_groups).detach();
}

void prepare_for_process_groups() {
    static std::once_flag subreaper_once;
    std::call_once(subreaper_once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });

    auto& state = lingering();
    std::lock_guard lock(state.mutex);
    for (auto it = state.groups.begin(); it != state.groups.end();) {
        reap_ended_members(*it);
        it = process_group_exists(*it) ? std::next(it) : state.groups.erase(it);
    }
}

ProcessGroupGuard::~ProcessGroupGuard() {
    if (!group_) return;
    // The run was abandoned: nothing of it may keep running. Its leader is reaped by the
    // child handle; the rest are reaped later, once they are gone.
    ::kill(-*group_, SIGKILL);
    note_lingering_group(*group_);
}

} // namespace dz::infrastructure::process
