// ctest-labels: s14
// The project methods of the JSON-lines worker as the desktop application's run console uses
// them, on the built program: the custom command and its file, the static preview, dev
// servers under /bin/sh with their preview detection, failures, stops, the end of input and
// a repair instruction sent to a fake model provider.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/net/loopback_probe.hpp"
#include "infrastructure/project_runner/project_runner_discovery.hpp"
#include "main/worker_session_support.hpp"
#include "plumbing/unique_fd.hpp"
#include "support/fake_provider_server.hpp"
#include "support/process_table.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramSession;
using dz::testing::WorkerSession;
using nlohmann::json;
using namespace std::chrono_literals;

// Takes project runs through their whole life in a real worker: configured command or static page,
// start, output, preview readiness, failure, then stop or repair. A test calls launch, sends
// requests and follows the run through project.state events, which WorkerProject looks for among
// the lines already read before it waits for more. Real sockets, shell commands and the process
// table serve as evidence beside the worker's own words. listen_v4 binds a loopback listener, by
// default on port 0 so that the kernel picks a free port, and returns an empty descriptor on
// failure; the port stays busy for as long as the descriptor is held.
dz::plumbing::UniqueFd listen_v4(std::uint16_t port = 0) {
    auto fd = dz::infrastructure::listen_on_loopback(AF_INET, "127.0.0.1", port);
    return fd ? std::move(*fd) : dz::plumbing::UniqueFd();
}

