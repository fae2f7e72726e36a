#include "infrastructure/project_runner/project_runner_static.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/dedicated_threads.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;
using plumbing::UniqueFd;

namespace {

constexpr std::size_t kHeadLimit = 16384;
constexpr std::size_t kHeadReadChunk = 2048;
constexpr int kReadTimeoutMs = 5000;
// A client that trickles its head a byte at a time never waits out the per-read limit; the
// whole head has this long.
constexpr auto kHeadDeadline = std::chrono::seconds(30);
constexpr std::uint64_t kFileLimit = 67108864;
constexpr std::size_t kFileChunk = 256 * 1024;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string response_head(std::string_view status, std::string_view content_type, std::uint64_t length) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store, "
                       "no-cache, must-revalidate\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
                       status, content_type, length);
}

// Writes one whole response; a write error stops the writing.
void write_static_response(int fd, std::string_view status, std::string_view content_type, std::string_view body,
                           bool head_only) {
    if (!write_all(fd, response_head(status, content_type, body.size()))) return;
    if (!head_only && !body.empty()) write_all(fd, body);
}

void write_error(int fd, std::string_view status, std::string_view body, bool head_only) {
    write_static_response(fd, status, "text/plain; charset=utf-8", body, head_only);
}

enum class HeadRead : std::uint8_t { Complete, Failed };

// Reads the request head: stops at a blank line, at 16384 bytes or when the peer ends its
// side; a read that waits more than 5 seconds, a head not whole within 30 seconds, or a read
// that fails gives Failed.
HeadRead read_request_head(int fd, std::string& buffer) {
    using Clock = std::chrono::steady_clock;
    const auto head_deadline = Clock::now() + kHeadDeadline;
    char chunk[kHeadReadChunk];
    while (buffer.find("\r\n\r\n") == std::string::npos && buffer.size() < kHeadLimit) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(head_deadline - Clock::now()).count();
        if (left <= 0) return HeadRead::Failed;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kReadTimeoutMs)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return HeadRead::Failed;
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HeadRead::Failed;
        }
        if (n == 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return HeadRead::Complete;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        auto step = plumbing::utf8::decode_at(text, i);
        bool space = step.valid && plumbing::utf8::is_white_space(step.code_point);
        if (space && start != std::string_view::npos) {
            tokens.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += step.length;
    }
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));
    return tokens;
}

// Whether the head names exactly one Host, and it is this listener's loopback address.
bool host_is_this_listener(std::string_view head, std::uint16_t port) {
    std::optional<std::string_view> host;
    auto line_end = head.find('\n');
    if (line_end == std::string_view::npos) return false;
    auto rest = head.substr(line_end + 1);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!plumbing::equals_ignore_ascii_case(line.substr(0, colon), "host")) continue;
        if (host) return false;
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        host = value;
    }
    if (!host) return false;
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (plumbing::equals_ignore_ascii_case(*host, fmt::format("{}:{}", name, port))) return true;
    }
    return false;
}

bool is_hex(char c) { return plumbing::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
    if (plumbing::is_ascii_digit(c)) return c - '0';
    return plumbing::ascii_lower_char(c) - 'a' + 10;
}

// The components of `path` below `root`, when `root`'s components are a prefix of it.
std::optional<std::vector<fs::path>> components_below(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *r != *p) return std::nullopt;
    }
    std::vector<fs::path> below;
    for (; p != path.end(); ++p) {
        if (!p->empty()) below.push_back(*p);
    }
    return below;
}

// Opens the file that resolution found by descriptor, from the root down, following no link:
// its canonical path has none, so a link met now is a folder swapped since the check, and the
// open fails rather than reading through it. The root itself is opened again for each request
// (by its canonical path, not following a link at its end) so that a served folder a build
// removes and makes again is served as it now is. Nothing when the file cannot be opened so.
std::optional<ConfinedOpenedEntry> open_resolved_file(const fs::path& root, const fs::path& canonical) {
    auto below = components_below(root, canonical);
    if (!below || below->empty()) return std::nullopt;
    std::string rel;
    for (const auto& part : *below) {
        if (!rel.empty()) rel.push_back('/');
        rel += part.native();
    }
    auto dir = ConfinedWorkspaceDir::open_crossing_mounts(root.native());
    if (!dir) return std::nullopt;
    auto opened = dir->open_entry_for_reading(rel);
    if (!opened || !*opened) return std::nullopt;
    return std::move(**opened);
}

// The connections in service. Each has a thread of its own (never one of the shared task
// pool, where a few dozen clients sending a byte now and then would hold every thread the
// worker's own requests need), and at most 32 are served at once, so the threads are bounded
// too. Only the accept loop takes a slot; a connection's thread gives it back when it ends.
class ConnectionSlots {
public:
    static constexpr std::size_t kMaxConnections = 32;

    // Gives the slot back however the connection ends.
    struct Release {
        ConnectionSlots& slots;
        ~Release() { slots.release(); }
    };

