#pragma once
// The reference the search benchmarks measure against: ripgrep on one thread, visiting what the
// engine's walks visit (hidden files, no ignore files, .git and node_modules left out), its
// output discarded and the process start included.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Runs `rg` with the reference's options, then `extra`, then `root`; waits for it to end.
inline void run_rg_reference(const std::string& root, std::vector<std::string> extra) {
    std::vector<std::string> args = {"rg", "-j1", "--hidden", "--no-ignore", "-g", "!.git", "-g", "!node_modules"};
    for (auto& e : extra) args.push_back(std::move(e));
    args.push_back(root);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
