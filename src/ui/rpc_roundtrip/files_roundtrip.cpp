/*
 * Answers file, change, branch and git requests on pool tasks, doing the least work that still
 * gives a current result. A request goes down the first path that takes it: a page of a file, then
 * a row of the roundtrip cache, then the cached files lane. Validator and refresh flag are read
 * from the parameters and steer the first two paths, while the third gets the raw parameters. A
 * method that changes the remote moves the workspace epoch afterwards, which retires what other
 * caches hold. The task keeps its lane permit until its response line has been written.
 */
#include "ui/rpc_roundtrip/files_roundtrip.hpp"

#include <algorithm>
#include <array>

#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/utf8.hpp"
#include "ui/rpc_lanes/files_lane.hpp"
#include "ui/rpc_roundtrip/file_reads.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_methods.hpp"

namespace dz::ui::rpc_roundtrip {

namespace {

namespace pj = plumbing::json;
using core::roundtrip_adapter::FetchSource;
using nlohmann::json;

// How one pollable method is cached: the row's key, its lifetime, the weight given to the adapter,
// and an answer in the method's own shape to use for a failed computation.
struct CachedRow {
    std::string key;
    std::uint64_t ttl_ms = 0;
    std::uint64_t weight = 0;
    json failure;
};

// "ifNoneMatch" wins over "knownRevision", which is looked at only when the first is absent: an
// "ifNoneMatch" that is blank or not a string gives no validator instead of falling back. For
// example " abc " beside a known revision "def" yields "abc".
std::optional<std::string> read_validator(const json& params) {
    const json* chosen = pj::member(params, "ifNoneMatch");
    if (chosen == nullptr) chosen = pj::member(params, "knownRevision");
    const std::string* text = pj::string_of(chosen);
    if (text == nullptr) return std::nullopt;
    const std::string_view trimmed = plumbing::utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Only a JSON true counts, so 1 or "true" does not force a refresh. Either key is enough:
// {"refresh": false, "force": true} refreshes.
bool read_refresh(const json& params) {
    for (const std::string_view key : {"refresh", "force"}) {
        const json* value = pj::member(params, key);
        if (value != nullptr && value->is_boolean() && value->get<bool>()) return true;
    }
    return false;
}

// None means the method has no row here and must go through the files lane. Each key starts with
// the method and a colon, which is what lets one method's rows be dropped by prefix.
std::optional<CachedRow> cached_row(std::string_view method, const json& params, const worker::WorkerHandles& handles) {
    const auto& policy = handles.roundtrip->policy();
    const std::string& root = handles.workspace_root_text;
    const json entries_failure = json{{"entries", json::array()}};
    // The parameters are not part of this key, so requests for the same root share one row
    // whatever they pass.
    if (method == "changes.list")
        return CachedRow{"changes.list:" + root, policy.workspace_state_ttl_ms, kChangesListWeight, entries_failure};
    if (method == "workspace.branch") {
        return CachedRow{"workspace.branch:" + root, policy.workspace_state_ttl_ms, kBranchWeight,
                         json{{"branch", "unversioned"}}};
    }
    if (method == "git.githubStatus") {
        return CachedRow{"git.githubStatus:" + root, policy.remote_status_ttl_ms, kGithubStatusWeight,
                         json{{"ok", false}, {"repos", json::array()}}};
    }
    // These answers depend on their arguments, so the compact parameters join the key:
    // {"limit":20} and {"limit":50} under one root are two rows.
    if (method == "git.log" || method == "git.show" || method == "git.branchList") {
        return CachedRow{std::string(method) + ":" + root + ":" + plumbing::json::to_compact(params),
                         policy.git_history_ttl_ms, kGitHistoryWeight, entries_failure};
    }
    return std::nullopt;
}

json copied_or(const json& value, std::string_view key, json fallback) {
    const json* found = value.is_object() ? pj::member(value, key) : nullptr;
    return found != nullptr ? *found : std::move(fallback);
}

// Keeps the small status fields, so the client can refresh its header without the list, and sends
// "entries" empty. Methods without a branch here get only the flag and the tag.
json not_modified_answer(std::string_view method, const json& value, const std::string& tag) {
    json answer = json{{"notModified", true}, {"etag", tag}};
    if (method == "changes.list") {
        answer["entries"] = json::array();
        answer["isGitRepo"] = copied_or(value, "isGitRepo", false);
        answer["branch"] = copied_or(value, "branch", "unversioned");
        answer["hasRemote"] = copied_or(value, "hasRemote", false);
        answer["ahead"] = copied_or(value, "ahead", 0);
        answer["behind"] = copied_or(value, "behind", 0);
        answer["limited"] = copied_or(value, "limited", false);
    } else if (method == "workspace.branch") {
        answer["branch"] = copied_or(value, "branch", "unversioned");
    } else if (method == "git.githubStatus") {
        answer["ok"] = true;
    }
    return answer;
}

// Weights differ by whether this request ran the computation or was served from elsewhere:
// "changes.list" adds 4 or 5, "git.branchList" 2 or 3. A branch counts only when computed, and the
// remaining methods add nothing.
void tally(std::string_view method, FetchSource source, core::roundtrip_adapter::RoundtripReductionAdapter& adapter) {
    const bool computed = source == FetchSource::Computed;
    if (method == "changes.list") adapter.add_weighted_tally(computed ? 4 : 5);
    if (method == "workspace.branch" && computed) {
        adapter.count_fresh_branch();
        adapter.add_weighted_tally(1);
    }
    if (method == "git.branchList") adapter.add_weighted_tally(computed ? 2 : 3);
}

} // namespace

std::optional<FilePageAnswer> read_file_page(std::string_view method, const json& params,
                                             const worker::WorkerHandles& handles) {
    if (method != "files.read" && method != "files.readBinary") return std::nullopt;
    // The request holds its parameters by reference, so this empty object has to outlive the page
    // read below. Parameters that are not an object then read as if no field had been given.
    const json no_params = json::object();
    const json& p = params.is_object() ? params : no_params;
    const std::optional<std::string> validator = params.is_object() ? read_validator(p) : std::nullopt;
    const bool refresh = params.is_object() && read_refresh(p);
    if (method == "files.read") return read_text_file_page({p, validator, refresh}, handles);
    return read_binary_file_page({p, validator, refresh}, handles);
}

json run_files_rpc_roundtrip(std::string_view method, const json& params, const worker::WorkerHandles& handles) {
    const json no_params = json::object();
    const json& p = params.is_object() ? params : no_params;
    const std::optional<std::string> validator = params.is_object() ? read_validator(p) : std::nullopt;
    const bool refresh = params.is_object() && read_refresh(p);
    if (auto page = read_file_page(method, params, handles)) return page->to_json();

    auto& roundtrip = *handles.roundtrip;
    if (auto row = cached_row(method, params, handles)) {
        const std::string literal(method);
        auto engine = handles.engine;
        // The validator is compared after the fetch, because the tag belongs to the value fetched.
        // A match therefore saves sending the content, not computing it on a cache miss.
        const auto fetched = roundtrip.fetch_cached(
            row->key, refresh, row->ttl_ms, row->weight,
            [&] { return worker::handle_files_rpc(literal, params, *engine); }, row->failure);
        tally(method, fetched.source, roundtrip);
        const std::optional<std::string_view> given =
            validator ? std::optional<std::string_view>(*validator) : std::nullopt;
        if (plumbing::etag_matches(given, fetched.tag)) {
            roundtrip.count_not_modified();
            return not_modified_answer(method, *fetched.value, fetched.tag);
        }
        return *fetched.value;
    }

    json answer = rpc_lanes::run_cached_files_rpc(method, params, handles);
    // The epoch moves only after the method has run, so answers cached under the old epoch stop
    // matching once the remote has changed. The prefix covers the status rows of every root, not
    // just this one.
    if (worker::method_changes_remote(method)) {
        handles.lanes->workspace_epoch()->fetch_add(1, std::memory_order_seq_cst);
        roundtrip.invalidate_prefix("git.githubStatus:");
    }
    return answer;
}

void spawn_files_rpc_roundtrip_on_lane(std::string method, json params, std::string request_id,
                                       std::shared_ptr<worker::LanePermit> held, worker::WorkerHandles& handles) {
    // The task can outlive this call, so it owns a shared form of the handles and its own copies
    // of the request's fields, and captures nothing by reference.
    auto shared = worker::share_for_task(handles);
    handles.tasks.add(worker::spawn_pool_task(
        [shared, held, method = std::move(method), params = std::move(params), id = std::move(request_id)]() mutable {
            json answer;
            try {
                // A page of a file goes into its line as text, never through a value tree.
                if (auto page = read_file_page(method, params, *shared)) {
                    worker::emit_rendered_response(*shared->out, id, page->to_compact());
                    held.reset();
                    return;
                }
                answer = run_files_rpc_roundtrip(method, params, *shared);
            } catch (...) {
                // An exception becomes an ordinary result with an empty list, whatever the method,
                // so the request id still gets its response line.
                answer = json{{"entries", json::array()}};
            }
            worker::emit_jsonl_line(*shared->out, worker::response_result(id, std::move(answer)));
            // The lane slot is held until the answer is out.
            held.reset();
        }));
}

void answer_files_method(const worker::WorkerRequest& request, worker::WorkerHandles& handles,
                         worker::MethodAdmission admitted) {
    spawn_files_rpc_roundtrip_on_lane(request.method, request.params, request.id, admitted.shared_lane(), handles);
}

} // namespace dz::ui::rpc_roundtrip
