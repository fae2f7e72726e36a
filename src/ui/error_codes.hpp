#pragma once
// The codes of the errors the command line and the worker answer with. A client branches on
// these, never on the words of the message, so each is spelled once, here.

#include <string_view>

#include "core/error_codes.hpp"

namespace dz::ui::error_codes {

// Requests the worker cannot read or route.
inline constexpr std::string_view kInvalidJson = "INVALID_JSON";
inline constexpr std::string_view kInvalidUtf8 = "INVALID_UTF8";
inline constexpr std::string_view kStdinReadError = "STDIN_READ_ERROR";
inline constexpr std::string_view kUnknownMethod = "UNKNOWN_METHOD";
inline constexpr std::string_view kInvalidParams = "INVALID_PARAMS";
inline constexpr std::string_view kUnsupported = "UNSUPPORTED";
inline constexpr std::string_view kNotFound = "NOT_FOUND";

// Capability lanes: a full lane (the turn lane's own word for it), a queue wait that timed
// out, a lane that closed.
inline constexpr std::string_view kRuntimeQueueFull = core::error_codes::kRuntimeQueueFull;
inline constexpr std::string_view kCapabilityLaneSaturated = "CAPABILITY_LANE_SATURATED";
inline constexpr std::string_view kCapabilityQueueTimeout = "CAPABILITY_QUEUE_TIMEOUT";
inline constexpr std::string_view kCapabilityLaneClosed = "CAPABILITY_LANE_CLOSED";

// Turns, queued runs and checkpoints.
inline constexpr std::string_view kTurnInProgress = "TURN_IN_PROGRESS";
inline constexpr std::string_view kRunNotFound = "RUN_NOT_FOUND";
inline constexpr std::string_view kRunNotQueued = "RUN_NOT_QUEUED";
inline constexpr std::string_view kRunChanged = "RUN_CHANGED";
inline constexpr std::string_view kRevisionMismatch = "REVISION_MISMATCH";
inline constexpr std::string_view kCheckpointChanged = "CHECKPOINT_CHANGED";
inline constexpr std::string_view kRewindFailed = "REWIND_FAILED";
inline constexpr std::string_view kApprovalNotFound = "APPROVAL_NOT_FOUND";

// The other method families.
inline constexpr std::string_view kUnknownProfile = "UNKNOWN_PROFILE";
inline constexpr std::string_view kReadPathRefused = "READ_PATH_REFUSED";
inline constexpr std::string_view kProjectStartFailed = "PROJECT_START_FAILED";
inline constexpr std::string_view kProjectConfigFailed = "PROJECT_CONFIG_FAILED";
inline constexpr std::string_view kSideQueryFailed = "SIDE_QUERY_FAILED";
inline constexpr std::string_view kSideQueryEmpty = "SIDE_QUERY_EMPTY";

// The command line's set-up wizard: an answer it cannot use.
inline constexpr std::string_view kInvalidInput = "INVALID_INPUT";

} // namespace dz::ui::error_codes
