/*
 * Sends the opt-in heartbeat and keeps the radar state that its outcome produces. A ping first
 * checks the sharing switch, then goes out through the transport, and finish() turns the reply
 * into state on whichever thread the transport answers on. State changes are made under mutex_,
 * and the lock is released before anything is published, because publish() takes it again through
 * currentState(). Work handed to the queue or the transport holds a weak pointer, so a waiting
 * reply or timer does not keep the manager alive, and its completion is dropped once the manager
 * is gone.
 */
#include "VavevivCodeCore/swarm/SwarmRadarManager.hpp"

#include <algorithm>
#include <vector>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"
#include "VavevivCodeCore/swarm/ClientIdentifier.hpp"

namespace vaveviv::core {
namespace {

std::string defaultSeatText(std::int64_t count) { return formatGroupedInteger(count); }

} // namespace

std::optional<std::string> heartbeatAddress(std::string_view setting) {
    if (isHttpsOrLoopbackHttp(setting)) return std::string(setting);
    return std::nullopt;
}

// Plain http is refused here even for a loopback host, which heartbeatAddress() accepts. An
// accepted setting is returned unchanged.
std::optional<std::string> webRadarAddress(std::string_view setting) {
    const auto parts = splitWebAddress(setting);
    if (!parts || parts->hasUserInfo || parts->scheme != "https") return std::nullopt;
    return std::string(setting);
}

std::string_view buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i386";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv)
    return "riscv64";
#else
    return "unknown";
#endif
}

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
// ping() and the keep-alive rely on weak_from_this(), which gives an empty pointer for an object
// that no shared_ptr owns.
std::shared_ptr<SwarmRadarManager> SwarmRadarManager::make(Options options) {
    return std::shared_ptr<SwarmRadarManager>(new SwarmRadarManager(std::move(options)));
}

// Works on options_, since the parameter has been moved from. The members of options_ are not
// reassigned after construction, which lets finish() read them from a transport thread without the
// lock. The constructing thread is remembered as the main one for notifyUpdate().
SwarmRadarManager::SwarmRadarManager(Options options)
    : options_(std::move(options)), mainThread_(std::this_thread::get_id()),
      state_(SwarmRadarState::initial()) {
    if (!options_.clock) options_.clock = std::make_shared<SteadyClock>();
    if (!options_.wallClock) options_.wallClock = [] { return WallClock::now(); };
    if (!options_.formatCount) options_.formatCount = defaultSeatText;
    heartbeatURL_ = heartbeatAddress(options_.heartbeatSetting);
    const auto identifier = resolveClientIdentifier(options_.applicationSupport);
    const bool disabled = isHeartbeatDisabled();
    auto state = SwarmRadarState::initial();
    state.nodeId = identifier;
    state.displayNodeId = displayNodeIdFor(identifier);
    state.statusMessage = std::string(disabled ? kHeartbeatOffStatus : kHeartbeatReadyStatus);
    state.isHeartbeatDisabled = disabled;
    state_ = std::move(state);
}

SwarmRadarState SwarmRadarManager::currentState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// The variable can only force sharing off: exactly "1" does so, while other texts, "0" or "true"
// included, leave the choice to the stored value. No store, no entry or a value that jsonBool()
// cannot read all end in off.
bool SwarmRadarManager::isHeartbeatDisabled() const {
    const auto variable = options_.environment.find(std::string(kNoHeartbeatVariable));
    if (variable != options_.environment.end() && variable->second == "1") return true;
    if (options_.defaults != nullptr) {
        if (const auto stored = options_.defaults->value(kDisableHeartbeatKey)) {
            if (const auto value = jsonBool(&*stored)) return *value;
        }
    }
    return true;
}

std::string SwarmRadarManager::version() const {
    return options_.version.empty() ? std::string(kFallbackHeartbeatVersion) : options_.version;
}

std::string SwarmRadarManager::architecture() const {
    return options_.architecture.empty() ? std::string(buildArchitecture())
                                         : options_.architecture;
}

std::string SwarmRadarManager::userAgent() const {
    return "VAVEVIV-VEZE/" + version() + " (" + architecture() + ")";
}

