#pragma once
// The application's contract with the engine's replies: per method, what a result must hold
// before a caller sees it, and what a run record must hold. Both checks only answer yes or no;
// what a "no" means (the client fails) is the runtime client's.

#include <cstdint>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

inline constexpr std::int64_t kMaxSequence = 9007199254740991; // 2^53 - 1

// An integer (never a boolean) from 0 to 2^53 - 1.
bool validSequence(const Json* value);
// Whether `state` is one of the terminal states of the walkthrough projection.
bool isTerminalRunState(std::string_view state);

bool validRun(const Json& run, std::string_view session);
bool validResult(const Json& result, std::string_view method, std::string_view session,
                 std::int64_t queueLimit);

} // namespace vaveviv::core
