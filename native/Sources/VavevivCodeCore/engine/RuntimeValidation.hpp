#pragma once
// The application's contract with the engine's replies: per method, what a result must hold
// before a caller sees it, and what a run record must hold. Both checks only answer yes or no;
// what a "no" means (the client fails) is the runtime client's.

#include <cstdint>
#include <functional>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

inline constexpr std::int64_t kMaxSequence = 9007199254740991; // 2^53 - 1

// An integer (never a boolean) from 0 to 2^53 - 1.
bool validSequence(const Json* value);
// Whether `state` is one of the terminal states of the walkthrough projection.
bool isTerminalRunState(std::string_view state);

// The checks of payloads whose shape a feature decodes: the transport does not know them, so the
// window hands them in, and a payload one refuses fails the client as any invalid frame does.
// A check left empty accepts.
struct PayloadChecks {
    using Check = std::function<bool(const Json& payload)>;
    Check modelCatalog;   // models.list and models.select results, models.changed events
    Check modelDiscovery; // models.discover results
    Check taskSnapshot;   // project.tasks.list results
    Check activity;       // each activity of an activity.list result and of activity events
};

// Whether `check` is empty or accepts `payload`.
bool passes(const PayloadChecks::Check& check, const Json& payload);

bool validRun(const Json& run, std::string_view session);
bool validResult(const Json& result, std::string_view method, std::string_view session,
                 std::int64_t queueLimit, const PayloadChecks& checks = {});

} // namespace vaveviv::core
