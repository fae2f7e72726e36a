#pragma once
// What the project runner finds out without running the project: how the workspace can be
// run (its run targets), whether a loopback port is free, a free port near a preferred one,
// and which process listens on a port.
//
// Everything here is synchronous and only reads (the file system, /proc, the port table);
// nothing keeps state between calls. An answer that a port is free is a snapshot: nothing is
// reserved.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// ---------------------------------------------------------------- ports

enum class PortChoice : std::uint8_t {
    // The preferred port itself, or any free port when none was preferred.
    Preferred,
    // A port other than the one asked for.
    Reassigned,
    // No free port was found; the port value means nothing.
    Exhausted,
};

struct PortAllocation {
    std::uint16_t port = 0;
    PortChoice choice = PortChoice::Exhausted;
};

// Whether nothing listens on the port on 127.0.0.1 or ::1. Port 0 is never free; a machine
// without IPv6 loopback does not make every port busy.
bool is_local_port_free(std::uint16_t port);
// The same with the IPv6 probe made on `ipv6_loopback` instead of "::1".
bool is_local_port_free_on(std::uint16_t port, const char* ipv6_loopback);

// A listening TCP socket bound to `address` ("127.0.0.1" or "::1", IPv6 only) at the port
// (0: the system picks one), or the errno of the failed step (EADDRINUSE: the port is taken).
std::expected<plumbing::UniqueFd, int> listen_on_loopback(int family, const char* address,
                                                          std::uint16_t port);

// The preferred port when free, else one of the 24 above it, else a system-assigned one.
PortAllocation allocate_free_local_port(std::optional<std::uint16_t> preferred);

// ---------------------------------------------------------------- port occupants

struct PortOccupant {
    std::uint32_t pid = 0;
    // The process's name; "process" when none was found.
    std::string command;
    bool operator==(const PortOccupant&) const = default;
};

// The process that listens on the port. /proc is asked first (the LISTEN sockets of the
// port in /proc/net/tcp and tcp6, then the process holding one of them); when it finds
// nobody, lsof is run from its system folder (never through the search path, which may hold
// the workspace).
std::optional<PortOccupant> inspect_port_occupant(std::uint16_t port);
// /proc alone.
std::optional<PortOccupant> inspect_port_occupant_proc(std::uint16_t port);
// Whether the process holds a LISTEN socket of the port (checked through /proc).
bool process_listens_on_port(pid_t pid, std::uint16_t port);
// Reads lsof's "-Fpc" output: "p<pid>" and "c<name>" lines, a later line replacing an
// earlier one; an id without a name is named "process"; no id gives no occupant.
std::optional<PortOccupant> parse_lsof_occupant(std::string_view output);

} // namespace dz::infrastructure

// ---------------------------------------------------------------- run targets

namespace dz::infrastructure {

// The user's own run command for a workspace.
struct CustomRunTarget {
    std::string command;
    std::string cwd;
    std::optional<std::string> preview;
    bool operator==(const CustomRunTarget&) const = default;
};

struct RunTargetDiscoveryOptions {
    // Application bundles ("<name>.app" with "Contents/Info.plist") launched with
    // "open -W": only where `open` is the program that opens them.
#ifdef __APPLE__
    bool app_bundles = true;
#else
    bool app_bundles = false;
#endif
};

// One run target: {cwd, command, id, kind, name, preview (when given), revision, title,
// workingDirectory}. The revision is the FNV-1a hash of "id|kind|command|cwd|preview".
nlohmann::json build_run_target(std::string_view id, std::string_view title, std::string_view command,
                                std::string_view cwd, std::optional<std::string_view> preview,
                                std::string_view kind);

// The workspace's saved custom run command:
// $HOME/.vaveviv/run-configs/<FNV-1a of the canonical root>.json; none without HOME.
std::optional<std::filesystem::path> run_configs_path(const std::filesystem::path& root);

// Reads a saved custom run command (an object with "command", "cwd" and an optional
// "preview", or the same three values as an array); none when the file is missing,
// unreadable, over 1 MiB or not of that form.
std::optional<CustomRunTarget> read_custom_run_target(const std::filesystem::path& file);

// How the workspace can be run, from its marker files, in a fixed order; never empty.
// `custom` is the custom command held in memory; without one the saved file is read.
std::vector<nlohmann::json> discover_run_targets(const std::filesystem::path& root,
                                                 const std::optional<CustomRunTarget>& custom,
                                                 const RunTargetDiscoveryOptions& options = {});

} // namespace dz::infrastructure
