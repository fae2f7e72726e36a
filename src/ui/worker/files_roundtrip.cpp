/*
 * Turns an admitted request into a response line written from a pool task. The handlers at the end
 * pick either spawn_page_answer, which writes a file page into its line as text, or
 * spawn_files_answer, which gets a JSON value from an answer function, applies the method's effect
 * and then writes. The polled reads go through answer_cached, which fetches by key, tallies the
 * fetch and shortens the answer when the client's tag matches. Page tasks share one process-wide
 * slot of spare buffers under a mutex. Both spawners turn an exception from the work into an empty
 * entries answer.
 */
#include "ui/worker/files_roundtrip.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "ui/checked_reads/file_reads.hpp"
#include "ui/checked_reads/read_params.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/git_rpc/git_remote.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/worker/files_lane.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_methods.hpp"

namespace dz::ui::worker {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
using core::roundtrip_adapter::FetchSource;
using nlohmann::json;

// What answer_cached needs to know about one cached read. `failure` goes to the cache together
// with the computation and carries the main member of the method's normal answer, so clients can
// read it the same way.
struct CachedRow {
    std::string key;
    std::uint64_t ttl_ms = 0;
    std::uint64_t weight = 0;
    json failure;
};

using checked_reads::FilePageAnswer;
using checked_reads::read_refresh;
using checked_reads::read_validator;

// What the worker's reads of workspace files stand on.
checked_reads::FileReadServices file_read_services(const WorkerHandles& handles) {
    // Borrows the lanes and the roundtrip adapter as plain pointers, so the handles must outlive
    // the use of these services.
    return {fs::path(handles.engine->workspace_root()), handles.workspace_root_text, handles.lanes.get(),
            handles.roundtrip.get()};
}

// A page reader of the file methods: "files.read" or "files.readBinary".
using PageReader = FilePageAnswer (*)(const checked_reads::FilePageRequest& request,
                                      const checked_reads::FileReadServices& services);

FilePageAnswer files_read_page(const checked_reads::FilePageRequest& request,
                               const checked_reads::FileReadServices& services) {
    return checked_reads::read_text_file_page(request, services, checked_reads::kFilesReadRules);
}

FilePageAnswer read_page(PageReader reader, const json& params, const WorkerHandles& handles,
                         std::string* reuse = nullptr) {
    return reader({params, reuse}, file_read_services(handles));
}

// The large buffers of one page answer: the page's bytes as read and the answer's line. A
// client pages through a file one request after another, each page the size of the last, so
// the buffers of a page whose file goes on are kept for the next page (of any read) instead of
// being freed and mapped afresh; one set at most, dropped after a read's last page.
struct PageBuffers {
    std::string bytes;
    std::string line;
};

// `kept` is empty while no spare set exists or while a page task has taken it; touch it only under
// `lock`.
struct KeptPageBuffers {
    std::mutex lock;
    std::optional<PageBuffers> kept;
};

KeptPageBuffers& kept_page_buffers() {
    static KeptPageBuffers slot;
    return slot;
}

// Moves the spare set out, so two concurrent pages cannot write into the same buffers; the one
// that finds the slot empty starts with empty strings.
PageBuffers take_page_buffers() {
    auto& slot = kept_page_buffers();
    std::lock_guard lock(slot.lock);
    if (!slot.kept) return {};
    PageBuffers buffers = std::move(*slot.kept);
    // A moved-from optional still holds a value, so without the reset the next taker would find a
    // set here instead of an empty slot.
    slot.kept.reset();
    return buffers;
}

// A set handed in replaces the one already there, which keeps the slot at one set when several
// pages finish together.
void keep_page_buffers(PageBuffers buffers) {
    auto& slot = kept_page_buffers();
    std::lock_guard lock(slot.lock);
    slot.kept = std::move(buffers);
}

// For a file of three pages read in turn, page one starts with empty buffers and leaves them in
// the slot, page two takes them and puts them back, and page three takes them and lets them go. If
// the read throws, the buffers taken are freed and nothing is put back.
void answer_page(PageReader reader, const json& params, const WorkerHandles& handles, std::string_view id) {
    PageBuffers buffers = take_page_buffers();
    FilePageAnswer page = read_page(reader, params, handles, &buffers.bytes);
    // A page of a file goes into its line as text, never through a value tree.
    emit_rendered_response(
        *handles.out, id, [&](std::string& line) { page.append_compact(line); }, buffers.line);
    if (!page.more()) return;
    // Releasing consumes the page, so it has to follow the rendering.
    buffers.bytes = std::move(page).release_buffer();
    keep_page_buffers(std::move(buffers));
}

using NotModifiedShape = void (*)(json& answer, const json& value);
using CacheTally = void (*)(FetchSource source, core::roundtrip_adapter::RoundtripReductionAdapter& adapter);

void no_further_members(json&, const json&) {}
void no_tally(FetchSource, core::roundtrip_adapter::RoundtripReductionAdapter&) {}

// Falls back also when the cached value is no object or lacks the member, as the failure answer of
// the changes list lacks `branch`.
json copied_or(const json& value, std::string_view key, json fallback) {
    const json* found = value.is_object() ? pj::member(value, key) : nullptr;
    return found != nullptr ? *found : std::move(fallback);
}

// A cached read: computed once per key while fresh, "notModified" for a client that holds
// the current tag.
template <typename Compute>
json answer_cached(const CachedRow& row, const json& params, const WorkerHandles& handles, Compute&& compute,
                   NotModifiedShape shape, CacheTally tally) {
    const std::optional<std::string> validator = params.is_object() ? read_validator(params) : std::nullopt;
    const bool refresh = params.is_object() && read_refresh(params);
    auto& roundtrip = *handles.roundtrip;
    // The fetch comes before the tag is compared, so the tag is held against the value the cache
    // has now, freshly computed if need be; a client's tag does not spare the computation of a
    // stale entry.
    const auto fetched = roundtrip.fetch_cached(row.key, refresh, row.ttl_ms, row.weight, compute, row.failure);
    tally(fetched.source, roundtrip);
    const std::optional<std::string_view> given =
        validator ? std::optional<std::string_view>(*validator) : std::nullopt;
    if (plumbing::etag_matches(given, fetched.tag)) {
        roundtrip.count_not_modified();
        json answer = json{{"notModified", true}, {"etag", fetched.tag}};
        shape(answer, *fetched.value);
        return answer;
    }
    return *fetched.value;
}

json no_entries() { return json{{"entries", json::array()}}; }

// The empty `entries` means that there is no new list to send, not that the workspace has no
// changes; the repository state beside it is copied from the cached value.
void changes_list_not_modified(json& answer, const json& value) {
    answer["entries"] = json::array();
    answer["isGitRepo"] = copied_or(value, "isGitRepo", false);
    answer["branch"] = copied_or(value, "branch", "unversioned");
    answer["hasRemote"] = copied_or(value, "hasRemote", false);
    answer["ahead"] = copied_or(value, "ahead", 0);
    answer["behind"] = copied_or(value, "behind", 0);
    answer["limited"] = copied_or(value, "limited", false);
}

// Adds 4 for a computed answer and 5 for one served otherwise, and counts not-modified answers
// too, because answer_cached tallies before it compares tags.
void changes_list_tally(FetchSource source, core::roundtrip_adapter::RoundtripReductionAdapter& adapter) {
    adapter.add_weighted_tally(source == FetchSource::Computed ? 4 : 5);
}

void workspace_branch_not_modified(json& answer, const json& value) {
    answer["branch"] = copied_or(value, "branch", "unversioned");
}

// Counts nothing unless the branch was computed, unlike the tallies of the changes and branch
// lists.
void workspace_branch_tally(FetchSource source, core::roundtrip_adapter::RoundtripReductionAdapter& adapter) {
    if (source != FetchSource::Computed) return;
    adapter.count_fresh_branch();
    adapter.add_weighted_tally(1);
}

void github_status_not_modified(json& answer, const json&) { answer["ok"] = true; }

void branch_list_tally(FetchSource source, core::roundtrip_adapter::RoundtripReductionAdapter& adapter) {
    adapter.add_weighted_tally(source == FetchSource::Computed ? 2 : 3);
}

// The task owns copies of the parameters and the id, since the request may be gone when it runs.
// From the admission it takes the lane permit and applies no effect.
void spawn_page_answer(const WorkerRequest& request, WorkerHandles& handles,
                       MethodAdmission admitted, PageReader reader) {
    auto shared = share_for_task(handles);
    handles.tasks.add(spawn_pool_task(
        [shared, held = admitted.shared_lane(), reader, params = request.params, id = request.id]() mutable {
            try {
                answer_page(reader, params, *shared, id);
            } catch (...) {
                // Without this answer the client would wait on an id that gets no line.
                emit_jsonl_line(*shared->out, response_result(id, no_entries()));
            }
            // The lane slot is held until the answer is out.
            held.reset();
        }));
}

// The method name and the compact parameters are part of the key: with the same parameters,
// git.log and git.show still have separate entries.
json git_history_answer(git_rpc::GitMethod work, CacheTally tally, std::string_view method, const json& params,
                        const WorkerHandles& handles) {
    const CachedRow row{
        std::string(method) + ":" + handles.workspace_root_text + ":" + plumbing::json::to_compact(params),
        handles.roundtrip->policy().git_history_ttl_ms, kGitHistoryWeight, no_entries()};
    auto engine = handles.engine;
    // The computation holds this call's locals by reference, so it may run only while fetch_cached
    // has not returned.
    return answer_cached(
        row, params, handles, [&] { return run_user_git_method(work, params, *engine); },
        no_further_members, tally);
}

} // namespace

