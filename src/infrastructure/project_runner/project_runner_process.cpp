/*
 * Decides which port a command run gets and, when asked, stops the process that holds it. The
 * start plan finds the wanted port and tests it; if it is busy, the plan either goes through the
 * reclaim or moves the command and preview to a free port. The reclaim passes a chain of refusals
 * before it sends a signal, and takes its facts about other processes mostly from the lookups in
 * ReclaimGuards, which can be replaced. A failed run comes back here to have its port conflict
 * explained. Nothing is kept between calls; the outcome lies in the returned plan, occupant or
 * JSON.
 */
#include "infrastructure/project_runner/project_runner_process.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/project_run_diagnostics.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

namespace {

using plumbing::UniqueFd;

// A process's parent id and real user id, from /proc/<pid>/status.
struct StatusFacts {
    std::optional<pid_t> parent;
    std::optional<uid_t> uid;
};

// A process that is gone, or a line that does not parse, leaves the field empty, and the callers
// treat that as unknown.
StatusFacts read_status(pid_t pid) {
    StatusFacts facts;
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("PPid:")) {
            try {
                facts.parent = static_cast<pid_t>(std::stol(line.substr(5)));
            } catch (...) {
            }
        } else if (line.starts_with("Uid:")) {
            try {
                // The line lists several ids; the conversion stops after the first, which is the
                // real one.
                facts.uid = static_cast<uid_t>(std::stoul(line.substr(4)));
            } catch (...) {
            }
        }
    }
    return facts;
}

// Names of services that must keep their ports, compared ignoring ASCII case.
constexpr std::array kProtectedNames = {
    "launchd",     "sharingd",   "rapportd",     "controlcenter", "mdnsresponder",
    "airplayxpchelper", "systemd", "init",       "sshd",          "dbus-daemon",
    "containerd",  "dockerd",    "docker-proxy", "cupsd",         "avahi-daemon",
    "networkmanager",
};

// Apart from the "systemd-" prefix, the whole name must match: "systemd-resolved" and "SSHD" are
// protected, "my-init" is not.
bool is_protected_name(std::string_view name) {
    auto lower = plumbing::ascii_lower(name);
    if (lower.starts_with("systemd-")) return true;
    for (std::string_view protected_name : kProtectedNames) {
        if (lower == protected_name) return true;
    }
    return false;
}

UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool send_through_pidfd(const UniqueFd& pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
}

// Checks before each pause but not after the last one, so a port freed during the final pause
// still gives false. Callers must allow for that.
bool wait_for_free_port(std::uint16_t port, int polls, std::chrono::milliseconds interval) {
    for (int i = 0; i < polls; ++i) {
        if (is_local_port_free(port)) return true;
        std::this_thread::sleep_for(interval);
    }
    return false;
}

// Whole components: a folder "<root>-sibling" is not inside "<root>", however its name begins.
bool folder_lies_inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
    // An empty root stands for no workspace, so no folder counts as inside it.
    if (root.empty() || !folder.is_absolute()) return false;
    return path_bytes::path_starts_with(folder, root);
}

// A process the runner started for this workspace (its group), or one working inside the
// workspace: a dev server the project left running, not a service of someone else's.
bool is_the_projects_own(pid_t pid, const ReclaimGuards& guards) {
    // getpgid gives -1 for a process that no longer exists; the test for a positive group keeps
    // that out of the lookup.
    if (const pid_t group = ::getpgid(pid); group > 0 && guards.started_groups.contains(group)) return true;
    if (!guards.working_folder) return false;
    const auto folder = guards.working_folder(pid);
    return folder && folder_lies_inside(*folder, guards.workspace_root);
}

} // namespace

std::string reclaimed_port_note(std::uint16_t port, const PortOccupant& stopped) {
    return fmt::format("[VAVEVIV] Reclaimed port {} from '{}' (PID {}).\n", port, stopped.command, stopped.pid);
}

ReclaimGuards ReclaimGuards::current() {
    std::error_code ec;
    return current(std::filesystem::current_path(ec), {});
}