void SwarmRadarManager::ping(std::string_view action, std::string_view source,
                             Completion completion) {
    std::weak_ptr<SwarmRadarManager> weak = weak_from_this();
    if (isHeartbeatDisabled()) {
        SwarmRadarState copy;
        {
            std::lock_guard lock(mutex_);
            state_.colo = std::string(kColoOffline);
            state_.region = std::string(kRegionDisabled);
            state_.latencyMs = 0;
            state_.statusMessage = std::string(kHeartbeatOffStatus);
            state_.lastUpdated = options_.wallClock();
            state_.isOnline = false;
            state_.isHeartbeatDisabled = true;
            // Copied while the lock is held, so the completion gets exactly the state written here
            // even if another thread changes state_ before the queue runs. Observers get the
            // newest state instead, since publish() reads it afresh.
            copy = state_;
        }
        options_.main->post([weak, copy = std::move(copy), completion = std::move(completion)] {
            auto self = weak.lock();
            if (!self) return;
            self->publish();
            if (completion) completion(copy);
        });
        return;
    }
    if (!heartbeatURL_ || !options_.transport) {
        if (completion) completion(currentState());
        return;
    }
    // Handed on to finish(), so the published node is the one this heartbeat named.
    auto identifier = resolveClientIdentifier(options_.applicationSupport);
    auto display = displayNodeIdFor(identifier);
    const Json body = {{"id", identifier},
                       {"v", version()},
                       {"arch", architecture()},
                       {"source", std::string(source)},
                       {"action", std::string(action)}};
    auto encoded = compactJson(body);
    if (!encoded) {
        if (completion) completion(currentState());
        return;
    }
    HeartbeatRequest request{*heartbeatURL_, userAgent(), std::move(*encoded), kHeartbeatTimeout};
    const auto start = options_.clock->now();
    // The lambda is mutable so that it can move its captures on to finish(). A second call would
    // find them moved from, so the transport must answer only once.
    options_.transport->send(
        std::move(request), [weak, start, identifier = std::move(identifier),
                             display = std::move(display),
                             completion = std::move(completion)](HeartbeatReply reply) mutable {
            if (auto self = weak.lock()) {
                self->finish(std::move(reply), start, std::move(identifier), std::move(display),
                             std::move(completion));
            }
        });
}

void SwarmRadarManager::finish(HeartbeatReply reply, MonotonicClock::TimePoint start,
                               std::string identifier, std::string display,
                               Completion completion) {
    const auto elapsed = options_.clock->now() - start;
    // Whole milliseconds, raised to at least 1: a reply after 0.4 ms truncates to 0 and is stored
    // as 1. Zero stays reserved for no measurement, which latencyTier() reports as unknown. A
    // failed reply gets its latency stored too.
    const auto latency = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1);

    std::optional<std::int64_t> activeNodes;
    std::optional<std::int64_t> totalInstalls;
    bool success = false;
    std::string seat(kSeatStandby);
    const bool usable = !reply.error && reply.status && *reply.status >= 200 && *reply.status <= 299;
    if (usable) {
        try {
            const auto parsed = Json::parse(reply.body);
            if (parsed.is_object()) {
                // Without a readable "success" the heartbeat counts as failed. The counts below
                // are taken regardless, and a negative one is treated as not reported.
                success = jsonBool(parsed, "success").value_or(false);
                if (auto nodes = jsonInteger(parsed, "activeNodes"); nodes && *nodes >= 0) {
                    activeNodes = nodes;
                }
                if (auto installs = jsonInteger(parsed, "totalInstalls"); installs && *installs >= 0) {
                    totalInstalls = installs;
                    seat = "Unit #" + options_.formatCount(*installs);
                }
            }
        } catch (const Json::exception&) {
            // Unreadable JSON counts as an unusable reply.
        }
    }

    SwarmRadarState copy;
    {
        std::lock_guard lock(mutex_);
        state_.nodeId = std::move(identifier);
        state_.displayNodeId = std::move(display);
        state_.activeNodes = activeNodes;
        state_.totalInstalls = totalInstalls;
        state_.seatNumber = std::move(seat);
        state_.latencyMs = latency;
        if (success) {
            state_.colo = std::string(kColoOrbitalRelay);
            state_.region = std::string(kRegionTacticalGrid);
            state_.statusMessage = "Tactical uplink locked (" + formatInteger(latency) + "ms)";
        } else {
            state_.colo = std::string(kColoStandby);
            state_.region = std::string(kRegionLocalHangar);
            // Without a transport error, as with a bare status 500, this reads "Uplink standby
            // (Offline)".
            state_.statusMessage = "Uplink standby (" + reply.error.value_or("Offline") + ")";
        }
        state_.lastUpdated = options_.wallClock();
        state_.isOnline = success;
        state_.isHeartbeatDisabled = false;
        state_.dataDisclosure = std::string(kHeartbeatDisclosure);
        copy = state_;
    }
    std::weak_ptr<SwarmRadarManager> weak = weak_from_this();
    options_.main->post([weak, copy = std::move(copy), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        self->publish();
        if (completion) completion(copy);
    });
}

