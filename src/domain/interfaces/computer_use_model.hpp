#pragma once
// The model of the display that computer-use, browser and spatial tools act on: the virtual
// display, the spatial interaction engine over it and the store of learned UI behaviour.
// The tool registry owns one of each; these interfaces carry the operations its tools call.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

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

    // {"activeTargetCount", "confirmedActions", "currentLayoutEpoch", "successRate",
    //  "suspectedNoopActions", "totalMediatedActions"}.
    virtual nlohmann::json audit_health() const = 0;
};

// Saves what the behavioural store learns as a memory: key, value, category.
using MemorySaver = std::function<void(const std::string& key, const std::string& value, const std::string& category)>;

// UI patterns and procedures learned while using the display.
class IBehavioralKnowledgeStore {
public:
    virtual ~IBehavioralKnowledgeStore() = default;

    virtual std::size_t pattern_count() const = 0;
};

} // namespace dz::domain::interfaces