// Asks the kernel for the bound address, since a listener opened on port 0 has no number known
// beforehand. The port is stored in network byte order, hence ntohs. If the call fails, the zeroed
// address makes the result 0.
std::uint16_t port_of(const dz::plumbing::UniqueFd& fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A port nothing listens on (free once the probe listener is closed).
std::uint16_t free_port() { return port_of(listen_v4()); }

// Numbers the requests and finds state events for the tests. The lines read so far stay in seen,
// and the search starts at the oldest, so an event of an earlier run in the same test can satisfy
// a loose condition. A test with several runs must therefore ask for something that sets its run
// apart, such as an exit code or the output.
class WorkerProject : public WorkerSession {
protected:
    // Raised before use, so the first request is p1; a second launch in the same test carries on
    // counting.
    int next_id = 0;

    void launch(std::map<std::string, std::optional<std::string>> extra = {},
                const std::vector<std::string>& words = {}) {
        // try_emplace adds the key only when the test passed none, so a test can set its own
        // value.
        extra.try_emplace("OPENAI_API_KEY", "x");
        WorkerSession::launch(words, extra);
    }

    // Sends a request under the next id of this test and returns its response line.
    json send(const std::string& method, const json& params) {
        // The qualifier is needed because this two-argument send hides the one of the base class.
        return WorkerSession::send("p" + std::to_string(++next_id), method, params);
    }

    // The next project.state event (already read or to come) whose payload satisfies `wanted`.
    json state_event(const std::function<bool(const json&)>& wanted,
                     std::chrono::milliseconds limit = 30s) {
        // Events often arrive while send is still waiting for its response and are then already in
        // seen; waiting for new lines alone would miss them and run into the limit.
        for (const auto& line : seen) {
            if (line.value("type", "") == "project.state" && wanted(line["payload"]))
                return line["payload"];
        }
        const auto line = read_until(
            [&](const json& l) {
                return l.value("type", "") == "project.state" && wanted(l["payload"]);
            },
            limit);
        // Null means that no such event came in time; it is handed on as it is, because a null
        // value has no payload to look up.
        return line.is_null() ? line : line["payload"];
    }

    // Stores the command under the fixed id custom, which project.start then has to name. It
    // replaces the command configured before.
    void configure(const std::string& command) {
        EXPECT_EQ(send("project.configure", {{"command", command}})["result"].dump(),
                  R"({"configured":true,"id":"custom"})");
    }
};

TEST_F(WorkerProject, FreshStatusCustomCommandItsFileAndHealing) {
    launch();
    EXPECT_EQ(send("project.status", json::object())["result"].dump(),
              R"({"healing":{"enabled":false,"phase":"paused"},"launch":"","output":"",)"
              R"("outputLimited":false,)"
              R"("previewReady":false,"revision":1,"state":"idle"})");
    // The surrounding blanks are there to be trimmed: the target and the saved file below both
    // hold "npm run dev".
    configure("  npm run dev  ");
    const auto targets = send("project.discover", {{"refresh", true}})["result"]["targets"];
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(
        targets[0].dump(),
        R"({"command":"npm run dev","cwd":".","id":"custom","kind":"command","name":"npm run dev",)"
        R"("revision":"e0bced7e","title":"Custom Run Command","workingDirectory":"."})");

    const auto healing = send("project.healing", {{"enabled", false}});
    EXPECT_EQ(healing["result"]["revision"], 3);
    // send stops reading at its response, which is therefore the last line in seen. With n lines
    // the event is at n - 2, which also shows that it was written before the answer.
    const auto event_at = seen.size() - 2;
    ASSERT_EQ(seen[event_at].value("type", ""), "project.state");
    EXPECT_EQ(seen[event_at]["payload"]["revision"], 3);
    EXPECT_FALSE(seen[event_at].contains("timestamp"));
    EXPECT_EQ(seen[event_at]["runtime"], "dovozad-udiza");

    // The file's name is left open; what counts is that configuring wrote exactly one file.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(home / ".vaveviv/run-configs"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    // Compared byte for byte: two-space indentation, an explicit null for the preview and no line
    // feed at the end.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "{\n  \"command\": \"npm run dev\",\n  \"cwd\": \".\",\n  \"preview\": null\n}");
    struct stat info {};
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The folder is taken relative to the workspace, so ".." would lead out of it and the command
    // is refused.
    const auto refused = send("project.configure", {{"command", "x"}, {"cwd", ".."}});
    EXPECT_EQ(refused["error"].dump(),
              R"({"code":"PROJECT_CONFIG_FAILED",)"
              R"("message":"Run directory '..' escapes workspace root."})");
    const auto unknown = send("project.start", {{"id", "nope"}});
    EXPECT_EQ(unknown["error"].dump(),
              R"({"cause":"PROJECT_CHANGED","code":"PROJECT_START_FAILED",)"
              R"("message":"PROJECT_CHANGED: Run target 'nope' is no longer available."})");
}

TEST_F(WorkerProject, StaticSiteServesAndStops) {
    // These are 12 bytes: 4 for the opening tag, 2 for the text, 5 for the closing tag and 1 for
    // the line feed. The request log below reports the same number.
    workspace.write("index.html", "<h1>hi</h1>\n");
    launch();
    const auto port = free_port();
    const auto started = send("project.start", {{"id", "web-preview"}, {"port", port}})["result"];
    ASSERT_EQ(started["state"], "running") << started.dump();
    EXPECT_EQ(started["port"], port);
    EXPECT_EQ(started["previewReady"], true);
    EXPECT_EQ(started["preview"], fmt::format("http://127.0.0.1:{}/", port));
    EXPECT_EQ(
        started["output"],
        fmt::format("[VAVEVIV] Built-in static preview ready at http://127.0.0.1:{}/ (root: {})\n",
                    port, fs::canonical(workspace.path()).string()));
    // 0 means that the shell ran and curl succeeded, so there is a request for the log line
    // awaited next.
    ASSERT_EQ(std::system(fmt::format("curl -s -o /dev/null http://127.0.0.1:{}/", port).c_str()),
              0);
    state_event([](const json& p) {
        return p["output"].get<std::string>().find("[HTTP] GET / -> 200 (12 B)") !=
               std::string::npos;
    });
    const auto stopped = send("project.stop", json::object())["result"];
    EXPECT_EQ(stopped["state"], "stopped");
    EXPECT_FALSE(stopped.contains("port"));
    // Asks the port itself, since the state alone would not show that the listener is gone.
    EXPECT_FALSE(dz::infrastructure::probe_loopback_port(port, 1000));

    // Kept in a variable to the end of the test, so the port is still taken when the worker tries
    // it. A temporary, as in free_port, would give it up at once.
    auto held = listen_v4();
    const auto busy = port_of(held);
    const auto moved = send("project.start", {{"id", "web-preview"}, {"port", busy}})["result"];
    // The run starts on another port and reports the one that was asked for.
    EXPECT_EQ(moved["reassignedFromPort"], busy);
    EXPECT_NE(moved["port"], busy);
    EXPECT_NE(
        moved["output"].get<std::string>().find(fmt::format("Port {} was already in use", busy)),
        std::string::npos);
}

// What a command prints on its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    // popen hands the command to the shell, so quotes and redirections work. Standard error is not
    // captured, the exit status is dropped, and a failed popen gives an empty string.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(WorkerProject, StaticPreviewAnswersCurlWithItsHeadAndRefusals) {
    workspace.write("index.html", "<h1>hi</h1>\n");
    // The hidden files really exist, so the 403 answers below are refusals and not the result of a
    // missing file.
    fs::create_directories(workspace.path() / ".git");
    workspace.write(".git/config", "[core]\n");
    workspace.write(".env", "KEY=1\n");
    launch();
    const auto port = free_port();
    const auto started = send("project.start", {{"id", "web-preview"}, {"port", port}})["result"];
    ASSERT_EQ(started["state"], "running") << started.dump();
    const std::string base = fmt::format("http://127.0.0.1:{}", port);

    const std::string head = output_of(fmt::format("curl -si {}/", base));
    // Cuts at the first empty line, which ends the head, so the order of the headers is part of
    // the check.
    EXPECT_EQ(head.substr(0, head.find("\r\n\r\n")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 12\r\n"
              "Cache-Control: no-store, no-cache, must-revalidate\r\n"
              "X-Content-Type-Options: nosniff\r\nConnection: close");
    // Returns just the status code: the body goes to /dev/null and -w prints the number. The
    // doubled braces are fmt's escape, so curl sees %{http_code}. The words pass through the
    // shell, which is why the Host header is quoted.
    const auto code = [&](const std::string& words) {
        return output_of(fmt::format("curl -s -o /dev/null -w '%{{http_code}}' {}", words));
    };
    EXPECT_EQ(code(fmt::format("-H 'Host: rebind.test:{}' {}/", port, base)), "403");
    EXPECT_EQ(code(base + "/.env"), "403");
    EXPECT_EQ(code(base + "/.git/config"), "403");
    // Without --path-as-is curl would shorten the path to /x before sending it.
    EXPECT_EQ(code("--path-as-is " + base + "/../x"), "403");
    EXPECT_EQ(code("-X POST " + base + "/"), "405");
    // -I sends a HEAD request, which must state the same length as a GET though no body follows.
    EXPECT_NE(output_of(fmt::format("curl -sI {}/", base)).find("Content-Length: 12\r\n"),
              std::string::npos);
    send("project.stop", json::object());
}

// Connections waiting to be accepted by the loopback listener on `port`, as the kernel counts
// them (the receive queue of a listening socket in /proc/net/tcp); none when not listed.
std::optional<unsigned long> pending_connections(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    const std::string local = fmt::format("0100007F:{:04X}", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        if (!(fields >> slot >> address >> remote >> state >> queues)) continue;
        // State 0A is a listening socket. The heading row also has enough words to get this far
        // and drops out because its address does not match.
        if (address != local || state != "0A") continue;
        // The fifth field holds the send and receive queues in hexadecimal with a colon between
        // them, so 00000000:00000008 gives 8.
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

// Forty browser-like clients that opened a request to the preview and fell silent (within
// its read limit) must not keep the worker from answering a file read.
TEST_F(WorkerProject, SlowPreviewClientsLeaveTheWorkerAnswering) {
    workspace.write("index.html", "<h1>hi</h1>\n");
    workspace.write("notes.txt", "still answered\n");
    launch();
    const auto port = free_port();
    const auto started = send("project.start", {{"id", "web-preview"}, {"port", port}})["result"];
    ASSERT_EQ(started["state"], "running") << started.dump();

    std::vector<dz::plumbing::UniqueFd> slow;
    // Each client sends a single G, the start of a GET that never goes on. The wait after the loop
    // accepts up to 40 - 32 = 8 connections still in the queue, and a port missing from the table
    // counts as 0.
    for (int i = 0; i < 40; ++i) {
        dz::plumbing::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
        // MSG_NOSIGNAL makes a closed connection an error of this call rather than a SIGPIPE that
        // would end the test program.
        ASSERT_EQ(::send(fd.get(), "G", 1, MSG_NOSIGNAL), 1) << i;
        // Moved into the vector so that the socket stays open; otherwise it would close at the end
        // of each pass and no client would be left waiting.
        slow.push_back(std::move(fd));
    }
    // The preview has taken them in (all, or as many as it serves at once) before the read.
    ASSERT_TRUE(dz::testing::wait_until([&] { return pending_connections(port).value_or(0) <= 40 - 32; }));
    // Written by hand rather than through send, so that the wait for the answer can have its own
    // limit of two seconds while all forty sockets are open.
    const json request{{"v", 1},
                       {"kind", "request"},
                       {"id", "read-while-slow"},
                       {"method", "files.read"},
                       {"params", {{"path", "notes.txt"}}}};
    ASSERT_TRUE(session->write_line(request.dump()));
    const auto answer = read_until(
        [](const json& line) {
            return line.value("kind", "") == "response" && line.value("id", "") == "read-while-slow";
        },
        2s, "answering files.read while slow clients hold the preview");
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["result"]["text"], "still answered\n") << answer.dump();
    slow.clear();
    send("project.stop", json::object());
}

TEST_F(WorkerProject, DiscoveryThroughTheWorkerFindsEachFoldersTargets) {
    // Gives each case a clean start: empties the workspace, lets the case fill it, and asks a
    // newly launched worker what it finds.
    const auto targets = [&](const std::function<void()>& prepare) {
        for (const auto& entry : fs::directory_iterator(workspace.path())) fs::remove_all(entry);
        prepare();
        launch();
        const auto answer = send("project.discover", json::object());
        // Drops the worker and the lines read from it, so the next case neither talks to the old
        // process nor finds its events.
        session.reset();
        seen.clear();
        return answer["result"]["targets"];
    };
    const auto empty = targets([] {});
    // An empty folder still offers one target, so a client has something to show.
    ASSERT_EQ(empty.size(), 1U) << empty.dump();
    EXPECT_EQ(empty[0]["id"], "workspace-status");
    EXPECT_EQ(empty[0]["revision"], "2cb42b66");

    const auto site = targets([&] { workspace.write("index.html", "<h1>hi</h1>\n"); });
    ASSERT_FALSE(site.empty());
    // Looked up by id because other targets may stand beside it.
    const auto preview = std::find_if(site.begin(), site.end(),
                                      [](const json& t) { return t["id"] == "web-preview"; });
    ASSERT_NE(preview, site.end()) << site.dump();
    EXPECT_EQ((*preview)["kind"], "static");
    EXPECT_EQ((*preview)["command"], "");
    EXPECT_EQ((*preview)["preview"], "http://127.0.0.1:4173/");
    EXPECT_EQ((*preview)["revision"], "cd64e6f9");

    const auto node = targets([&] {
        workspace.write("package.json", R"({"scripts":{"dev":"vite","start":"node server.js"}})");
        // The empty lock file is enough to turn the commands into yarn ones; the ids keep their
        // npm- prefix.
        workspace.write("yarn.lock", "");
    });
    std::vector<std::string> rows;
    for (const auto& t : node) {
        // A target without a preview leaves a blank at the end of its row, as in "npm-test yarn
        // test ". That target is listed although package.json names no test script.
        rows.push_back(t["id"].get<std::string>() + " " + t["command"].get<std::string>() + " " +
                       t.value("preview", ""));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"npm-dev yarn dev http://localhost:5173",
                                              "npm-start yarn start http://localhost:3000",
                                              "npm-test yarn test "}))
        << node.dump();

    const auto bundle = targets([&] {
        fs::create_directories(workspace.path() / "My App.app/Contents");
        workspace.write("My App.app/Contents/Info.plist", "<plist/>\n");
    });
    // An application folder adds no target of its own: the answer is the one an empty workspace
    // gets.
    ASSERT_EQ(bundle.size(), 1U) << bundle.dump();
    EXPECT_EQ(bundle[0]["id"], "workspace-status");
}

