#include "ui/worker/files_lane.hpp"

#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "ui/rpc_lanes/indexed_search.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/code_check.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::rpc_lanes {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
using nlohmann::json;

} // namespace

json files_list_on_lane(const json& params, const worker::WorkerHandles& handles) {
    const std::string key = "files.list:" + handles.workspace_root_text + ":" + plumbing::json::to_compact(params);
    auto engine = handles.engine;
    return *handles.lanes->run_json_job_cached(
        key, kListingWeight, [&] { return worker::files_list_method(params, *engine); }, "entries");
}

json files_search_on_lane(const json& params, const worker::WorkerHandles& handles) {
    const std::string* query = pj::string_of(pj::member(params, "query"));
    const std::string normalised = normalise_search_query(query != nullptr ? *query : std::string());
    return *search_workspace(*handles.lanes, "files.search:" + handles.workspace_root_text + ":" + normalised,
                             fs::path(handles.engine->workspace_root()), normalised);
}

std::string dazazod_check_cache_key(std::string_view root_text, const std::vector<std::string>& paths) {
    return "dazazod.check:" + std::string(root_text) + ":" + plumbing::json::to_compact(json(paths));
}

void spawn_dazazod_check_on_lane(const json& params, std::string request_id,
                                 std::shared_ptr<worker::LanePermit> permit, worker::WorkerHandles& handles) {
    auto shared = worker::share_for_task(handles);
    handles.tasks.add(worker::spawn_pool_task(
        [shared, held = std::move(permit), id = std::move(request_id), paths = worker::requested_check_paths(params)]() mutable {
            const auto report = shared->lanes->run_json_job_cached(
                dazazod_check_cache_key(shared->workspace_root_text, paths), kCodeCheckWeight,
                [&] {
                    return worker::build_dazazod_check_multi_response(fs::path(shared->engine->workspace_root()),
                                                                      paths);
                },
                "findings");
            worker::emit_jsonl_line(*shared->out, worker::response_result(id, *report));
            // The lane slot is held until the answer is out.
            held.reset();
        }));
}

} // namespace dz::ui::rpc_lanes
