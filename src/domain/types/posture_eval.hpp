#pragma once
// The judgement every tool call passes before it runs: allow, ask or deny under the turn's
// posture, the workspace constitution and the approvals the user already gave for the session.
// A pure function: no state, no I/O of its own (a resolver, when given, may look at the disk).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/posture_types.hpp"
#include "domain/types/runtime.hpp"

namespace dz::domain::types {

// Maps a candidate path of a call to the workspace-relative form of the file it really acts
// on (symbolic links followed); none when the candidate lies outside the workspace or cannot
// be resolved. The file tools act on that form, so the constitution and the protected-path
// test look at it too: another spelling of a path must not step around a rule.
using CandidatePathResolver = std::function<std::optional<std::string>(std::string_view candidate)>;

// The paths (for shell commands: the words) that a call touches, in order, as evaluation
// collects them. Exposed for tests and for callers that need the same list.
std::vector<std::string> posture_candidate_paths(std::string_view canonical_tool, const nlohmann::json& arguments);

// The posture's decision for one call. `tool_name` may be any name the model used; it is
// canonicalised first. `mutating` is the tool specification's flag. `session_approval_keys`
// are compared byte for byte. Never fails.
PostureDecision evaluate_tool_posture(ExecutionPosture posture, std::string_view tool_name,
                                      const nlohmann::json& arguments, bool mutating,
                                      const RepoConstitution* constitution,
                                      std::span<const std::string> session_approval_keys,
                                      const CandidatePathResolver& resolver = {});

} // namespace dz::domain::types