json files_list_roundtrip(std::string_view, const json& params, const WorkerHandles& handles) {
    return files_list_on_lane(params, handles);
}

json files_search_roundtrip(std::string_view, const json& params, const WorkerHandles& handles) {
    return files_search_on_lane(params, handles);
}

json files_read_roundtrip(std::string_view, const json& params, const WorkerHandles& handles) {
    return read_page(files_read_page, params, handles).to_json();
}

json files_read_binary_roundtrip(std::string_view, const json& params, const WorkerHandles& handles) {
    return read_page(checked_reads::read_binary_file_page, params, handles).to_json();
}

json changes_list_roundtrip(std::string_view, const json& params, const WorkerHandles& handles) {
    // Parameters stay out of the key, so a poll that brings a tag finds the same entry as one
    // without.
    const CachedRow row{"changes.list:" + handles.workspace_root_text,
                        handles.roundtrip->policy().workspace_state_ttl_ms, kChangesListWeight, no_entries()};
    auto engine = handles.engine;
    return answer_cached(
        row, params, handles, [&] { return changes_list_method(params, *engine); },
        changes_list_not_modified, changes_list_tally);
}

json workspace_branch_roundtrip(std::string_view, const json& params, const WorkerHandles& handles) {
    // The failure names `branch` rather than `entries`, with the same word that
    // workspace_branch_not_modified falls back to.
    const CachedRow row{"workspace.branch:" + handles.workspace_root_text,
                        handles.roundtrip->policy().workspace_state_ttl_ms, kBranchWeight,
                        json{{"branch", "unversioned"}}};
    auto engine = handles.engine;
    return answer_cached(
        row, params, handles, [&] { return workspace_branch_method(params, *engine); },
        workspace_branch_not_modified, workspace_branch_tally);
}