ReclaimGuards ReclaimGuards::current(const std::filesystem::path& workspace_root, std::set<pid_t> started_groups) {
    ReclaimGuards guards;
    std::error_code ec;
    // The /proc link to a working folder is already resolved, so a root spelled through a symlink
    // would never match it. If resolving fails, the root is used as given.
    guards.workspace_root = std::filesystem::weakly_canonical(workspace_root, ec);
    if (ec) guards.workspace_root = workspace_root;
    guards.started_groups = std::move(started_groups);
    guards.working_folder = [](pid_t pid) -> std::optional<std::filesystem::path> {
        std::error_code error;
        auto folder = std::filesystem::read_symlink(fmt::format("/proc/{}/cwd", pid), error);
        if (error) return std::nullopt;
        return folder;
    };
    guards.engine_pid = ::getpid();
    guards.engine_process_group = ::getpgrp();
    guards.engine_uid = ::getuid();
    // Walks up from the parent and stops before pid 1, which the reclaim refuses by number. The
    // contains test ends the walk if ids repeat, as they may when processes exit during it. An
    // unreadable parent ends it with the ancestors found so far.
    for (pid_t pid = ::getppid(); pid > 1 && !guards.ancestors.contains(pid);) {
        guards.ancestors.insert(pid);
        auto parent = read_status(pid).parent;
        if (!parent) break;
        pid = *parent;
    }
    guards.inspect = [](std::uint16_t port) { return inspect_port_occupant(port); };
    guards.owner_uid = [](pid_t pid) { return read_status(pid).uid; };
    guards.still_listening = [](pid_t pid, std::uint16_t port) { return process_listens_on_port(pid, port); };
    return guards;
}

// Each refusal comes before any signal, and an unknown answer counts as a refusal. The result has
// three forms: an occupant that was stopped, none when the port came free without a completed
// stop, or an error with the text for the user.
Result<std::optional<PortOccupant>> reclaim_port_from_occupant(std::uint16_t port,
                                                               const ReclaimGuards& guards) {
    // A command can name any port ("--port 22"); the services on privileged ports are the
    // system's, never a dev server to be replaced.
    if (port < 1024) {
        return std::unexpected(
            Error::text(fmt::format("Refusing to reclaim privileged port {}; use a free port instead.", port)));
    }
    if (is_local_port_free(port)) return std::optional<PortOccupant>();
    auto occupant = guards.inspect(port);
    if (!occupant) {
        return std::unexpected(Error::text(
            fmt::format("Port {} is busy, but the listening process could not be inspected.", port)));
    }
    auto pid = static_cast<pid_t>(occupant->pid);
    auto system_refusal = [&] {
        return std::unexpected(Error::text(
            fmt::format("Refusing to stop system process '{}' (PID {}) holding port {}; use a free port instead.",
                        occupant->command, occupant->pid, port)));
    };
    if (occupant->pid <= 1 || pid == guards.engine_pid || guards.ancestors.contains(pid) ||
        is_protected_name(occupant->command)) {
        return system_refusal();
    }
    // A failed getpgid gives -1, which must not be taken for a group; the process then goes on to
    // the owner check.
    if (auto group = ::getpgid(pid); group >= 0 && group == guards.engine_process_group) return system_refusal();
    auto owner = guards.owner_uid(pid);
    // An owner that cannot be read is handled like a foreign one.
    if (!owner || *owner != guards.engine_uid) {
        return std::unexpected(Error::text(fmt::format(
            "Refusing to stop process '{}' (PID {}) holding port {}: it belongs to another user; use a free port "
            "instead.",
            occupant->command, occupant->pid, port)));
    }
    if (!is_the_projects_own(pid, guards)) {
        return std::unexpected(Error::text(fmt::format("Port {} is in use by {} (pid {}), which this project did not start.",
                                                       port, occupant->command, occupant->pid)));
    }
    // Pin the process so that a signal never reaches a later process given the same id.
    auto pidfd = open_pidfd(pid);
    auto not_released = [&] {
        return std::unexpected(Error::text(fmt::format("Process '{}' (PID {}) did not release port {} in time.",
                                                       occupant->command, occupant->pid, port)));
    };
    // Used when the occupant has gone or lost the port. A free port is then a success with nobody
    // to name, while a port still busy has some other holder that was never checked, so it is an
    // error.
    auto gone_meanwhile = [&]() -> Result<std::optional<PortOccupant>> {
        if (is_local_port_free(port)) return std::optional<PortOccupant>();
        return std::unexpected(Error::text(
            fmt::format("Port {} is busy, but the listening process could not be inspected.", port)));
    };
    if (!pidfd || !guards.still_listening(pid, port)) return gone_meanwhile();
    if (!send_through_pidfd(pidfd, SIGTERM)) return gone_meanwhile();
    // 30 checks at the default 50 ms give the process about 1.5 s to shut down by itself.
    if (wait_for_free_port(port, 30, guards.poll_interval)) return std::optional<PortOccupant>(*occupant);
    // The process may have closed the port while another one took it. SIGKILL would then hit a
    // process that no longer stands in the way.
    if (!guards.still_listening(pid, port)) return gone_meanwhile();
    if (!send_through_pidfd(pidfd, SIGKILL)) return gone_meanwhile();
    // The extra check covers the pause after the last poll. With the default interval this stage
    // adds about 1 s.
    if (wait_for_free_port(port, 20, guards.poll_interval) || is_local_port_free(port)) {
        return std::optional<PortOccupant>(*occupant);
    }
    return not_released();
}

