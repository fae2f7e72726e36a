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

struct LingeringGroups {
    std::mutex mutex;
    std::set<pid_t> groups;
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
