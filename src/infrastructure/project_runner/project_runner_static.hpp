#pragma once
// The built-in static preview: a folder served over HTTP/1.1 on a loopback listener, one
// GET or HEAD request per connection, a whole file or a short plain-text error, never cached,
// never kept alive.
//
// What a web page in the user's browser must not get through it: files outside the root
// (no "..", no links leading out), dotfiles anywhere below it (".env", ".git/config", a link
// to one), and anything at all when the request names another host (a rebound DNS name
// pointing at the loopback address). The listener must be bound to 127.0.0.1 or ::1.
//
// The file served is the one checked: it is opened by descriptor from the root down without
// following any link, so a folder swapped for a link after the check cannot send the read
// outside.
//
// The accept loop has a thread of its own and wakes at once when it is stopped. Each
// connection gets a thread of its own, never one of the shared task pool, and at most 32 are
// served at once (more wait in the listener's queue); a client has 5 seconds for each read
// and 30 seconds for its whole request head. Nothing here knows the run state: request log
// lines go to an output sink.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// Takes one log line (with its line feed).
using StaticPreviewOutputSink = std::function<void(const std::string&)>;

// A one-way switch from false to true that a waiting loop can poll for.
class StaticPreviewShutdown {
public:
    StaticPreviewShutdown();
    StaticPreviewShutdown(const StaticPreviewShutdown&) = delete;
    StaticPreviewShutdown& operator=(const StaticPreviewShutdown&) = delete;
    void request();
    bool requested() const;
    // Readable once `request` was called.
    int wait_fd() const { return event_.get(); }

private:
    plumbing::UniqueFd event_;
};

enum class StaticPathKind : std::uint8_t { Found, NotFound, Forbidden };

struct StaticPathResolution {
    StaticPathKind kind = StaticPathKind::NotFound;
    // The canonical path of the file to serve, for Found.
    std::filesystem::path path;
};

// "%xx" decoded to its byte (either case of hex digits); a "%" without two hex digits and
// "+" stay as they are; the bytes are then read as UTF-8 with invalid sequences replaced.
std::string percent_decode_path(std::string_view path);

// The file a decoded request path names under the canonical `root`: the directory's
// index.html for a directory; Forbidden for NUL, "..", a component beginning with ".", or a
// canonical path outside the root or through a dot-named component below it.
StaticPathResolution resolve_confined_static_path(const std::filesystem::path& root, std::string_view decoded_path);

// The content type of a path, from its lower-cased extension.
std::string_view mime_for_path(const std::filesystem::path& path);

// Serves one accepted connection: reads the request head, answers, logs, closes.
// `bound_port` is the listener's port, the only one the Host header may name.
void handle_static_connection(plumbing::UniqueFd connection, const std::filesystem::path& root,
                              const StaticPreviewOutputSink& sink, std::uint16_t bound_port);

// Runs the accept loop on the calling thread until `shutdown` is requested; connections get
// threads of their own, at most 32 at once. Refuses a listener that is not bound to 127.0.0.1 or ::1. The listener
// is closed when the loop ends; connections already accepted run on to their end.
Result<void> serve_static_preview(plumbing::UniqueFd listener, std::shared_ptr<StaticPreviewShutdown> shutdown,
                                  std::filesystem::path root, StaticPreviewOutputSink sink);

// The accept loop on a thread of its own; stopping (or destroying) it requests the shutdown
// and joins the thread.
class StaticPreviewServer {
public:
    // The listener must be bound and listening on a loopback address; `root` is
    // canonicalised here.
    static Result<std::unique_ptr<StaticPreviewServer>> start(plumbing::UniqueFd listener,
                                                              const std::filesystem::path& root,
                                                              StaticPreviewOutputSink sink);
    ~StaticPreviewServer();
    StaticPreviewServer(const StaticPreviewServer&) = delete;
    StaticPreviewServer& operator=(const StaticPreviewServer&) = delete;

    std::uint16_t port() const { return port_; }
    void stop();

private:
    StaticPreviewServer() = default;
    std::shared_ptr<StaticPreviewShutdown> shutdown_;
    std::thread loop_;
    std::uint16_t port_ = 0;
};

// The listener's loopback port, or an error when it is not bound to 127.0.0.1 or ::1.
Result<std::uint16_t> loopback_listener_port(int listener);

} // namespace dz::infrastructure