TEST_F(WorkerProject, NodeServerOnIpv6LoopbackBecomesReady) {
    if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
    // The server listens on ::1 alone but prints a localhost address, so the preview can become
    // ready only if the IPv6 loopback is tried. It takes its port from PORT, which the worker has
    // to set.
    workspace.write("server.js",
                    "const http = require('http');\n"
                    "const port = Number(process.env.PORT);\n"
                    "http.createServer((q, s) => s.end('ok')).listen(port, '::1', () => {\n"
                    "  console.log(`Local: http://localhost:${port}/`);\n"
                    "});\n");
    launch();
    configure("/usr/bin/node server.js");
    const auto port = free_port();
    ASSERT_EQ(send("project.start", {{"id", "custom"}, {"port", port}})["result"]["state"],
              "running");
    // The address is known as soon as the server prints it; that it answers is a separate step,
    // awaited next.
    const auto announced = state_event([&](const json& p) {
        return p.value("preview", "") == fmt::format("http://localhost:{}/", port);
    });
    ASSERT_FALSE(announced.is_null());
    const auto ready = state_event([](const json& p) { return p["previewReady"] == true; }, 10s);
    EXPECT_EQ(ready["preview"], fmt::format("http://localhost:{}/", port));
    send("project.stop", json::object());
    // The answer to a stop may come while the run is still stopping, so the end is awaited as an
    // event.
    state_event([](const json& p) { return p["state"] == "stopped"; });
}