json github_status_roundtrip(std::string_view, const json& params, const WorkerHandles& handles) {
    // The key has to begin with the shared prefix, or a changed remote would leave this entry in
    // place until its time runs out.
    const CachedRow row{std::string(kGithubStatusKeyPrefix) + handles.workspace_root_text,
                        handles.roundtrip->policy().remote_status_ttl_ms, kGithubStatusWeight,
                        json{{"ok", false}, {"repos", json::array()}}};
    auto engine = handles.engine;
    return answer_cached(
        row, params, handles,
        [&] { return run_user_git_method(git_rpc::answer_git_github_status, params, *engine); },
        github_status_not_modified, no_tally);
}

json run_git_history_roundtrip(git_rpc::GitMethod work, std::string_view method, const json& params,
                               const WorkerHandles& handles) {
    return git_history_answer(work, no_tally, method, params, handles);
}

json branch_list_roundtrip(std::string_view method, const json& params, const WorkerHandles& handles) {
    return git_history_answer(git_rpc::answer_git_branch_list, branch_list_tally, method, params, handles);
}

json run_uncached_roundtrip(FilesMethod work, std::string_view, const json& params,
                            const WorkerHandles& handles) {
    json answer;
    try {
        // Catching here gives direct callers an answer as well, not just the spawned task.
        answer = work(params, *handles.engine);
    } catch (...) {
        answer = no_entries();
    }
    return answer;
}

