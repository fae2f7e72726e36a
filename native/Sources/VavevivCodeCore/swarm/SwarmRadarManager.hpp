#pragma once
// The opt-in heartbeat. Nothing is sent unless the user has switched sharing on ("DisableHeartbeat"
// stored as the Boolean false) and VAVEVIV_NO_HEARTBEAT is not "1". A heartbeat is one small
// POST of exactly five disclosed texts (installation identifier, version, architecture, source,
// action); no path, prompt or code ever goes into it. Its reply becomes a `SwarmRadarState`,
// published to observers on the main queue.
//
// The state sits behind a mutex; the transport is called on the thread that pings (the
// application's main thread) and may answer on any thread. Observers and completions run on the
// main queue, except the two early completions (no address, a body that cannot be encoded),
// which run at once on the caller's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/MonotonicClock.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/swarm/SwarmRadarState.hpp"

namespace vaveviv::core {

inline constexpr std::string_view kDisableHeartbeatKey = "DisableHeartbeat";
inline constexpr std::string_view kNoHeartbeatVariable = "VAVEVIV_NO_HEARTBEAT";
inline constexpr std::string_view kFallbackHeartbeatVersion = "16.4.9";
inline constexpr auto kHeartbeatTimeout = std::chrono::seconds(6);
inline constexpr auto kKeepAliveInterval = std::chrono::seconds(1200);

// The action and source pairs the application sends.
struct HeartbeatEvent {
    std::string_view action;
    std::string_view source;
};
inline constexpr HeartbeatEvent kLaunchHeartbeat{"Cockpit Online", "app_launch"};
inline constexpr HeartbeatEvent kFirstLaunchHeartbeat{"Fresh Cockpit Activated", "app_first_run"};
inline constexpr HeartbeatEvent kKeepAliveHeartbeat{"Swarm KeepAlive", "timer"};
inline constexpr HeartbeatEvent kSharingOnHeartbeat{"Telemetry Enabled", "privacy_toggle"};
inline constexpr HeartbeatEvent kLatencyPingHeartbeat{"Edge Latency Ping", "radar_inspector"};

// The heartbeat address when `setting` may carry one: https with a host, or plain http to a
// loopback host (`isLoopbackHost`) only, never with user information. Anything else gives nothing, and the
// manager then never sends.
std::optional<std::string> heartbeatAddress(std::string_view setting);
// The web radar page when `setting` is an https address with a host.
std::optional<std::string> webRadarAddress(std::string_view setting);
// The processor architecture this program was built for ("x86_64", "aarch64").
std::string_view buildArchitecture();

struct HeartbeatRequest {
    std::string url;
    std::string userAgent;
    std::string body; // compact JSON, sent as "application/json"
    std::chrono::milliseconds timeout{kHeartbeatTimeout};
};

struct HeartbeatReply {
    std::optional<int> status; // the HTTP status, when a response arrived
    std::string body;
    std::optional<std::string> error; // a transport failure's description
};

// Sends one heartbeat and calls `done` exactly once, on any thread.
class HeartbeatTransport {
public:
    virtual ~HeartbeatTransport() = default;
    virtual void send(HeartbeatRequest request, std::function<void(HeartbeatReply)> done) = 0;
};

class SwarmRadarManager : public std::enable_shared_from_this<SwarmRadarManager> {
public:
    using Completion = std::function<void(SwarmRadarState)>;
    using Observer = std::function<void(const SwarmRadarState&)>;
    using ObserverId = std::uint64_t;
    using WallClock = std::chrono::system_clock;

    struct Options {
        MainQueue* main = nullptr;
        SettingsStore* defaults = nullptr;
        Environment environment;
        std::string applicationSupport; // the folder that holds "VAVEVIV-VEZE/client-id"
        std::string heartbeatSetting;   // the endpoint setting, checked by heartbeatAddress()
        std::string version;            // empty: the fallback version
        std::string architecture;       // empty: the build's architecture
        std::shared_ptr<HeartbeatTransport> transport;
        std::shared_ptr<const MonotonicClock> clock;         // latency; the steady clock by default
        std::function<WallClock::time_point()> wallClock;    // `lastUpdated`; the system clock
        std::function<std::string(std::int64_t)> formatCount; // seat numbers; locale grouping
    };

    // Must be called on the main queue's thread.
    static std::shared_ptr<SwarmRadarManager> make(Options options);
    SwarmRadarManager(const SwarmRadarManager&) = delete;
    SwarmRadarManager& operator=(const SwarmRadarManager&) = delete;

    SwarmRadarState currentState() const;
    // Read afresh at every use: the variable first, then the stored Boolean; off otherwise.
    bool isHeartbeatDisabled() const;
    const std::optional<std::string>& heartbeatURL() const { return heartbeatURL_; }

    // The user's sharing switch (true = off). Switching on sends the "Telemetry Enabled" ping.
    void setHeartbeatDisabled(bool disabled);
    void ping(std::string_view action, std::string_view source, Completion completion = {});
    void ping(HeartbeatEvent event, Completion completion = {}) {
        ping(event.action, event.source, std::move(completion));
    }
    // A heartbeat every 1200 s on the main queue for the life of the manager; a second call
    // does nothing.
    void startPeriodicKeepAlive();
    bool keepAliveStarted() const { return keepAliveStarted_; }

    // Observers see every published state, on the main queue.
    ObserverId observe(Observer observer);
    void unobserve(ObserverId id);

private:
    explicit SwarmRadarManager(Options options);
    void finish(HeartbeatReply reply, MonotonicClock::TimePoint start, std::string identifier,
                std::string display, Completion completion);
    // Publishes the current state: at once on the main thread, else through the main queue.
    void notifyUpdate();
    void publish();
    void scheduleKeepAlive();
    std::string userAgent() const;
    std::string version() const;
    std::string architecture() const;

    Options options_;
    std::optional<std::string> heartbeatURL_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_; // guards state_ only
    SwarmRadarState state_;
    bool keepAliveStarted_ = false;
    std::map<ObserverId, std::shared_ptr<Observer>> observers_; // main thread only
    ObserverId nextObserver_ = 1;
};

} // namespace vaveviv::core
