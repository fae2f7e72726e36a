// Starting the built-in static preview for a run target of kind "static": a loopback port
// near the preferred one, the static server on it, and the run recorded as ready at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/project_runner/project_runner_internal.hpp"
#include "infrastructure/project_runner/project_runner_process.hpp"
#include "infrastructure/project_runner/project_runner_static.hpp"
#include "plumbing/os_error.hpp"

namespace dz::infrastructure {

namespace {

using nlohmann::json;
using plumbing::UniqueFd;
namespace fs = std::filesystem;

constexpr std::uint16_t kLowestPreferredPort = 1024;
constexpr int kPortsAfterPreferred = 24;

struct BoundListener {
    UniqueFd listener;
    bool moved = false;
};

// The 127.0.0.1 listener when the port is also free on ::1. A machine without an IPv6
// loopback address has nothing listening there, so only "address in use" counts as busy.
std::optional<UniqueFd> bind_if_free_on_both(std::uint16_t port) {
    auto v4 = listen_on_loopback(AF_INET, "127.0.0.1", port);
    if (!v4) return std::nullopt;
    auto v6 = listen_on_loopback(AF_INET6, "::1", port);
    if (!v6 && v6.error() == EADDRINUSE) return std::nullopt;
    return std::move(*v4);
}

Result<BoundListener> bind_preview_listener(std::optional<std::uint16_t> preferred) {
    if (preferred && *preferred >= kLowestPreferredPort) {
        for (int offset = 0; offset <= kPortsAfterPreferred; ++offset) {
            const int port = *preferred + offset;
            if (port > 65535) break;
            if (auto listener = bind_if_free_on_both(static_cast<std::uint16_t>(port))) {
                return BoundListener{std::move(*listener), offset != 0};
            }
        }
    }
    auto any = listen_on_loopback(AF_INET, "127.0.0.1", 0);
    if (!any) {
        return std::unexpected(Error::text(fmt::format("Failed to bind local preview server: {}",
                                                       plumbing::os_error_text(any.error()))));
    }
    return BoundListener{std::move(*any), preferred.has_value()};
}

} // namespace

Result<json> start_static_preview(const SharedHandle& shared, const fs::path& root, json target,
                                  std::optional<std::uint16_t> preferred_port) {
    auto failed = [&](std::string message) -> Result<json> {
        std::lock_guard lock(shared->mutex);
        shared->state.state = "failed";
        shared->state.bump();
        return std::unexpected(Error::text(std::move(message)));
    };
    std::error_code ec;
    const auto canonical_root = fs::canonical(root, ec);
    if (ec) {
        return failed(fmt::format("Invalid static preview root '{}': {}", root.string(),
                                  plumbing::os_error_text(ec.value())));
    }
    auto bound = bind_preview_listener(preferred_port);
    if (!bound) return failed(bound.error().message);
    const int flags = ::fcntl(bound->listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(bound->listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return failed(fmt::format("Failed to configure non-blocking listener: {}",
                                  plumbing::last_os_error_text()));
    }
    auto port = loopback_listener_port(bound->listener.get());
    if (!port)
        return failed(
            fmt::format("Failed to inspect bound preview address: {}", port.error().message));

    std::weak_ptr<ProjectRunnerShared> weak = shared;
    StaticPreviewOutputSink sink = [weak](const std::string& line) {
        if (auto alive = weak.lock()) {
            append_output_sync(alive, line);
            emit_snapshot_if_subscribed(alive, false);
        }
    };
    auto started =
        StaticPreviewServer::start(std::move(bound->listener), canonical_root, std::move(sink));
    if (!started) {
        return failed(
            fmt::format("Failed to attach async preview listener: {}", started.error().message));
    }
    std::shared_ptr<StaticPreviewServer> server = std::move(*started);
    const std::string address = fmt::format("http://127.0.0.1:{}/", *port);
    target["preview"] = address;

    std::shared_ptr<StaticPreviewServer> replaced;
    json raw;
    bool aborted = false;
    {
        std::lock_guard lock(shared->mutex);
        auto& state = shared->state;
        if (state.state == "stopping") {
            state.state = "stopped";
            state.bump();
            aborted = true;
        } else {
            state.state = "running";
            state.output_limited = false;
            state.exit_code.reset();
            state.failure.reset();
            state.repair.reset();
            state.bump();
            state.launch = new_launch_id(state.revision);
            state.child.reset();
            replaced = std::exchange(state.static_server, server);
            state.target = std::move(target);
            state.preview = address;
            state.preview_ready = true;
            state.port = *port;
            state.reassigned_from_port = bound->moved ? preferred_port : std::nullopt;
            state.set_console(
                bound->moved
                    ? fmt::format("[VAVEVIV] Port {} was already in use; started built-in static "
                                  "preview at {} "
                                  "(root: {})\n",
                                  *preferred_port, address, root.string())
                    : fmt::format("[VAVEVIV] Built-in static preview ready at {} (root: {})\n",
                                  address, root.string()));
            raw = state.snapshot();
        }
    }
    if (aborted) {
        server->stop();
        return std::unexpected(Error::text("Project start aborted by stop request"));
    }
    if (replaced) replaced->stop();
    emit_snapshot_if_subscribed(shared, true);
    return redact_snapshot(std::move(raw));
}

} // namespace dz::infrastructure