// Runs in a fixed order: the answer, the effect, the line, the permit. `answer` is a plain
// function pointer, so the task can copy it.
void spawn_files_answer(const WorkerRequest& request, WorkerHandles& handles,
                        MethodAdmission admitted, FilesLaneAnswer answer) {
    auto shared = share_for_task(handles);
    handles.tasks.add(spawn_pool_task([shared, held = admitted.shared_lane(), effect = admitted.effect, answer,
                                               method = request.method, params = request.params,
                                               id = request.id]() mutable {
        json value;
        try {
            value = answer(method, params, *shared);
        } catch (...) {
            value = no_entries();
        }
        // Failed or not, before the answer: a client that asks again after it reads afresh.
        apply_method_effect(effect, *shared);
        emit_jsonl_line(*shared->out, response_result(id, std::move(value)));
        // The lane slot is held until the answer is out.
        held.reset();
    }));
}

void answer_files_list(const WorkerRequest& request, WorkerHandles& handles,
                       MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), files_list_roundtrip);
}

// Pages skip spawn_files_answer, so their bytes are not turned into a JSON value first.
void answer_files_read(const WorkerRequest& request, WorkerHandles& handles,
                       MethodAdmission admitted) {
    spawn_page_answer(request, handles, std::move(admitted), files_read_page);
}

void answer_files_read_binary(const WorkerRequest& request, WorkerHandles& handles,
                              MethodAdmission admitted) {
    spawn_page_answer(request, handles, std::move(admitted), checked_reads::read_binary_file_page);
}

void answer_files_search(const WorkerRequest& request, WorkerHandles& handles,
                         MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), files_search_roundtrip);
}

void answer_changes_list(const WorkerRequest& request, WorkerHandles& handles,
                         MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), changes_list_roundtrip);
}

// The work is bound as a template argument because FilesLaneAnswer, a plain function pointer, has
// no room for a captured one.
void answer_changes_read(const WorkerRequest& request, WorkerHandles& handles,
                         MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), uncached_roundtrip<changes_read_method>);
}

void answer_workspace_branch(const WorkerRequest& request, WorkerHandles& handles,
                             MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), workspace_branch_roundtrip);
}

void answer_github_status(const WorkerRequest& request, WorkerHandles& handles,
                          MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), github_status_roundtrip);
}

// Takes branch_list_roundtrip and not the general history template, which would leave these reads
// out of the tally.
void answer_branch_list(const WorkerRequest& request, WorkerHandles& handles,
                        MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), branch_list_roundtrip);
}

} // namespace dz::ui::worker
