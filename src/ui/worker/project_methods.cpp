/*
 * Connects the project methods to the project runner. Start, stop, status, healing, configure and
 * clear call the runner on the caller's thread and pass its outcome through one answer function;
 * discovery goes to a pool task and the roundtrip cache instead, and a successful configure
 * empties that cache entry. Apart from requests, a listener turns the runner's state changes into
 * "project.state" events, and a repair request is turned into a prompt from the runner's status.
 */
#include "ui/worker/project_methods.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "plumbing/json/access.hpp"
#include "plumbing/project_run_diagnostics.hpp"
#include "plumbing/utf8.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_methods.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;


// The view points into `params`, so the JSON must outlive its use. That is why start and configure
// keep their parameters in a local across the runner call.
std::optional<std::string_view> optional_text(const json& params, std::string_view key) {
    const std::string* text = pj::string_of(pj::member(params, key));
    if (text == nullptr) return std::nullopt;
    return std::string_view(*text);
}

using pj::string_member_or;

// A refusal carries the method's code; when the runner gave its error a code of its own
// ("PROJECT_CHANGED": the caller's run targets are stale), it goes along as "cause", so the
// client compares codes instead of reading the message.
void answer(const WorkerRequest& request, WorkerHandles& handles, const Result<json>& outcome,
            std::string_view error_code) {
    if (outcome) {
        emit_jsonl_line(*handles.out, response_result(request.id, *outcome));
        return;
    }
    json frame = response_error(request.id, error_code, outcome.error().message);
    // Added only when there is a code, so a client may take the presence of "cause" to mean that
    // the runner named one.
    if (!outcome.error().code.empty()) frame["error"]["cause"] = outcome.error().code;
    emit_jsonl_line(*handles.out, frame);
}

// Detection reads the workspace, so it runs as a task of the workspace input and output lane
// while the worker goes on reading requests. Answers come from the roundtrip cache while they
// are fresh and the workspace epoch has not moved; identical requests during a detection
// share it. "refresh" (else "force") as the boolean true detects again.
void spawn_project_discover(const WorkerRequest& request, WorkerHandles& handles, std::shared_ptr<LanePermit> held) {
    const json* refresh_member = pj::member(request.params, "refresh");
    bool refresh = refresh_member != nullptr && refresh_member->is_boolean() && refresh_member->get<bool>();
    // "force" is looked at whenever "refresh" is not true, not only when it is missing: a false
    // "refresh" with a true "force" detects again.
    if (!refresh) {
        const json* force = pj::member(request.params, "force");
        refresh = force != nullptr && force->is_boolean() && force->get<bool>();
    }
    // The key ends in the workspace root, so workspaces do not share results, and begins with the
    // common prefix, by which `project_configure` drops them.
    const std::string key = std::string(kProjectDiscoverKeyPrefix) + handles.workspace_root_text;
    const std::uint64_t ttl = handles.roundtrip->policy().project_discovery_ttl_ms;
    // Everything the task needs is captured by value, the id and root included, because the
    // request and the handles are only references here and the task may run after this function
    // has returned.
    handles.tasks.add(spawn_pool_task([runner = handles.project_runner, out = handles.out,
                                       roundtrip = handles.roundtrip, id = request.id, key, refresh, ttl,
                                       root = std::filesystem::path(handles.engine->workspace_root()),
                                       held]() mutable {
        // A detection without a value is answered as a result with an empty target list, not as an
        // error.
        const json failure{{"targets", json::array()}};
        auto answer = roundtrip->fetch_cached(key, refresh, ttl, kProjectDiscoverWeight,
                                              [&] { return runner->discover(root); }, failure);
        emit_jsonl_line(*out, response_result(id, answer.value ? json(*answer.value) : failure));
        // The permit goes back only after the answer is written, so the lane stays taken for the
        // whole of the work.
        held.reset();
    }));
}

} // namespace

namespace {

// The parameters, an empty object when they are not one.
json project_params_of(const WorkerRequest& request) {
    // Gives callers an object in any case, so they can read members and hand the parameters to the
    // runner without checking the type first.
    return request.params.is_object() ? request.params : json::object();
}

} // namespace

void project_start(const WorkerRequest& request, WorkerHandles& handles) {
    const json params = project_params_of(request);
    answer(request, handles,
           handles.project_runner->start_with_options(std::filesystem::path(handles.engine->workspace_root()),
                                                      string_member_or(params, "id", ""),
                                                      optional_text(params, "revision"), params),
           error_codes::kProjectStartFailed);
}

void project_stop(const WorkerRequest& request, WorkerHandles& handles) {
    answer(request, handles, handles.project_runner->stop(), {});
}