    ConnectionSlots() : freed_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    bool has_room() const { return in_use_.load() < kMaxConnections; }
    void take() { in_use_.fetch_add(1); }
    // Readable once a slot was given back since the last `clear_freed`.
    int freed_fd() const { return freed_.get(); }
    void clear_freed() {
        std::uint64_t count = 0;
        (void)!::read(freed_.get(), &count, sizeof count);
    }

private:
    void release() {
        in_use_.fetch_sub(1);
        std::uint64_t one = 1;
        (void)!::write(freed_.get(), &one, sizeof one);
    }

    std::atomic<std::size_t> in_use_{0};
    UniqueFd freed_;
};

void log_line(const StaticPreviewOutputSink& sink, std::string_view method, std::string_view path,
              std::string_view outcome) {
    if (sink) sink(fmt::format("[HTTP] {} {} -> {}\n", method, path, outcome));
}

} // namespace

StaticPreviewShutdown::StaticPreviewShutdown() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StaticPreviewShutdown::request() {
    std::uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
}

bool StaticPreviewShutdown::requested() const {
    pollfd p{event_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

std::string percent_decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2])) {
            bytes.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
            i += 2;
        } else {
            bytes.push_back(path[i]);
        }
    }
    return plumbing::utf8::decode_lossy(bytes);
}

StaticPathResolution resolve_confined_static_path(const fs::path& root, std::string_view decoded_path) {
    if (decoded_path.find('\0') != std::string_view::npos) return {StaticPathKind::Forbidden, {}};
    auto rest = decoded_path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    fs::path candidate = root;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty()) continue;
        // "..", "." and every dotfile or dot-folder (.env, .git) are closed to the browser.
        if (piece.starts_with('.')) return {StaticPathKind::Forbidden, {}};
        candidate /= fs::path(std::string(piece));
    }
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) candidate /= "index.html";
    ec.clear();
    (void)fs::status(candidate, ec);
    if (ec) return {StaticPathKind::NotFound, {}};
    auto canonical = fs::canonical(candidate, ec);
    if (ec) return {StaticPathKind::Forbidden, {}};
    auto below = components_below(root, canonical);
    if (!below) return {StaticPathKind::Forbidden, {}};
    for (const auto& part : *below) {
        if (part.native().starts_with('.')) return {StaticPathKind::Forbidden, {}};
    }
    return {StaticPathKind::Found, canonical};
}

std::string_view mime_for_path(const fs::path& path) {
    constexpr std::string_view kDefault = "application/octet-stream";
    auto name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return kDefault;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return kDefault;
    auto ext = plumbing::ascii_lower(std::string_view(name).substr(dot + 1));
    struct Row {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Row kTable[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "application/javascript; charset=utf-8"},
        {"mjs", "application/javascript; charset=utf-8"},
        {"cjs", "application/javascript; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"xml", "application/xml; charset=utf-8"},
        {"wasm", "application/wasm"},
        {"mp4", "video/mp4"},
        {"mp3", "audio/mpeg"},
        {"pdf", "application/pdf"},
    };
    for (const auto& row : kTable) {
        if (row.ext == ext) return row.type;
    }
    return kDefault;
}

void handle_static_connection(UniqueFd connection, const fs::path& root, const StaticPreviewOutputSink& sink,
                              std::uint16_t bound_port) {
    const int fd = connection.get();
    // A client that stops reading must not hold its thread and slot for ever.
    timeval send_timeout{kReadTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

    std::string raw;
    if (read_request_head(fd, raw) == HeadRead::Failed) return;
    auto head = plumbing::utf8::decode_lossy(raw);
    auto line_end = head.find('\n');
    std::string_view request_line = std::string_view(head).substr(0, line_end);
    if (request_line.ends_with('\r')) request_line.remove_suffix(1);
    auto tokens = split_white_space(request_line);
    std::string method = tokens.empty() ? std::string() : std::string(tokens[0]);
    std::string target = tokens.size() < 2 ? std::string("/") : std::string(tokens[1]);

    if (method != "GET" && method != "HEAD") {
        write_error(fd, "405 Method Not Allowed", "Method Not Allowed", false);
        return;
    }
    const bool head_only = method == "HEAD";
    auto request_path = std::string_view(target).substr(0, target.find_first_of("?#"));

    if (!host_is_this_listener(head, bound_port)) {
        write_error(fd, "403 Forbidden", "Forbidden", head_only);
        log_line(sink, method, request_path, "403");
        return;
    }

    auto resolution = resolve_confined_static_path(root, percent_decode_path(request_path));
    if (resolution.kind == StaticPathKind::NotFound) {
        write_error(fd, "404 Not Found", "Not Found", head_only);
        log_line(sink, method, request_path, "404");
        return;
    }
    if (resolution.kind == StaticPathKind::Forbidden) {
        write_error(fd, "403 Forbidden", "Forbidden", head_only);
        log_line(sink, method, request_path, "403");
        return;
    }

    // Everything below is read from this descriptor, never from the path again; the metadata
    // too comes from it.
    auto opened = open_resolved_file(root, resolution.path);
    if (!opened || !S_ISREG(opened->metadata.st_mode)) {
        write_error(fd, "404 Not Found", "Not Found", head_only);
        return;
    }
    const UniqueFd file = std::move(opened->fd);
    const struct stat& st = opened->metadata;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kFileLimit) {
        write_error(fd, "413 Payload Too Large", "Static asset exceeds 64 MiB preview limit", head_only);
        return;
    }
    // The first piece is read before anything is written, so that an unreadable file still
    // gets its 500; larger files follow in pieces of the same size.
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kFileChunk)), '\0');
    std::size_t have = 0;
    while (have < piece.size()) {
        auto n = ::read(file.get(), piece.data() + have, piece.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_error(fd, "500 Internal Server Error", "Failed to read file", head_only);
            return;
        }
        have += static_cast<std::size_t>(n);
    }
    auto content_type = mime_for_path(resolution.path);
    bool ok = write_all(fd, response_head("200 OK", content_type, size));
    if (ok && !head_only) {
        ok = write_all(fd, piece);
        std::uint64_t sent = piece.size();
        while (ok && sent < size) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, kFileChunk));
            auto n = ::read(file.get(), piece.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // the file shrank or failed: the short body ends the connection
            ok = write_all(fd, std::string_view(piece.data(), static_cast<std::size_t>(n)));
            sent += static_cast<std::uint64_t>(n);
        }
    }
    log_line(sink, method, request_path, fmt::format("200 ({} B)", size));
}