TEST_F(WorkerProject, EnvCommandSeesThePortButNoSecrets) {
    // The worker itself gets this variable, so its absence from the output shows that it was held
    // back from the command.
    launch({{"X_API_KEY", "k"}});
    configure("env");
    const auto port = free_port();
    send("project.start", {{"id", "custom"}, {"port", port}});
    // env ends by itself with status 0, which makes the run completed rather than stopped or
    // failed.
    const auto done = state_event([](const json& p) { return p["state"] == "completed"; });
    const std::string output = done["output"];
    for (const auto& line : {std::string("NO_COLOR=1"), std::string("FORCE_COLOR=0"),
                             std::string("BROWSER=none"), fmt::format("PORT={}", port)}) {
        // The line feed makes this match to the end of the value: PORT=417 would not be found in
        // PORT=4173.
        EXPECT_NE(output.find(line + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(output.find("X_API_KEY"), std::string::npos);
}

TEST_F(WorkerProject, PythonServerRunsOnTheGivenOrAFreePort) {
    launch();
    configure("python3 -m http.server");
    const auto port = free_port();
    const auto started = send("project.start", {{"id", "custom"}, {"port", port}})["result"];
    // The command was configured without a port, so the worker adds the given one as its last
    // word, and the target shows the command as it was run.
    EXPECT_EQ(started["target"]["command"], fmt::format("python3 -m http.server {}", port));
    EXPECT_EQ(started["preview"], fmt::format("http://127.0.0.1:{}/", port));
    state_event([](const json& p) { return p["previewReady"] == true; });
    send("project.stop", json::object());
    state_event([](const json& p) { return p["state"] == "stopped"; });

    auto held = listen_v4();
    const auto busy = port_of(held);
    // This time the port stands in the command and the start request names none, so the worker has
    // to find the clash in the command itself.
    configure(fmt::format("python3 -m http.server {}", busy));
    const auto moved = send("project.start", {{"id", "custom"}})["result"];
    const int free = moved["port"];
    EXPECT_NE(free, busy);
    EXPECT_EQ(moved["reassignedFromPort"], busy);
    // The busy number in the command must have been replaced, or the server would still try the
    // port held here.
    EXPECT_TRUE(moved["target"]["command"].get<std::string>().ends_with(std::to_string(free)));
    EXPECT_TRUE(moved["output"].get<std::string>().starts_with(fmt::format(
        "[VAVEVIV] Port {0} was already in use; automatically assigned free port {1} (PORT={1}).",
        busy, free)));
    send("project.stop", json::object());
}

TEST_F(WorkerProject, FailuresAreDiagnosedAndRedacted) {
    launch();
    configure("echo boom; exit 3");
    send("project.start", {{"id", "custom"}});
    const auto failed = state_event([](const json& p) { return p["state"] == "failed"; });
    EXPECT_EQ(failed["exitCode"], 3);
    EXPECT_EQ(failed["output"], "boom\n");
    // The last line of the output serves as the clue, and neither of the two port remedies is
    // offered for a plain exit with 3.
    EXPECT_EQ(failed["failure"].dump(),
              R"({"canReclaimPort":false,"canRetryFreePort":false,)"
              R"("hint":"ZIVI can inspect the failure output and repair the project.",)"
              R"("kind":"runtime_error","lastLine":"boom",)"
              R"("summary":"The app stopped unexpectedly (exit code 3)."})");

    // A word in the form of an access token: the prefix and 36 letters.
    const std::string token = "ghp_" + std::string(36, 'b');
    configure("echo " + token + "; exit 1");
    send("project.start", {{"id", "custom"}});
    // The exit code is needed here: the failure with code 3 is still in seen and would be found
    // first.
    state_event([](const json& p) { return p["state"] == "failed" && p["exitCode"] == 1; });
    // Goes through every line read so far, so the token must not show in the configured command,
    // the target or the output.
    for (const auto& line : seen) EXPECT_EQ(line.dump().find(token), std::string::npos);
    // The mark shows that the token was replaced and not that the output was simply lost.
    EXPECT_NE(seen.back().dump().find("[REDACTED:"), std::string::npos);
}

TEST_F(WorkerProject, StopsEscalateAndLeaveNothingBehind) {
    launch();
    // The shell ignores TERM and sleep inherits that, so a polite stop has no effect on either of
    // them.
    configure("trap '' TERM; echo up; sleep 30");
    send("project.start", {{"id", "custom"}});
    // Once "up" is printed the trap is in place; a stop sent earlier could end the shell with TERM
    // and never reach the escalation.
    state_event([](const json& p) { return p["output"] == "up\n"; });
    const auto stop = send("project.stop", json::object());
    EXPECT_EQ(stop["result"]["state"], "stopping");
    // The event comes just before the answer. This is a reference into seen, so it is used before
    // the next read can add lines.
    const auto& before = seen[seen.size() - 2];
    EXPECT_EQ(before.value("type", ""), "project.state");
    EXPECT_EQ(before["payload"]["state"], "stopping");
    const auto stopped = state_event([](const json& p) { return p["state"] == "stopped"; });
    // 128 + 9: the run was ended by SIGKILL. As the stop was asked for, no failure is reported.
    EXPECT_EQ(stopped["exitCode"], 137);
    EXPECT_FALSE(stopped.contains("failure"));
    EXPECT_EQ(stopped["output"].get<std::string>().find("SIGKILL"), std::string::npos);

    // A sleep length no other test uses: the process table is shared with tests running beside
    // this one.
    configure("sleep 3141 & echo started");
    send("project.start", {{"id", "custom"}});
    state_event([](const json& p) { return p["output"] == "started\n"; });
    // The shell is done after its echo, but the sleep it left in the background keeps the run
    // going.
    EXPECT_EQ(send("project.status", json::object())["result"]["state"], "running");
    send("project.stop", json::object());
    // The output is part of the condition because the first stop is also in seen, with "up" as its
    // output.
    state_event([](const json& p) { return p["state"] == "stopped" && p["output"] == "started\n"; },
                5s);
    // Stopping must reach the background sleep as well, which the shell no longer waits for.
    EXPECT_TRUE(dz::testing::processes_with_command_line_containing("sleep 3141").empty());

    const auto again = send("project.start", {{"id", "custom"}});
    EXPECT_EQ(again["result"]["state"], "running");
    const auto second = send("project.start", {{"id", "custom"}});
    // The second start is refused and leaves the first run as it was; the end of input below has
    // to clear that one up.
    EXPECT_EQ(second["error"]["message"],
              "Project is already running. Stop it before starting another run.");
    // The end of input ends the worker and the run's group with it.
    const auto run = session->finish();
    EXPECT_EQ(run.status, 0);
    // The processes may take a moment to leave the table after the worker has ended, so they are
    // waited for.
    EXPECT_TRUE(dz::testing::wait_until_no_process_with("sleep 3141", 10s));
}

TEST_F(WorkerProject, RepairInstructionReachesTheModelAndTheRunIsRecorded) {
    FakeProviderServer fake;
    // Whatever is asked gets the same plain answer. It calls no tool and its finish reason is
    // stop, so the repair turn ends after one reply.
    fake.set_default(FakeAnswer::json(
        200, json{{"choices",
                   json::array({json{{"index", 0},
                                     {"message", {{"role", "assistant"}, {"content", "Fixed."}}},
                                     {"finish_reason", "stop"}}})}}
                 .dump()));
    // The provider must be up before this, because its address is passed on the worker's command
    // line.
    launch({}, {"--endpoint", fake.url("/v1"), "--wire", "chat"});
    configure("echo broken; exit 2");
    // The launch id names this one run; the repair request and the text sent to the model both
    // refer to it.
    const auto launched =
        send("project.start", {{"id", "custom"}})["result"]["launch"].get<std::string>();
    // The repair is about a failed run, so the failure has to be recorded before it is requested.
    state_event([](const json& p) { return p["state"] == "failed"; });
    // The text is left empty: the worker writes the instruction from the failed run.
    const auto accepted =
        send("task.submit", {{"text", ""}, {"repairProject", {{"launch", launched}}}});
    ASSERT_TRUE(accepted.contains("result")) << accepted.dump();
    const std::string run = accepted["result"]["run"]["id"];
    // The repair may already have moved on by now; the search through seen still finds the running
    // state. contains comes first because an event without a repair has no such member to look
    // into.
    const auto running = state_event(
        [&](const json& p) { return p.contains("repair") && p["repair"]["state"] == "running"; });
    EXPECT_EQ(running["repair"]["run"], run);
    const auto finished = state_event(
        [&](const json& p) { return p.contains("repair") && p["repair"]["state"] == "completed"; });
    EXPECT_EQ(finished["repair"]["run"], run);
    ASSERT_GE(fake.request_count(), 1u);
    // The first request to the model must already carry the instruction with the launch id.
    EXPECT_NE(fake.requests()[0].body.find(fmt::format(
                  "Investigate and repair the failed project run (launch {}).", launched)),
              std::string::npos);
}

} // namespace
