// The built-in static preview under load: `wrk` on loopback against it and against
// `python3 -m http.server` serving the same 4 KiB file, in the same run. Goal: at least
// twice the reference's requests per second. Also reported: the resident memory of this
// process while 16 clients GET a 64 MiB file at once.
//
// Needs /usr/bin/wrk and python3; a missing one skips the benchmark with a message.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "infrastructure/project_runner/project_runner_static.hpp"

namespace {

namespace fs = std::filesystem;
using dz::plumbing::UniqueFd;

// The port in addr stays 0, so the kernel picks a free one at bind. A failed bind or listen gives
// back an empty UniqueFd.
UniqueFd loopback_listener() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (::listen(fd.get(), 1024) != 0) return {};
    return fd;
}

// Lets the kernel choose a port by binding a listener, then reads the number back with
// getsockname. The listener closes on return, which leaves the port for the Python server to bind.
std::uint16_t free_port() {
    auto fd = loopback_listener();
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A single connect attempt that serves as the readiness probe for the Python server; the socket
// closes again on return.
bool can_connect(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Requests per second that wrk reports, or none when it could not run.
std::optional<double> wrk_requests_per_second(std::uint16_t port, const std::string& path) {
    // Two threads share 32 connections for three seconds. Stderr is merged into the pipe, so wrk's
    // error text is read here as well and simply lacks the line searched for below.
    auto command = fmt::format("/usr/bin/wrk -t2 -c32 -d3s http://127.0.0.1:{}{} 2>&1", port, path);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    ::pclose(pipe);
    auto at = output.find("Requests/sec:");
    if (at == std::string::npos) return std::nullopt;
    try {
        // The label is 13 characters long and stod skips the blanks after it: "Requests/sec:
        // 51234.56" gives 51234.56. Text that holds no number throws and ends as nullopt.
        return std::stod(output.substr(at + 13));
    } catch (...) {
        return std::nullopt;
    }
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // stol skips the padding after the six-character label and stops at the unit, so "VmRSS:
        // 5120 kB" gives 5120.
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// Owns the served directory for one run. The process id in its name keeps concurrent runs apart,
// and the destructor removes it on early returns too.
struct Folder {
    fs::path path;
    Folder() {
        path = fs::temp_directory_path() / fmt::format("static-preview-bench-{}", ::getpid());
        fs::create_directories(path);
        std::ofstream(path / "asset.txt") << std::string(4096, 'a');
        std::ofstream big(path / "big.bin", std::ios::binary);
        std::string chunk(1 << 20, 'b');
        for (int i = 0; i < 64; ++i) big << chunk;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_StaticPreviewAgainstPythonHttpServer(benchmark::State& state) {
    if (::access("/usr/bin/wrk", X_OK) != 0) {
        state.SkipWithError("wrk is not installed (scripts/install-deps.sh adds it)");
        return;
    }
    // Declared before the server and so destroyed after it: the files outlive the server that
    // reads them.
    Folder folder;
    auto server = dz::infrastructure::StaticPreviewServer::start(loopback_listener(), folder.path, nullptr);
    if (!server) {
        state.SkipWithError(server.error().message.c_str());
        return;
    }
    auto python_port = free_port();
    pid_t python = ::fork();
    // The child only redirects its output and execs. If the exec fails it leaves through _exit,
    // which skips destructors and exit handlers, so the parent's folder is not deleted from here.
    if (python == 0) {
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        auto port_text = std::to_string(python_port);
        ::execlp("python3", "python3", "-m", "http.server", port_text.c_str(), "--bind", "127.0.0.1",
                 "--directory", folder.path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!can_connect(python_port) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has already exited, for example with 127 because python3 was not found,
        // will not start listening, so the wait ends before the 20 seconds are up.
        if (::waitpid(python, &status, WNOHANG) == python) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    double ours = 0;
    double reference = 0;
    long peak_delta_kib = 0;
    for (auto _ : state) {
        // The two loads run one after the other so that they do not compete for the CPU. A run
        // without a result counts as 0.
        ours = wrk_requests_per_second((*server)->port(), "/asset.txt").value_or(0);
        reference = wrk_requests_per_second(python_port, "/asset.txt").value_or(0);

        // 16 clients fetch the 64 MiB file at once; the resident memory is sampled while
        // the transfers run.
        const long before = resident_kib();
        // Starting from the earlier reading keeps the reported growth from going below zero.
        std::atomic<long> peak{before};
        std::atomic<int> done{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 16; ++i) {
            clients.emplace_back([&, port = (*server)->port()] {
                UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_port = htons(port);
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                    auto request = fmt::format("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
                    (void)!::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
                    char buf[1 << 16];
                    // The data is thrown away; the loop ends when the server closes the connection
                    // or recv fails.
                    while (::recv(fd.get(), buf, sizeof buf, 0) > 0) {
                    }
                }
                // Counted after a failed connect as well, otherwise the sampling loop would wait
                // for 16 forever.
                done.fetch_add(1);
            });
        }
        while (done.load() < 16) {
            // Only this thread writes peak, so a separate load and store lose no update.
            peak = std::max(peak.load(), resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& c : clients) c.join();
        peak_delta_kib = peak.load() - before;
    }
    ::kill(python, SIGTERM);
    ::waitpid(python, nullptr, 0);

    state.counters["static_rps"] = ours;
    state.counters["python_rps"] = reference;
    state.counters["vs_python"] = reference > 0 ? ours / reference : 0;
    // With 30000 against 12000 requests per second the ratio is 2.5 and the goal counts as met; a
    // reference of 0 never meets it.
    state.counters["goal_met"] = reference > 0 && ours >= 2 * reference ? 1 : 0;
    // The clients live in this process, so their 16 buffers of 64 KiB, about 1 MiB, can be part of
    // the growth. Holding a full copy of the file per client would add about 1024 MiB.
    state.counters["rss_growth_16x64MiB_MiB"] = static_cast<double>(peak_delta_kib) / 1024.0;
}
BENCHMARK(BM_StaticPreviewAgainstPythonHttpServer)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
