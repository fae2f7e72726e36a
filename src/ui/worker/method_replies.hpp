#pragma once
// Small pieces the method handlers share: the versioned answers, and parameters read with
// their defaults (a member of the wrong JSON type counts as missing).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/worker_handles.hpp"

namespace dz::ui::worker {

// The account service's errors carry this number as their code, not a text.
inline constexpr std::int64_t kAccountErrorCode = -32000;

void reply_result(WorkerHandles& handles, std::string_view id, nlohmann::json result);
void reply_error(WorkerHandles& handles, std::string_view id, nlohmann::json code, std::string_view message);

std::string text_param(const nlohmann::json& params, std::string_view key, std::string_view fallback);
std::optional<std::string> optional_text_param(const nlohmann::json& params, std::string_view key);
// True only for the JSON boolean true.
bool true_param(const nlohmann::json& params, std::string_view key);

} // namespace dz::ui::worker