void project_status(const WorkerRequest& request, WorkerHandles& handles) {
    answer(request, handles, handles.project_runner->status(), {});
}

void project_healing(const WorkerRequest& request, WorkerHandles& handles) {
    const json params = project_params_of(request);
    // Only a JSON boolean switches healing. Anything else, a missing member included, changes
    // nothing and is answered with the current status.
    const json* enabled = pj::member(params, "enabled");
    core::IProjectRunner& runner = *handles.project_runner;
    answer(request, handles,
           enabled != nullptr && enabled->is_boolean() ? runner.set_healing(enabled->get<bool>()) : runner.status(), {});
}

void project_configure(const WorkerRequest& request, WorkerHandles& handles) {
    const json params = project_params_of(request);
    // A missing directory means ".", the workspace root's own relative path, while a missing
    // command is passed on as empty text and left to the runner to judge.
    auto outcome = handles.project_runner->configure(std::filesystem::path(handles.engine->workspace_root()),
                                                     string_member_or(params, "command", ""),
                                                     string_member_or(params, "cwd", "."),
                                                     optional_text(params, "preview"));
    // The next discovery lists the saved command.
    if (outcome) handles.roundtrip->invalidate_prefix(kProjectDiscoverKeyPrefix);
    // Sent after the cache is invalidated, so a client that discovers as soon as it reads this
    // answer does not get the list from before the change. A failed configure keeps the cached
    // list.
    answer(request, handles, outcome, error_codes::kProjectConfigFailed);
}

void project_clear_output(const WorkerRequest& request, WorkerHandles& handles) {
    answer(request, handles, handles.project_runner->clear_output(), {});
}

// Returns whether the request belonged to this family; on false nothing has been run or answered,
// so the caller can try elsewhere.
bool dispatch_project_run_rpc(const WorkerRequest& request, WorkerHandles& handles) {
    // Only the rows of this family: the table knows other names too.
    constexpr std::array<WorkerLoopHandler, 6> kProjectRunHandlers = {
        project_start, project_stop, project_status, project_healing, project_configure, project_clear_output};
    const WorkerMethod* row = find_worker_method(request.method);
    if (row == nullptr || is_pattern_row(*row)) return false;
    // Membership goes by the row's handler, not by the method's name. `project_discover` is not in
    // the array, so it gives false here: it needs a lane permit, which this path does not have.
    if (std::ranges::none_of(kProjectRunHandlers,
                             [&](WorkerLoopHandler handler) { return row->handler == WorkerMethodHandler(handler); })) {
        return false;
    }
    // An empty admission is enough, since the handlers in the array take only the request and the
    // handles. A handler added there must not need a permit.
    row->handler(request, handles, MethodAdmission{});
    return true;
}

// The row must have been admitted with a lane, because `shared_lane` dereferences the permit.
void project_discover(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    spawn_project_discover(request, handles, admitted.shared_lane());
}

void install_project_state_push_listener(core::IProjectRunner& runner,
                                         const WorkerStdoutHandle& out,
                                         const EventSeqCounter& events, std::string_view workspace,
                                         std::string_view session) {
    // The listener stays with the runner after this call, so it owns its copies: the two views
    // become strings, and the output and counter handles are captured by value.
    runner.set_state_listener([out, events, workspace = std::string(workspace),
                               session = std::string(session)](json snapshot) {
        emit_seq_event(*out, *events,
                       event_frame("project.state", workspace, session, std::move(snapshot)));
    });
}

RepairPrompt resolve_repair_project_prompt(const json& params, std::string typed_text,
                                           core::IProjectRunner& runner) {
    // Without a launch id the prompt is an ordinary one, and this is what is returned when
    // "repairProject" is missing or not an object.
    RepairPrompt prompt{std::move(typed_text), std::nullopt};
    const json* repair = pj::member(params, "repairProject");
    if (repair == nullptr || !repair->is_object()) return prompt;
    const std::string* launch = pj::string_of(pj::member(*repair, "launch"));
    // Set even when no launch is named: the empty text still marks a repair, unlike no value at
    // all. It has to come before the prompt is built, which reads it.
    prompt.launch_id = launch != nullptr ? *launch : std::string();
    // Text the user typed is kept as it is. Only a blank instruction, spaces alone included, is
    // replaced by one built from the runner's current status, and only then is the status asked
    // for.
    if (plumbing::utf8::is_blank(prompt.instruction)) {
        prompt.instruction = plumbing::build_repair_prompt(runner.status(), *prompt.launch_id);
    }
    return prompt;
}

} // namespace dz::ui::worker
