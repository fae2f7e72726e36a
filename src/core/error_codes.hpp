#pragma once
// The codes of the errors the engine's parts hand across layers, for callers that branch on
// what happened rather than on the words. An error carries its code in `Error::code`; its
// text is `Error::rendered()`, "CODE: message".

#include <string>
#include <string_view>
#include <utility>

#include "plumbing/result.hpp"

namespace dz::core::error_codes {

// An undo refused because a file the turn touched changed since; `force` would go through.
// The code reads as it always has in the refusal's text ("WouldBlock: 'a.txt' ...").
inline constexpr std::string_view kWouldBlock = "WouldBlock";

inline Error would_block(std::string message) { return Error::coded(std::string(kWouldBlock), std::move(message)); }

// A restore or undo refused before it changed anything: the place its files are staged in
// has not enough free space for them.
inline constexpr std::string_view kRestoreNoSpace = "RESTORE_NO_SPACE";

// A file tool's refusal to reach a path: one outside the workspace, one that cannot be
// reached inside it without following a link, or a credential store. The message stays the
// text the model reads; the code lets the turn name the call as refused.
inline constexpr std::string_view kWorkspaceAccessDenied = "WORKSPACE_ACCESS_DENIED";

// The session's latest round cannot fit the context budget even with its results shortened.
inline constexpr std::string_view kRoundExceedsContext = "ROUND_EXCEEDS_CONTEXT";

// A provider refused the key before the instruction reached the model: the turn takes the
// instruction back, and the application offers to send it again once the key is fixed.
inline constexpr std::string_view kUnsentAuthRejected = "llm_auth_rejected_unsent";

// This program would not send the key: the endpoint is plain http to a host that is not
// loopback. Nothing went out, and the key is not at fault, so no key card is shown.
inline constexpr std::string_view kCleartextKeyRefused = "cleartext_key_refused";

// The runtime request queue is full.
inline constexpr std::string_view kRuntimeQueueFull = "RUNTIME_QUEUE_FULL";

} // namespace dz::core::error_codes
