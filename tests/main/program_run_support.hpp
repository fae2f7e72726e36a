#pragma once
// Runs the built dovozad-udiza program as a user would, with a chosen environment, working
// folder and standard input, and collects what it prints.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dz::testing {

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + the number for a signal
};

struct ProgramOptions {
    std::vector<std::string> arguments;
    // Variables on top of a small clean environment: PATH, HOME, NO_COLOR=1,
    // VAVEVIV_OFFLINE_PRICING=1 and the sanitizer settings. A value of nullopt removes one.
    std::map<std::string, std::optional<std::string>> env;
    std::filesystem::path working_folder;
    std::string input;
    // The program path; the built program when empty.
    std::string program;
    // Runs on a thread of its own while the program runs, given its process id (to signal it).
    std::function<void(int pid)> alongside;
};

// HOME must be given in `env` (tests never let the program see the real home folder).
ProgramRun run_program(const ProgramOptions& options);

} // namespace dz::testing
