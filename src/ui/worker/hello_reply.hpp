#pragma once
// The result of `hello`: the protocol number, which worker this is, the two limits a client
// keeps to before it sends an instruction, and the features it may turn on.
//
// Automatic project repair is not offered: no part of this worker carries it out, and the
// desktop application would offer it on the strength of the name alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::ui::worker {

inline constexpr std::int64_t kQueuedInstructionsLimit = 3;
inline constexpr std::size_t kInstructionLengthLimit = 16000;

inline constexpr std::array<std::string_view, 56> kWorkerCapabilities = {
    "native",
    "workspace-branch-v1",
    "binary-inspection-v1",
    "autonomous-execution-v1",
    "snapshot",
    "workspace-verification-v1",
    "task-continuation-v1",
    "project-repair-v1",
    "project-run-v1",
    "walkthrough-v1",
    "queue:3",
    "queue-edit",
    "queue-remove",
    "cancel",
    "approval",
    "history",
    "files",
    "file-search-v1",
    "changes",
    "source-control-v1",
    "paged-inspection",
    "workspace-stop",
    "run-details",
    "run-insights-v1",
    "runtime-state-v1",
    "agent-swarm-defer-v1",
    "dazazod-check-v1",
    "conversation-context-v1",
    "context-history-v1",
    "context-compact-v1",
    "side-query-v1",
    "project-tasks-v1",
    "project-tasks-move-v1",
    "model-selection-v1",
    "reasoning-selection-v1",
    "model-discovery-v1",
    "openrouter-credentials-v1",
    "conversation-memory-v1",
    "checkpoints-v1",
    "conversations",
    "conversation-delete-v1",
    "computer-use-v1",
    "browser-dom-v1",
    "vision-inspect-v1",
    "skill-forge-v1",
    "soul-vault-v1",
    "heredoc-defense-v1",
    "prompt-inspect-v1",
    "posture-dial-v1",
    "agent-profiles-v1",
    "daz-ci-gate-v1",
    "turn-receipts-v1",
    "request-preview-v1",
    "multi-provider-parity-v1",
    "openai-responses-wire-v1",
    "roundtrip-reduction-v1",
};

// The same object for the same arguments; `workspace_root_text` is already valid UTF-8.
nlohmann::json build_hello_response(std::string_view workspace, std::string_view session,
                                    std::string_view workspace_root_text);

} // namespace dz::ui::worker
