#pragma once
// The model of the display that computer-use, browser and spatial tools act on: the virtual
// display, the spatial interaction engine over it and the store of learned UI behaviour.
// The tool registry owns one of each; these interfaces carry the operations its tools call.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/spatial_action.hpp"
#include "domain/types/computer_use_types.hpp"
#include "domain/types/spatial_types.hpp"
#include "plumbing/result.hpp"

namespace dz::domain::interfaces {

// The virtual display: windows, elements, browser and clipboard. Not thread-safe; its owner
// keeps it behind one mutex.
class IVirtualDisplayState {
public:
    virtual ~IVirtualDisplayState() = default;

    // Performs the display action named by the arguments' `action` (capture by default).
    // Unknown actions fail with "Unsupported computer_use action '<action>'.".
    virtual Result<nlohmann::json> execute_action(const nlohmann::json& arguments) = 0;
    // Performs a browser action on the display's browser.
    virtual Result<nlohmann::json> execute_browser_action(const nlohmann::json& arguments) = 0;
};

// Grounds GUI and DOM actions on the scene extracted from the display.
class ISpatialInteractionEngine {
public:
    virtual ~ISpatialInteractionEngine() = default;

    // {"activeTargetCount", "confirmedActions", "currentLayoutEpoch", "healthy", "successRate",
    //  "suspectedNoopActions", "totalMediatedActions", "windowId"}.
    virtual nlohmann::json audit_health() const = 0;
};

// Grounds spatial actions on the scene it holds. Used by one thread at a time: its owner keeps
// it behind a mutex, or owns it outright.
class ISpatialActionMediator {
public:
    virtual ~ISpatialActionMediator() = default;

    // Installs the scene: the mediator's layout epoch goes up by one, and the installed scene
    // carries the new epoch.
    virtual void update_scene(types::SpatialScene scene) = 0;
    // Which target of the installed scene the contract means, and whether it can be acted on.
    virtual SpatialGroundingResult ground_action(const types::SpatialActionContract& contract) const = 0;
};

// A new mediator with an empty scene.
using SpatialMediatorFactory = std::function<std::unique_ptr<ISpatialActionMediator>()>;

// Reads a page's HTML into a DOM snapshot object: "title", "interactiveCount",
// "interactiveElements", "textDigest", "rawByteLength", "compressedByteLength" and "url" (the
// address given, credential values redacted). Never fails.
class IHtmlDomSnapshotter {
public:
    virtual ~IHtmlDomSnapshotter() = default;

    virtual nlohmann::json snapshot_html_dom(std::string_view html, std::string_view url,
                                             std::uint64_t max_elements) const = 0;
};

// Saves what the behavioural store learns as a memory: key, value, category.
using MemorySaver = std::function<void(const std::string& key, const std::string& value, const std::string& category)>;

// UI patterns and procedures learned while using the display. Not thread-safe: its owner
// keeps it in a `SharedBehavioralStore` and holds that mutex for each call.
class IBehavioralKnowledgeStore {
public:
    virtual ~IBehavioralKnowledgeStore() = default;

    // Counts a success or failure of acting on `target` in `app` observed at `layout_epoch`,
    // learning a pattern for a target it does not know yet.
    virtual void record_outcome(std::string_view target, std::string_view app, bool success,
                                std::uint64_t layout_epoch) = 0;
    virtual std::optional<types::BehavioralPattern> lookup_pattern(std::string_view app,
                                                                   std::string_view objective) const = 0;
    virtual types::StateReconciliation reconcile_state(std::uint64_t checkpoint_epoch, std::uint64_t current_epoch,
                                                       bool external_drift) const = 0;
    virtual void register_procedure(types::BehavioralProcedure procedure) = 0;
    virtual std::optional<types::BehavioralProcedure> lookup_procedure(std::string_view app,
                                                                       std::string_view objective) const = 0;
    // In key order.
    virtual std::vector<types::BehavioralProcedure> list_procedures() const = 0;
    virtual std::vector<types::BehavioralPattern> list_patterns() const = 0;
    virtual std::size_t pattern_count() const = 0;
    // The layout epoch observed after the latest action of the closed loop.
    virtual std::uint64_t current_layout_epoch() const = 0;
    virtual void set_current_layout_epoch(std::uint64_t epoch) = 0;
};

// The store with the one mutex that guards it, shared by the registry and the orchestrator.
// Its mutex comes before the orchestrator's counters and history and the memory store's.
struct SharedBehavioralStore {
    explicit SharedBehavioralStore(std::unique_ptr<IBehavioralKnowledgeStore> s) : store(std::move(s)) {}

    std::mutex mutex;
    std::unique_ptr<IBehavioralKnowledgeStore> store;
};

} // namespace dz::domain::interfaces
