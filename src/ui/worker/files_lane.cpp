/*
 * Answers the listing, the search and the structural check through the lanes' cached jobs, under
 * keys that begin with the method name and the workspace root. The listing and the search return a
 * copy of the cached value to their caller, while the check runs as a pool task that writes its
 * own response line.
 */
#include "ui/worker/files_lane.hpp"

#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "ui/rpc_lanes/indexed_search.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/code_check.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
using nlohmann::json;

} // namespace

json files_list_on_lane(const json& params, const WorkerHandles& handles) {
    const std::string key = "files.list:" + handles.workspace_root_text + ":" + plumbing::json::to_compact(params);
    auto engine = handles.engine;
    return *handles.lanes->run_json_job_cached(
        key, kListingWeight, [&] { return files_list_method(params, *engine); }, "entries");
}

json files_search_on_lane(const json& params, const WorkerHandles& handles) {
    const std::string* query = pj::string_of(pj::member(params, "query"));
    // The key and the search both take the normalised query, so spellings that normalise alike
    // share one entry; a query that yields no string counts as empty.
    const std::string normalised = rpc_lanes::normalise_search_query(query != nullptr ? *query : std::string());
    return *rpc_lanes::search_workspace(*handles.lanes,
                                        "files.search:" + handles.workspace_root_text + ":" + normalised,
                                        fs::path(handles.engine->workspace_root()), normalised);
}

std::string dazazod_check_cache_key(std::string_view root_text, const std::vector<std::string>& paths) {
    // Root /w with paths a and b gives dazazod.check:/w:["a","b"]; the same paths in another order
    // make another key.
    return "dazazod.check:" + std::string(root_text) + ":" + plumbing::json::to_compact(json(paths));
}

void spawn_dazazod_check_on_lane(const json& params, std::string request_id,
                                 std::shared_ptr<LanePermit> permit, WorkerHandles& handles) {
    auto shared = share_for_task(handles);
    // The paths are taken out of the parameters here, since the reference to them may be gone when
    // the task runs.
    handles.tasks.add(spawn_pool_task(
        [shared, held = std::move(permit), id = std::move(request_id),
         paths = requested_check_paths(params)]() mutable {
            const auto report = shared->lanes->run_json_job_cached(
                dazazod_check_cache_key(shared->workspace_root_text, paths), kCodeCheckWeight,
                [&] {
                    return build_dazazod_check_multi_response(fs::path(shared->engine->workspace_root()),
                                                                      paths);
                },
                "findings");
            emit_jsonl_line(*shared->out, response_result(id, *report));
            // The lane slot is held until the answer is out.
            held.reset();
        }));
}

} // namespace dz::ui::worker
