#pragma once
// What the slash command files share: the context every command runs with, the reply
// writers and the command groups the dispatcher routes to.

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/slash_commands.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

class AgentEngine;

namespace slash {

// One command run: the engine, the lowered word, its argument text and the dispatcher's
// services.
struct Invocation {
    AgentEngine& engine;
    std::string_view word;
    std::string_view arguments;
    const SlashCommandServices& services;
};

// A JSON value written compact or indented; objects list their keys in byte order.
std::string compact(const nlohmann::json& value);
std::string indented(const nlohmann::json& value);

// `["a", "b"]`: each path quoted, with quotes, backslashes and control characters escaped.
std::string path_list(std::span<const std::string> paths);

// ASCII lower case; every other byte unchanged.
std::string lowered(std::string_view text);

// The message of a failed operation as the replies show it: unchanged, after its code when
// it has one.
inline std::string message_of(const Error& error) { return error.rendered(); }

// The slot of a family this build does not have.
inline constexpr std::string_view kNoDisplay =
    "The virtual display is not available in this build.";
inline constexpr std::string_view kNoSkillTree = "The skill tree is not available in this build.";
inline constexpr std::string_view kNoSwarmClassifier =
    "The swarm classifier is not available in this build.";

// Session, history and snapshots: /undo /turn /restore /rewind /snapshot /snapshots /receipts
// /diff /vfs /commit /discard /clear /compact.
std::optional<std::string> run_history_command(const Invocation& call);
// Settings and inspection: /mode /posture /model /models /provider /providers /reasoning
// /effort /profile /profiles /context /prompt /preview /preview-request /tools /stats /memory
// /health /doctor.
std::optional<std::string> run_settings_command(const Invocation& call);
// Skills, soul, swarm, CI and computer use: /skills /soul /forge /diridu /swarm /ci /daz
// /computer /spatial /browser /vision.
std::optional<std::string> run_family_command(const Invocation& call);

// Forgets everything that described the workspace before a full restore: staged edits, the
// file journal, cached tool results, read stamps, the receipts in memory and in the log.
// Each step takes and releases its own lock.
void reset_after_full_restore(AgentEngine& engine);

} // namespace slash
} // namespace dz::core
