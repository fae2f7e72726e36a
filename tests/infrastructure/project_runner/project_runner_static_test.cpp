// ctest-labels: s14
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/project_runner/project_runner_static.hpp"
#include "support/temp_dir.hpp"

namespace dz::infrastructure {
namespace {

namespace fs = std::filesystem;
using plumbing::UniqueFd;

// Leaves the port at zero so the kernel assigns one. The address must be an IPv4 literal. It is a
// parameter so that a test can also bind off loopback. An empty descriptor signals failure.
UniqueFd bound_listener(const char* address) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (::listen(fd.get(), 64) != 0) return {};
    return fd;
}

// Returns an empty descriptor when the connection is refused, which one test uses to check that
// the server has stopped listening.
UniqueFd connect_to(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

// Everything the server sends until it closes; none when it stays open past the deadline
// (far beyond the server's own 5-second read limit).
std::optional<std::string> read_to_end(int fd) {
    std::string out;
    char buf[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The 20-second limit applies to each wait, not to the whole response, so a large file
        // arriving in pieces does not run into it.
        if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        // Zero bytes means the peer closed the connection in an orderly way, which marks the end
        // of the response. A reset shows up as a negative result and gives none.
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

struct Response {
    std::string raw;
    std::string status;
    std::string head;
    std::string body;
    // Matches the exact spelling of the name and returns an empty string if the header is missing.
    // The search starts with a line break, so a name can match only at the beginning of a line.
    std::string header(const std::string& name) const {
        auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        // The 4 covers the line break and the ": " around the name. For Content-Length, with 14
        // characters, the value starts 18 characters after the match.
        auto start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

Response parse_response(const std::string& raw) {
    Response r;
    r.raw = raw;
    auto end = raw.find("\r\n\r\n");
    // Keeps the line break after the last header, because header() looks for one to find the end
    // of a value. Without a blank line, everything counts as head and the body is empty.
    r.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
    r.body = end == std::string::npos ? "" : raw.substr(end + 4);
    auto line = raw.substr(0, raw.find("\r\n"));
    // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 200 OK" leaves "200 OK".
    r.status = line.size() > 9 ? line.substr(9) : "";
    return r;
}

class StaticPreviewTest : public ::testing::Test {
protected:
    // Starts a real server on a kernel-chosen port, so tests can run in parallel. A failed
    // assertion here keeps the test body from running without a server.
    void SetUp() override {
        auto listener = bound_listener("127.0.0.1");
        ASSERT_TRUE(listener);
        auto started = StaticPreviewServer::start(std::move(listener), dir.path(), [this](const std::string& line) {
            // The server may call this from a thread of its own while the test reads the lines,
            // hence the lock.
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        ASSERT_TRUE(started) << started.error().message;
        server = std::move(*started);
        port = server->port();
    }

    std::string host() const { return fmt::format("127.0.0.1:{}", port); }

    // One connection per request: sends the text as it is, then reads until the server closes. If
    // that never happens, the check fails and an empty response comes back.
    Response send_raw(const std::string& request) {
        auto fd = connect_to(port);
        EXPECT_TRUE(fd);
        if (!request.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return, where
            // SIGPIPE would end the test process.
            EXPECT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
        }
        auto raw = read_to_end(fd.get());
        EXPECT_TRUE(raw) << "connection stayed open";
        return parse_response(raw.value_or(""));
    }

    // Puts the target on the request line untouched, so forms like "/../secret" reach the server
    // without the clean-up an ordinary HTTP client might do.
    Response request(const std::string& method, const std::string& target,
                     const std::optional<std::string>& host_header = std::nullopt) {
        auto h = host_header.value_or(host());
        return send_raw(fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: t\r\n\r\n", method, target, h));
    }

    // Empties the log as it reads it, so each call sees only the lines since the last one. Tests
    // call it as soon as a response has ended, so the server has to log before it closes the
    // connection.
    std::vector<std::string> take_lines() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

    // The sink's state outlives the server, which is stopped first.
    testing::TempDir dir;
    // Guards lines.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<StaticPreviewServer> server;
    std::uint16_t port = 0;
};

// Compares the raw bytes, so header order, spelling and the blank line are all fixed. The length
// of 12 is 11 characters of markup plus the newline.
TEST_F(StaticPreviewTest, HeadIsWrittenByteForByte) {
    dir.write("index.html", "<h1>hi</h1>\n");
    auto r = request("GET", "/");
    EXPECT_EQ(r.raw,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 12\r\n"
              "Cache-Control: no-store, no-cache, must-revalidate\r\nX-Content-Type-Options: nosniff\r\n"
              "Connection: close\r\n\r\n<h1>hi</h1>\n");
    EXPECT_EQ(take_lines(), std::vector<std::string>{"[HTTP] GET / -> 200 (12 B)\n"});
}

TEST_F(StaticPreviewTest, RequestTable) {
    dir.write("index.html", "<p>root</p>");
    dir.write("docs/index.html", "<p>docs</p>");
    dir.write("nodocs/readme.txt", "x");
    dir.write("app.js", "let a;");
    dir.write("my file.txt", "spaced");
    // A decoy inside the served folder: "//etc/passwd" must be resolved below the root and not as
    // an absolute path.
    dir.write("etc/passwd", "not the system one");
    dir.write("README", "readme");
    dir.write("Photo.JPG", "jpeg");
    dir.write("plain", "no extension");
    dir.write(".env", "SECRET=1");
    dir.write(".git/config", "[core]");
    testing::TempDir outside;
    outside.write("secret", "outside");
    fs::create_symlink(outside / "secret", dir / "link");
    // This link stays inside the root and is served, but with the type of its target "plain", not
    // the one its .html name suggests.
    fs::create_symlink(dir / "plain", dir / "page.html");
    // A link with an ordinary name to a hidden file. The rule for dot files must apply to the
    // resolved path, so this is refused.
    fs::create_symlink(dir / ".env", dir / "x");
    // Opening a FIFO for reading normally blocks until a writer appears, so the server has to
    // recognise it and answer 404 without hanging.
    ASSERT_EQ(::mkfifo((dir / "data").c_str(), 0600), 0);

    struct Case {
        std::string method;
        std::string target;
        std::string status;
        std::string type;
        std::string body;
        // Empty means that no line may be logged, as for refused methods and the FIFO.
        std::optional<std::string> log;
    };
    const std::string text = "text/plain; charset=utf-8";
    // The query and fragment are dropped before lookup and logging, so "/app.js?v=3#top" is logged
    // as "/app.js". Percent escapes are decoded for the lookup but logged as sent. The encoded
    // "/%2e%2e/secret" is refused like the plain form, and so is an encoded NUL byte.
    for (const auto& c : {
             Case{"GET", "/docs/", "200 OK", "text/html; charset=utf-8", "<p>docs</p>", "[HTTP] GET /docs/ -> 200 (11 B)\n"},
             Case{"GET", "/nodocs", "404 Not Found", text, "Not Found", "[HTTP] GET /nodocs -> 404\n"},
             Case{"GET", "/app.js?v=3#top", "200 OK", "application/javascript; charset=utf-8", "let a;",
                  "[HTTP] GET /app.js -> 200 (6 B)\n"},
             Case{"GET", "/my%20file.txt", "200 OK", text, "spaced", "[HTTP] GET /my%20file.txt -> 200 (6 B)\n"},
             Case{"GET", "/../secret", "403 Forbidden", text, "Forbidden", "[HTTP] GET /../secret -> 403\n"},
             Case{"GET", "/%2e%2e/secret", "403 Forbidden", text, "Forbidden", "[HTTP] GET /%2e%2e/secret -> 403\n"},
             Case{"GET", "/a%00b", "403 Forbidden", text, "Forbidden", "[HTTP] GET /a%00b -> 403\n"},
             Case{"GET", "//etc/passwd", "200 OK", "application/octet-stream", "not the system one",
                  "[HTTP] GET //etc/passwd -> 200 (18 B)\n"},
             Case{"GET", "/link", "403 Forbidden", text, "Forbidden", "[HTTP] GET /link -> 403\n"},
             Case{"POST", "/", "405 Method Not Allowed", text, "Method Not Allowed", std::nullopt},
             Case{"get", "/", "405 Method Not Allowed", text, "Method Not Allowed", std::nullopt},
             Case{"GET", "/data", "404 Not Found", text, "Not Found", std::nullopt},
             Case{"GET", "/README", "200 OK", "application/octet-stream", "readme", "[HTTP] GET /README -> 200 (6 B)\n"},
             Case{"GET", "/.env", "403 Forbidden", text, "Forbidden", "[HTTP] GET /.env -> 403\n"},
             Case{"GET", "/.git/config", "403 Forbidden", text, "Forbidden", "[HTTP] GET /.git/config -> 403\n"},
             Case{"GET", "/x", "403 Forbidden", text, "Forbidden", "[HTTP] GET /x -> 403\n"},
             Case{"GET", "/Photo.JPG", "200 OK", "image/jpeg", "jpeg", "[HTTP] GET /Photo.JPG -> 200 (4 B)\n"},
             Case{"GET", "/page.html", "200 OK", "application/octet-stream", "no extension",
                  "[HTTP] GET /page.html -> 200 (12 B)\n"},
         }) {
        auto r = request(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << c.target;
        // Taken in every round, so that a line from one case cannot be counted for the next.
        auto logged = take_lines();
        if (c.log) {
            EXPECT_EQ(logged, std::vector<std::string>{*c.log}) << c.target;
        } else {
            EXPECT_TRUE(logged.empty()) << c.target;
        }
    }
}

// A thread keeps exchanging a served folder with a link to a folder outside the root while
// requests for a file in it keep coming. Each answer is the file inside or a refusal, never
// the file outside, whichever moment the exchange hits.
TEST_F(StaticPreviewTest, AFolderSwappedForALinkNeverServesTheFileOutside) {
    using Clock = std::chrono::steady_clock;
    testing::TempDir outside;
    outside.write("f.txt", "outside secret");
    dir.write("d/f.txt", "inside");
    fs::create_directory_symlink(outside.path(), dir / "d.link");

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    // Each rename is atomic; between the steps "d" is the folder, missing, or the link.
    std::thread swapper([&] {
        // The thread has its own deadline, so it ends even if the flag is never set.
        const auto until = Clock::now() + std::chrono::seconds(5);
        std::error_code ec;
        while (!done.load() && Clock::now() < until && !ec) {
            // Four renames make one round: the folder steps aside, the link takes its name, the
            // link goes back and the folder returns. Renaming a link moves the link itself, not
            // its target. The first error ends the loop, because later steps rely on the earlier
            // ones.
            fs::rename(dir / "d", dir / "d.real", ec);
            if (!ec) fs::rename(dir / "d.link", dir / "d", ec);
            if (!ec) fs::rename(dir / "d", dir / "d.link", ec);
            if (!ec) fs::rename(dir / "d.real", dir / "d", ec);
            if (!ec) swaps.fetch_add(1);
        }
    });
    int outside_served = 0;
    int inside_served = 0;
    // Bounded by time and by count, and shorter than the swapper's limit, so the exchange keeps
    // running throughout.
    const auto until = Clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 20000 && Clock::now() < until; ++i) {
        const auto r = request("GET", "/d/f.txt");
        // Neither "Forbidden" nor "Not Found" contains this word, so a match can only come from
        // the file outside.
        if (r.body.find("outside") != std::string::npos) ++outside_served;
        if (r.body == "inside") ++inside_served;
    }
    done.store(true);
    // Joined before the checks. Destroying a thread that is still joinable would end the process,
    // so no fatal assertion may return before this point.
    swapper.join();
    // Without a single completed round the test would prove nothing.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(outside_served, 0) << inside_served << " requests got the inside file";
}

// HEAD reports the length that GET would send, here 12, but no body follows. The log line shows
// that size too.
TEST_F(StaticPreviewTest, HeadRequestsGetTheHeadOnly) {
    dir.write("index.html", "<h1>hi</h1>\n");
    auto r = request("HEAD", "/index.html");
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.header("Content-Length"), "12");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(take_lines(), std::vector<std::string>{"[HTTP] HEAD /index.html -> 200 (12 B)\n"});

    {
        std::FILE* big = std::fopen((dir / "big.bin").c_str(), "w");
        ASSERT_NE(big, nullptr);
        std::fclose(big);
        // Extends the empty file to one byte over 64 MiB without writing the data.
        fs::resize_file(dir / "big.bin", 67108864 + 1);
    }
    auto too_big = request("HEAD", "/big.bin");
    EXPECT_EQ(too_big.status, "413 Payload Too Large");
    // 41 is the length of the error text that the GET below receives, not the size of the file.
    EXPECT_EQ(too_big.header("Content-Length"), "41");
    EXPECT_EQ(too_big.body, "");
    auto too_big_get = request("GET", "/big.bin");
    EXPECT_EQ(too_big_get.body, "Static asset exceeds 64 MiB preview limit");
    // Neither oversized request is logged.
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(StaticPreviewTest, LargeFileArrivesWhole) {
    std::string content;
    // 200,000 numbered lines of 8 bytes make 1,600,000 bytes, far more than one read returns. As
    // every line differs, a lost, repeated or reordered piece changes the content.
    for (int i = 0; i < 200000; ++i) content += fmt::format("{:07}\n", i);
    dir.write("large.txt", content);
    auto r = request("GET", "/large.txt");
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(content.size()));
    // A plain comparison keeps a failure from printing both copies of the content.
    EXPECT_TRUE(r.body == content);
}

// A page from another site could reach this port through a host name of its own, so the Host
// header must name loopback and the right port. A missing header is refused, and so is a second
// one that disagrees.
TEST_F(StaticPreviewTest, HostHeaderMustNameThisListener) {
    dir.write("index.html", "ok");
    struct Case {
        std::string request;
        std::string status;
    };
    // The wrong port is one above the real one, or 1 if that is 65535, because 65536 is not a
    // valid port. The accepted forms show that case and surrounding spaces do not matter, and that
    // [::1] is accepted although the listener is on 127.0.0.1.
    for (const auto& c : {
             Case{"GET / HTTP/1.1\r\n\r\n", "403 Forbidden"},
             Case{fmt::format("GET / HTTP/1.1\r\nHost: evil.test:{}\r\n\r\n", port), "403 Forbidden"},
             Case{fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port == 65535 ? 1 : port + 1),
                  "403 Forbidden"},
             Case{fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nHost: evil.test:{0}\r\n\r\n", port),
                  "403 Forbidden"},
             Case{fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", port), "200 OK"},
             Case{fmt::format("GET / HTTP/1.1\r\nhost:   LOCALHOST:{}  \r\n\r\n", port), "200 OK"},
             Case{fmt::format("GET / HTTP/1.1\r\nHost: [::1]:{}\r\n\r\n", port), "200 OK"},
         }) {
        auto r = send_raw(c.request);
        EXPECT_EQ(r.status, c.status) << c.request;
    }
    auto logged = take_lines();
    // One line per request, so refusals over the Host header are logged as well.
    ASSERT_EQ(logged.size(), 7u);
    EXPECT_EQ(logged[0], "[HTTP] GET / -> 403\n");
}

// Two ways of sending nothing. Closing the sending side gives the server an end of input, which it
// answers with 405. Staying silent runs into its read limit, and the connection is closed without
// a byte. Neither is logged.
TEST_F(StaticPreviewTest, EmptyConnectionGets405AndSilentOneIsClosed) {
    {
        auto fd = connect_to(port);
        ASSERT_TRUE(fd);
        ::shutdown(fd.get(), SHUT_WR);
        auto raw = read_to_end(fd.get());
        ASSERT_TRUE(raw);
        EXPECT_EQ(parse_response(*raw).status, "405 Method Not Allowed");
    }
    {
        auto fd = connect_to(port);
        ASSERT_TRUE(fd);
        auto raw = read_to_end(fd.get());
        ASSERT_TRUE(raw) << "a silent connection must be closed by the server";
        EXPECT_EQ(*raw, "");
    }
    EXPECT_TRUE(take_lines().empty());
}

TEST(StaticPreviewServerStart, RefusesListenersOffLoopback) {
    testing::TempDir dir;
    auto listener = bound_listener("0.0.0.0");
    ASSERT_TRUE(listener);
    auto started = StaticPreviewServer::start(std::move(listener), dir.path(), nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Static preview listener must be bound to 127.0.0.1 or ::1.");
}

TEST(StaticPreviewServerStart, StopClosesTheListener) {
    testing::TempDir dir;
    auto started = StaticPreviewServer::start(bound_listener("127.0.0.1"), dir.path(), nullptr);
    ASSERT_TRUE(started);
    auto port = (*started)->port();
    (*started)->stop();
    // By the time stop() returns, the port must already refuse connections.
    EXPECT_FALSE(connect_to(port));
}

// Both cases of hex digits are decoded, "+" stays a plus, and incomplete or invalid escapes such
// as "%4" and "%zz" are kept as written.
TEST(StaticPreviewPaths, PercentDecodeTable) {
    EXPECT_EQ(percent_decode_path("/my%20file"), "/my file");
    EXPECT_EQ(percent_decode_path("%2E%2e"), "..");
    EXPECT_EQ(percent_decode_path("a+b%zz%4"), "a+b%zz%4");
    EXPECT_EQ(percent_decode_path("%"), "%");
    // A lone 0xFF byte is not valid UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD.
    EXPECT_EQ(percent_decode_path("%ff"), "\xef\xbf\xbd");
}

// Only the last extension counts, in any case: "a.tar.GZ" is looked up as gz, which has no entry
// here. A leading dot as in ".bashrc" does not begin an extension, and a trailing dot leaves none,
// so both get the general binary type.
TEST(StaticPreviewPaths, MimeTable) {
    struct Case {
        std::string path;
        std::string type;
    };
    for (const auto& c : {Case{"a.html", "text/html; charset=utf-8"}, Case{"a.HTM", "text/html; charset=utf-8"},
                          Case{"a.mjs", "application/javascript; charset=utf-8"},
                          Case{"x.map", "application/json; charset=utf-8"}, Case{"i.svg", "image/svg+xml"},
                          Case{"f.woff2", "font/woff2"}, Case{"n.md", "text/plain; charset=utf-8"},
                          Case{"w.wasm", "application/wasm"}, Case{"s.mp3", "audio/mpeg"},
                          Case{"d.pdf", "application/pdf"}, Case{".bashrc", "application/octet-stream"},
                          Case{"dot.", "application/octet-stream"}, Case{"..", "application/octet-stream"},
                          Case{"a.tar.GZ", "application/octet-stream"}, Case{"x.ico", "image/x-icon"}}) {
        EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
    }
}

} // namespace
} // namespace dz::infrastructure
