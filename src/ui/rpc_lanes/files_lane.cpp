/*
 * Answers file requests and runs code checks through the worker's lanes. Listings and searches are
 * looked up under a key made of method, workspace root and input, while other file methods call
 * the worker directly. Checks run as pool tasks that write their own response line.
 */
#include "ui/rpc_lanes/files_lane.hpp"

#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "ui/rpc_lanes/indexed_search.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/code_check.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/worker/worker_methods.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::rpc_lanes {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
using nlohmann::json;

} // namespace

json run_cached_files_rpc(std::string_view method, const json& params, const worker::WorkerHandles& handles) {
    auto& lanes = *handles.lanes;
    const std::string& root_text = handles.workspace_root_text;
    if (method == "files.list") {
        // Root and full parameters are both in the key, so two folders or two different requests
        // never share a listing.
        const std::string key = "files.list:" + root_text + ":" + plumbing::json::to_compact(params);
        auto engine = handles.engine;
        return *lanes.run_json_job_cached(
            key, kListingWeight, [&] { return worker::handle_files_rpc("files.list", params, *engine); }, "entries");
    }
    if (method == "files.search") {
        const std::string* query = pj::string_of(pj::member(params, "query"));
        // Normalised before the key is formed, so "Foo" and " foo " share one entry. A missing
        // query becomes the empty string, which matches every indexed file.
        const std::string normalised = normalise_search_query(query != nullptr ? *query : std::string());
        return *search_workspace(lanes, "files.search:" + root_text + ":" + normalised,
                                 fs::path(handles.engine->workspace_root()), normalised);
    }
    json answer;
    try {
        answer = worker::handle_files_rpc(method, params, *handles.engine);
    } catch (...) {
        // An exception becomes an answer with no entries. The epoch step below still runs, so
        // changes made before the throw are counted too.
        answer = json{{"entries", json::array()}};
    }
    if (worker::method_changes_workspace(method)) lanes.advance_epoch();
    return answer;
}

std::string dazazod_check_cache_key(std::string_view root_text, const std::vector<std::string>& paths) {
    // The JSON form keeps path boundaries clear: ["a,b"] and ["a","b"] give different keys. The
    // order of the paths counts as well.
    return "dazazod.check:" + std::string(root_text) + ":" + plumbing::json::to_compact(json(paths));
}

void spawn_dazazod_check_on_lane(const json& params, std::string request_id,
                                 std::shared_ptr<worker::LanePermit> permit, worker::WorkerHandles& handles) {
    auto shared = worker::share_for_task(handles);
    // The task may outlive this call, so it owns all it uses: the shared handles, the permit, the
    // request id and the paths, which are read from `params` before the task starts.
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