// The setting is stored before ping() runs, because ping() reads the store again and would
// otherwise still take the sharing-off path.
void SwarmRadarManager::setHeartbeatDisabled(bool disabled) {
    if (options_.defaults != nullptr) {
        options_.defaults->setValue(kDisableHeartbeatKey, disabled);
        options_.defaults->synchronize();
    }
    {
        std::lock_guard lock(mutex_);
        state_.lastUpdated = options_.wallClock();
        state_.isHeartbeatDisabled = disabled;
        if (disabled) {
            state_.colo = std::string(kColoOffline);
            state_.region = std::string(kRegionDisabled);
            state_.latencyMs = 0;
            state_.statusMessage = std::string(kHeartbeatOffStatus);
            state_.isOnline = false;
        } else {
            // Only the texts that mean sharing off are replaced; a relay or region from an earlier
            // reply stays until the next one arrives.
            if (state_.colo == kColoOffline) state_.colo = std::string(kColoNotConnected);
            if (state_.region == kRegionDisabled) state_.region = std::string(kRegionNotReported);
            state_.statusMessage = std::string(kHeartbeatConnectingStatus);
        }
    }
    notifyUpdate();
    if (!disabled) ping(kSharingOnHeartbeat);
}

void SwarmRadarManager::notifyUpdate() {
    if (std::this_thread::get_id() == mainThread_) {
        publish();
        return;
    }
    std::weak_ptr<SwarmRadarManager> weak = weak_from_this();
    options_.main->post([weak] {
        if (auto self = weak.lock()) self->publish();
    });
}

// Must run on the main thread, which alone may touch observers_. The state is copied once, so the
// observers in a round see the same values, and no lock is held during the calls, so an observer
// may call currentState() itself.
void SwarmRadarManager::publish() {
    const auto state = currentState();
    // The identifiers first, so that an observer may add or remove observers while it runs;
    // one removed meanwhile is not called.
    std::vector<ObserverId> ids;
    for (const auto& [id, observer] : observers_) ids.push_back(id);
    for (const auto id : ids) {
        const auto found = observers_.find(id);
        if (found == observers_.end()) continue;
        // This second owner keeps the function alive if the observer removes itself during its own
        // call.
        const auto observer = found->second;
        (*observer)(state);
    }
}

void SwarmRadarManager::startPeriodicKeepAlive() {
    if (keepAliveStarted_) return;
    keepAliveStarted_ = true;
    scheduleKeepAlive();
}

// Each run books the next one before it pings, even with sharing off, when ping() sends nothing;
// heartbeats therefore resume on the same timer once sharing is on again. The interval counts from
// when the run happens, so a late run shifts those after it.
void SwarmRadarManager::scheduleKeepAlive() {
    std::weak_ptr<SwarmRadarManager> weak = weak_from_this();
    auto& main = *options_.main;
    main.postAt(main.now() + kKeepAliveInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->scheduleKeepAlive();
        self->ping(kKeepAliveHeartbeat);
    });
}

// Identifiers count up from 1 and are not reused, so a stale one cannot remove a later observer.
SwarmRadarManager::ObserverId SwarmRadarManager::observe(Observer observer) {
    const auto id = nextObserver_++;
    observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

void SwarmRadarManager::unobserve(ObserverId id) { observers_.erase(id); }

} // namespace vaveviv::core
