// Free ports and the process that listens on a port.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "infrastructure/process/supervisor.hpp"
#include "infrastructure/project_runner/project_runner_discovery.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using plumbing::UniqueFd;

enum class BindOutcome : std::uint8_t { Bound, InUse, OtherFailure };

BindOutcome try_listen(int family, const char* address, std::uint16_t port) {
    auto listener = listen_on_loopback(family, address, port);
    if (listener) return BindOutcome::Bound;
    return listener.error() == EADDRINUSE ? BindOutcome::InUse : BindOutcome::OtherFailure;
}

// A port the system assigns on 127.0.0.1, or none when binding or asking fails.
std::optional<std::uint16_t> system_assigned_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    if (::listen(fd.get(), 128) != 0) return std::nullopt;
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    auto port = ntohs(addr.sin_port);
    return port == 0 ? std::nullopt : std::optional<std::uint16_t>(port);
}

// Inodes of the LISTEN sockets of a port in one of /proc/net/tcp and tcp6.
void collect_listen_inodes(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        if (state != "0A") continue; // TCP_LISTEN
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned value = 0;
        auto port_text = std::string_view(local).substr(colon + 1);
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value, 16);
        if (ec != std::errc() || value != port || inode == "0") continue;
        inodes.insert(inode);
    }
}

std::set<std::string> listen_socket_links(std::uint16_t port) {
    std::set<std::string> inodes;
    collect_listen_inodes("/proc/net/tcp", port, inodes);
    collect_listen_inodes("/proc/net/tcp6", port, inodes);
    std::set<std::string> links;
    for (const auto& inode : inodes) links.insert("socket:[" + inode + "]");
    return links;
}

bool holds_any_socket(pid_t pid, const std::set<std::string>& links) {
    auto dir_path = fmt::format("/proc/{}/fd", pid);
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) return false;
    bool found = false;
    while (auto* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[128];
        auto link = fmt::format("{}/{}", dir_path, entry->d_name);
        auto n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (links.contains(std::string(target, static_cast<std::size_t>(n)))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string process_name(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(in, name);
    return name.empty() ? "process" : name;
}

std::optional<std::string> system_lsof() {
    for (const char* candidate : {"/usr/sbin/lsof", "/usr/bin/lsof"}) {
        if (::access(candidate, X_OK) == 0) return std::string(candidate);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::expected<plumbing::UniqueFd, int> listen_on_loopback(int family, const char* address,
                                                          std::uint16_t port) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc = -1;
    if (family == AF_INET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1) return std::unexpected(EINVAL);
        rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address, &addr.sin6_addr) != 1) return std::unexpected(EINVAL);
        rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0 || ::listen(fd.get(), 128) != 0) return std::unexpected(errno);
    return fd;
}

bool is_local_port_free_on(std::uint16_t port, const char* ipv6_loopback) {
    if (port == 0) return false;
    if (try_listen(AF_INET, "127.0.0.1", port) != BindOutcome::Bound) return false;
    return try_listen(AF_INET6, ipv6_loopback, port) != BindOutcome::InUse;
}

bool is_local_port_free(std::uint16_t port) { return is_local_port_free_on(port, "::1"); }

PortAllocation allocate_free_local_port(std::optional<std::uint16_t> preferred) {
    if (preferred && *preferred >= 1024) {
        if (is_local_port_free(*preferred)) return {*preferred, PortChoice::Preferred};
        for (std::uint32_t candidate = *preferred + 1u;
             candidate <= std::min<std::uint32_t>(*preferred + 24u, 65535u); ++candidate) {
            auto port = static_cast<std::uint16_t>(candidate);
            if (is_local_port_free(port)) return {port, PortChoice::Reassigned};
        }
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto port = system_assigned_port();
        if (port && is_local_port_free(*port)) {
            return {*port, preferred ? PortChoice::Reassigned : PortChoice::Preferred};
        }
    }
    return {0, PortChoice::Exhausted};
}

bool process_listens_on_port(pid_t pid, std::uint16_t port) {
    auto links = listen_socket_links(port);
    return !links.empty() && holds_any_socket(pid, links);
}

std::optional<PortOccupant> inspect_port_occupant_proc(std::uint16_t port) {
    auto links = listen_socket_links(port);
    if (links.empty()) return std::nullopt;
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<PortOccupant> found;
    while (auto* entry = ::readdir(proc)) {
        auto pid = parse_pid(entry->d_name);
        if (!pid || *pid == 0 || entry->d_name[0] == '+') continue;
        if (holds_any_socket(static_cast<pid_t>(*pid), links)) {
            found = PortOccupant{*pid, process_name(static_cast<pid_t>(*pid))};
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::optional<PortOccupant> parse_lsof_occupant(std::string_view output) {
    auto text = plumbing::utf8::decode_lossy(output);
    std::optional<std::uint32_t> pid;
    std::optional<std::string> name;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto line_feed = rest.find('\n');
        auto line = rest.substr(0, line_feed);
        rest = line_feed == std::string_view::npos ? std::string_view() : rest.substr(line_feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('p')) {
            if (auto parsed = parse_pid(line.substr(1))) pid = parsed;
        } else if (line.starts_with('c') && line.size() > 1) {
            name = std::string(line.substr(1));
        }
        if (pid && name) return PortOccupant{*pid, *name};
    }
    if (pid) return PortOccupant{*pid, "process"};
    return std::nullopt;
}

std::optional<PortOccupant> inspect_port_occupant(std::uint16_t port) {
    if (auto found = inspect_port_occupant_proc(port)) return found;
    auto lsof = system_lsof();
    if (!lsof) return std::nullopt;
    process::SpawnRequest request;
    request.program = *lsof;
    request.arguments = {"-nP", fmt::format("-iTCP:{}", port), "-sTCP:LISTEN", "-Fpc"};
    request.stderr_mode = process::OutputMode::Null;
    process::SupervisionSettings settings;
    settings.timeout = std::chrono::seconds(10);
    settings.keep_bytes_per_stream = 1024 * 1024;
    auto run = process::run_supervised(request, settings);
    if (!run) return std::nullopt;
    return parse_lsof_occupant(run->stdout_bytes);
}

} // namespace dz::infrastructure
