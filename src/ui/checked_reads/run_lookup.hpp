#pragma once
// Small pieces that several worker methods share: the model selection payload, finding a run
// by its id or by the digest id `state.inspect` lists it under, and one page of a long text
// with a revision of the whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::ui::checked_reads {

inline constexpr std::size_t kRunDigestWindow = 20;

// {"provider","model","revision","reasoningEffort","reasoningOptions","busy":false,
// "blocked":null}; the effort normalised to none, low, medium, high, xhigh or "default".
nlohmann::json build_model_selection(std::string_view provider, std::string_view model,
                                     std::string_view reasoning_effort, std::int64_t revision);
std::string normalize_reasoning_effort(std::string_view stored);

// The SHA-256 of the text in lower-case hex.
std::string sha256_hex_ui(std::string_view bytes);

// The oldest record whose "id" equals `id`; else, for a 64-digit lower-case hex id, the
// record k places from the newest end (k < 20) whose "<id>:<k>" hashes to it.
std::optional<nlohmann::json> resolve_worker_run(const std::vector<nlohmann::json>& runs,
                                                 std::string_view id);

// {"text","binary":false,"revision":"<name>-<12 hex>","offset","nextOffset","size","more"}.
// Bounds fall on character boundaries; a non-empty remainder always advances by one
// character at least.
nlohmann::json paginate_text_response(std::string_view text, std::string_view name,
                                      std::uint64_t offset, std::uint64_t limit);

// The `artifact.read` page of a run's text ("response", else "error", else "text"); none
// when the parameters carry no string "run".
std::optional<nlohmann::json> build_artifact_run_response(const std::vector<nlohmann::json>& runs,
                                                          const nlohmann::json& params);

} // namespace dz::ui::checked_reads
