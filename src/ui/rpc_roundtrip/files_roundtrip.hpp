#pragma once
// The roundtrip task of every file, change, branch and git request: run on the lane the worker
// loop admitted it to, answered by a task that writes its own versioned response line, with short-lived cached
// answers for the reads the source-control window polls and "notModified" answers for a
// client that holds the current tag.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ui/rpc_roundtrip/file_reads.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::rpc_roundtrip {

inline constexpr std::uint64_t kChangesListWeight = 8192;
inline constexpr std::uint64_t kBranchWeight = 256;
inline constexpr std::uint64_t kGithubStatusWeight = 8192;
inline constexpr std::uint64_t kGitHistoryWeight = 16384;

// The answer of one request; never fails.
nlohmann::json run_files_rpc_roundtrip(std::string_view method, const nlohmann::json& params,
                                       const worker::WorkerHandles& handles);

// The page answer of "files.read" or "files.readBinary"; none for every other method.
std::optional<FilePageAnswer> read_file_page(std::string_view method, const nlohmann::json& params,
                                             const worker::WorkerHandles& handles);

// Spawns the task that answers the request, holding the lane permit the worker loop took.
void spawn_files_rpc_roundtrip_on_lane(std::string method, nlohmann::json params, std::string request_id,
                                       std::shared_ptr<worker::LanePermit> held, worker::WorkerHandles& handles);

// The handler of the file, change and git methods: the same, for a request.
void answer_files_method(const worker::WorkerRequest& request, worker::WorkerHandles& handles,
                         worker::MethodAdmission admitted);

} // namespace dz::ui::rpc_roundtrip