Result<std::uint16_t> loopback_listener_port(int listener) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return std::unexpected(Error::text(
            fmt::format("Static preview listener cannot be inspected: {}", plumbing::last_os_error_text())));
    }
    if (addr.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
        if (ntohl(v4.sin_addr.s_addr) == INADDR_LOOPBACK) return ntohs(v4.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return ntohs(v6.sin6_port);
    }
    return std::unexpected(Error::text("Static preview listener must be bound to 127.0.0.1 or ::1."));
}

Result<void> serve_static_preview(UniqueFd listener, std::shared_ptr<StaticPreviewShutdown> shutdown,
                                  fs::path root, StaticPreviewOutputSink sink) {
    auto port = DZ_TRY(loopback_listener_port(listener.get()));
    auto slots = std::make_shared<ConnectionSlots>();
    if (slots->freed_fd() < 0) {
        return std::unexpected(Error::text(
            fmt::format("Static preview connection limit cannot be set up: {}", plumbing::last_os_error_text())));
    }
    auto shared_root = std::make_shared<const fs::path>(std::move(root));
    auto shared_sink = std::make_shared<const StaticPreviewOutputSink>(std::move(sink));
    while (true) {
        // At the limit the listener is left out of the wait: new connections queue in the
        // kernel until one in service ends.
        const bool room = slots->has_room();
        pollfd fds[3] = {{shutdown->wait_fd(), POLLIN, 0},
                         {slots->freed_fd(), POLLIN, 0},
                         {room ? listener.get() : -1, POLLIN, 0}};
        int ready = ::poll(fds, 3, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ::poll(fds, 1, 25);
            continue;
        }
        if (fds[0].revents != 0) {
            if (shutdown->requested()) break;
            continue;
        }
        if (fds[1].revents != 0) slots->clear_freed();
        if (fds[2].revents == 0) continue;
        UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors and the like: pause, but wake at once for a shutdown.
            ::poll(fds, 1, 25);
            continue;
        }
        slots->take();
        auto fd = std::make_shared<UniqueFd>(std::move(connection));
        plumbing::run_on_dedicated_thread([fd, shared_root, shared_sink, port, slots] {
            const ConnectionSlots::Release release{*slots};
            handle_static_connection(std::move(*fd), *shared_root, *shared_sink, port);
        });
    }
    return {};
}

Result<std::unique_ptr<StaticPreviewServer>> StaticPreviewServer::start(UniqueFd listener, const fs::path& root,
                                                                        StaticPreviewOutputSink sink) {
    auto port = DZ_TRY(loopback_listener_port(listener.get()));
    std::error_code ec;
    auto canonical_root = fs::canonical(root, ec);
    if (ec || !fs::is_directory(canonical_root, ec)) {
        return std::unexpected(
            Error::text(fmt::format("Static preview root '{}' is not a folder.", root.string())));
    }
    std::unique_ptr<StaticPreviewServer> server(new StaticPreviewServer());
    server->shutdown_ = std::make_shared<StaticPreviewShutdown>();
    server->port_ = port;
    server->loop_ = std::thread([listener = std::move(listener), shutdown = server->shutdown_,
                                 canonical_root, sink = std::move(sink)]() mutable {
        (void)serve_static_preview(std::move(listener), shutdown, canonical_root, std::move(sink));
    });
    return server;
}

StaticPreviewServer::~StaticPreviewServer() { stop(); }

void StaticPreviewServer::stop() {
    if (shutdown_) shutdown_->request();
    if (loop_.joinable()) loop_.join();
}

} // namespace dz::infrastructure
