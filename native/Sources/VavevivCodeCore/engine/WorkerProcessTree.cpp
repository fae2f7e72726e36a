#include "VavevivCodeCore/engine/WorkerProcessTree.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/ChildProcess.hpp"

namespace vaveviv::core {

namespace {

// Rounds of collection: a process may have forked between one scan and its own stop, so the
// scan repeats until it finds nothing new.
constexpr int kMaxScans = 16;

struct Frozen {
    pid_t pid = 0;
    pid_t group = 0;
    int pidfd = -1;
};

std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (const auto* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        if (end && *end == '\0' && value > 0) pids.push_back(static_cast<pid_t>(value));
    }
    ::closedir(dir);
    return pids;
}

bool sendThrough(int pidfd, int number) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0) == 0;
}

} // namespace

std::optional<ProcessLinks> processLinks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    // The command name is in parentheses and may hold any byte, ")" included.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    long group = 0;
    if (!(rest >> state >> parent >> group)) return std::nullopt;
    return ProcessLinks{static_cast<pid_t>(parent), static_cast<pid_t>(group)};
}

std::optional<std::size_t> killProcessTree(ChildProcess& worker) {
    if (!worker.running()) return std::nullopt;
    const pid_t root = worker.pid();
    worker.signal(SIGSTOP);

    std::map<pid_t, Frozen> frozen;
    std::set<pid_t> parents = {root};
    for (int scan = 0; scan < kMaxScans; ++scan) {
        bool found = false;
        for (const pid_t pid : allProcesses()) {
            if (pid == root || frozen.contains(pid)) continue;
            const auto links = processLinks(pid);
            if (!links || !parents.contains(links->parent)) continue;
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0) continue;
            // With the pidfd held the number cannot be reused; check that it still names the
            // child we saw, not a newcomer that took a freed number.
            const auto again = processLinks(pid);
            if (!again || again->parent != links->parent) {
                ::close(pidfd);
                continue;
            }
            sendThrough(pidfd, SIGSTOP);
            frozen[pid] = Frozen{pid, again->group, pidfd};
            parents.insert(pid);
            found = true;
        }
        if (!found) break;
    }

    const pid_t own = ::getpgrp();
    for (auto& [pid, entry] : frozen) {
        // Only groups led by a member of the tree: a frozen member keeps its group alive, so
        // the id cannot have been reused, and no group outside the tree is touched.
        if (entry.group != own && entry.group != root && frozen.contains(entry.group))
            ::killpg(entry.group, SIGKILL);
        sendThrough(entry.pidfd, SIGKILL);
        ::close(entry.pidfd);
    }
    worker.signalGroup(SIGKILL);
    worker.signal(SIGKILL);
    return frozen.size();
}

} // namespace vaveviv::core
