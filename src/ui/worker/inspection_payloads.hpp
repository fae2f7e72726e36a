#pragma once
// The inspection payloads of the worker: the saved-state report (`state.inspect`), what the
// engine holds for the conversation (`context.inspect`), how the next prompt is composed
// (`prompt.inspect`) and the transcript a page at a time (`context.history`). None changes
// anything and none fails.
//
// The saved-state report claims only what it checked: a run is "verified" when its record
// still matches the seal written with it, "invalid" when it does not, and "legacy" when it
// was never sealed.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/worker_shared_state.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kStateInspectRuns = 20;
inline constexpr std::size_t kRunTitleCharacters = 96;
inline constexpr std::uint64_t kMaxReportedQueue = 32;
inline constexpr std::size_t kHistoryPageBytes = 16384;

nlohmann::json build_state_inspect_response(std::string_view conversation,
                                            const WorkerSharedState& state);

// `queued_runs` is the worker's count of runs that wait for the turn gate.
nlohmann::json build_context_inspect_response(std::string_view conversation,
                                              core::AgentEngine& engine, std::uint64_t queued_runs);

nlohmann::json build_prompt_inspect_response(std::string_view mode, core::AgentEngine& engine);

// One page of the transcript text ("[ROLE] content\n" entries joined by "\n") from `offset`.
// The text and its revision are kept between calls while the transcript is unchanged, so
// reading a long history page by page costs one rendering and one digest.
nlohmann::json build_context_history_response(std::string_view conversation, std::uint64_t offset,
                                              core::AgentEngine& engine);

// The page of an already rendered history text (what the response builds on).
nlohmann::json context_history_page(std::string_view conversation, std::string_view text,
                                    std::string_view revision, std::uint64_t offset);
std::string render_history_text(std::span<const domain::types::ChatMessage> transcript);

} // namespace dz::ui::worker