// The port comes from the explicit request, else from the command, else from the preview. Without
// any of them the plan is the input unchanged. A busy port is reclaimed if that is allowed, and
// only otherwise reassigned; with neither option the plan keeps the busy port.
Result<StartPortPlan> prepare_start_port(std::string_view command, std::optional<std::string_view> preview,
                                         std::optional<std::uint16_t> explicit_port, bool reclaim_port,
                                         bool auto_reassign_port, const ReclaimGuards& guards) {
    StartPortPlan plan;
    plan.command = std::string(command);
    if (preview) plan.preview = std::string(*preview);
    plan.requested_port = explicit_port;
    auto port = explicit_port;
    if (!port) port = plumbing::extract_command_port(command);
    if (!port && preview) port = plumbing::extract_url_port(*preview);
    plan.port = port;
    if (!port) return plan;

    auto move_to = [&](std::uint16_t from, std::uint16_t to) {
        auto rewritten = plumbing::rewrite_command_for_port(plan.command, from, to);
        if (rewritten.changed) plan.command = std::move(rewritten.command);
        if (plan.preview) {
            plan.preview = plumbing::replace_url_port(*plan.preview, to);
        } else {
            plan.preview = fmt::format("http://127.0.0.1:{}/", to);
        }
    };

    if (!is_local_port_free(*port)) {
        if (reclaim_port) {
            auto reclaimed = reclaim_port_from_occupant(*port, guards);
            if (!reclaimed) return std::unexpected(reclaimed.error());
            // No note is added when the port came free by itself, since no process was stopped for
            // it.
            if (*reclaimed) plan.notes.push_back(reclaimed_port_note(*port, **reclaimed));
        } else if (auto_reassign_port) {
            auto allocation = allocate_free_local_port(*port);
            // When no free port is found the plan stays as it was, with the busy port, and the
            // start is not refused here.
            if (allocation.choice != PortChoice::Exhausted) {
                auto busy = *port;
                auto free_port = allocation.port;
                move_to(busy, free_port);
                plan.port = free_port;
                // Counts as requested from here on, so the child also receives the new port as
                // PORT, even if the command text names none.
                plan.requested_port = free_port;
                plan.reassigned_from_port = busy;
                plan.notes.push_back(fmt::format(
                    "[VAVEVIV] Port {0} was already in use; automatically assigned free port {1} (PORT={1}).\n",
                    busy, free_port));
            }
        }
        return plan;
    }
    // The requested port is free, but the command or preview may name another. A request for 4000
    // with "--port 3000" in the command moves the run from 3000 to 4000. If neither names a port
    // there is nothing to rewrite.
    if (explicit_port) {
        auto written = plumbing::extract_command_port(command);
        if (!written && preview) written = plumbing::extract_url_port(*preview);
        if (written && *written != *explicit_port) move_to(*written, *explicit_port);
    }
    return plan;
}

nlohmann::json diagnose_failed_run_with_occupant(std::string_view output, std::optional<std::int32_t> exit_code,
                                                 std::string_view command,
                                                 std::optional<std::string_view> preview) {
    return diagnose_failed_run_with_occupant(output, exit_code, command, preview,
                                             [](std::uint16_t port) { return inspect_port_occupant(port); });
}

nlohmann::json diagnose_failed_run_with_occupant(
    std::string_view output, std::optional<std::int32_t> exit_code, std::string_view command,
    std::optional<std::string_view> preview,
    const std::function<std::optional<PortOccupant>(std::uint16_t)>& inspect) {
    auto diagnosis = plumbing::diagnose_run_failure(output, exit_code, command, preview);
    auto json = diagnosis.to_json();
    // Other kinds of failure are returned as diagnosed, without looking at processes or ports.
    if (diagnosis.kind != "port_in_use") return json;
    // Without a known port there is no occupant to look up, but a free port is still suggested
    // below. An occupant that cannot be found leaves the diagnosis' own summary in place.
    if (diagnosis.port) {
        if (auto occupant = inspect(*diagnosis.port)) {
            json["occupant"] = {{"pid", occupant->pid}, {"command", occupant->command}};
            json["summary"] = fmt::format("Port {} is already in use by '{}' (PID {}).", *diagnosis.port,
                                          occupant->command, occupant->pid);
        }
    }
    auto allocation = allocate_free_local_port(diagnosis.port);
    if (allocation.choice != PortChoice::Exhausted) json["suggestedPort"] = allocation.port;
    return json;
}

} // namespace dz::infrastructure
