#include "main/program_run_support.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/process/child_process.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

namespace {

namespace proc = dz::infrastructure::process;

// One read per readiness: the pipes block, so a second read could wait for the child.
void append_from(plumbing::UniqueFd& fd, std::string& into) {
    char buf[4096];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) fd.reset();
}

} // namespace

ProgramRun run_program(const ProgramOptions& options) {
    EXPECT_TRUE(options.env.contains("HOME")) << "tests must give the program a HOME of their own";
    proc::EnvironmentBlock env;
    env.set("PATH", "/usr/local/bin:/usr/bin:/bin");
    env.set("NO_COLOR", "1");
    env.set("VAVEVIV_OFFLINE_PRICING", "1");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
        if (const char* value = std::getenv(name)) env.set(name, value);
    }
    for (const auto& [name, value] : options.env) {
        if (value) env.set(name, *value);
        else env.remove(name);
    }

    proc::SpawnRequest request;
    request.program = options.program.empty() ? binary_path() : options.program;
    request.arguments = options.arguments;
    request.working_folder = options.working_folder;
    request.environment = std::move(env);
    request.stdin_mode = proc::InputMode::Pipe;
    auto child = proc::ChildProcess::spawn(request);
    if (!child) {
        ADD_FAILURE() << "spawn failed: " << child.error().message;
        return {};
    }

    std::thread beside;
    if (options.alongside) beside = std::thread([&options, pid = child->pid()] { options.alongside(pid); });

    ProgramRun run;
    std::string_view input = options.input;
    auto& in = child->stdin_pipe();
    auto& out = child->stdout_pipe();
    auto& err = child->stderr_pipe();
    if (input.empty()) in.reset();
    while (out || err || in) {
        pollfd fds[3] = {{out ? out.get() : -1, POLLIN, 0},
                         {err ? err.get() : -1, POLLIN, 0},
                         {in ? in.get() : -1, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) append_from(out, run.out);
        if (fds[1].revents != 0) append_from(err, run.err);
        if (in && fds[2].revents != 0) {
            const ssize_t n = ::write(in.get(), input.data(), input.size());
            if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
            if (n < 0 && errno != EINTR) input = {};
            if (input.empty()) in.reset();
        }
    }
    auto status = child->wait();
    if (beside.joinable()) beside.join();
    if (!status) {
        ADD_FAILURE() << "wait failed: " << status.error().message;
        return run;
    }
    run.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return run;
}

} // namespace dz::testing
