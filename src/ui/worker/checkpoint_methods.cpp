/*
 * Lists, flags, previews and restores the save points of a session, and undoes the last turn.
 * Listing and flagging answer on the calling thread; preview, restore and undo run as pool tasks
 * that hold their lane permit until the answer is written. A preview carries a token computed from
 * the checkpoint and its pending changes, and a restore given that token computes it afresh and
 * stops if the two differ. Restore and undo also hold the turn gate, which they release after
 * answering.
 */
#include "ui/worker/checkpoint_methods.hpp"

#include <algorithm>
#include <exception>

#include "core/error_codes.hpp"
#include "domain/turn_receipt.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_methods.hpp"

namespace dz::ui::worker {

using nlohmann::json;
namespace pj = plumbing::json;

// Adds the count the client reads when the report lacks it: {"rolledBackCount":3} gains
// "restoredCount":3, and a missing or non-integer count gives 0. A "restoredCount" already there
// is kept, and a report that is not an object passes unchanged.
json undo_report_for_client(json report) {
    if (report.is_object() && !report.contains("restoredCount")) {
        const json* rolled_back = pj::member(report, "rolledBackCount");
        report["restoredCount"] =
            rolled_back != nullptr && rolled_back->is_number_integer() ? *rolled_back : json(0);
    }
    return report;
}

// A refused undo is a value here too, with a count of 0 and its reason. Only a JSON `true` forces;
// 1 or "true" counts as no force.
json turn_undo_result(const json& params, core::AgentEngine& engine) {
    const json* force_member = pj::member(params, "force");
    const bool force =
        force_member != nullptr && force_member->is_boolean() && force_member->get<bool>();
    auto undone = engine.undo_last_turn(force);
    if (undone) return undo_report_for_client(std::move(*undone));
    // Only a refusal that names its override would go through with `force`.
    json refused{{"restoredCount", 0},
                 {"error", undone.error().rendered()},
                 {"wouldBlock", undone.error().code == core::error_codes::kWouldBlock}};
    // Left out when the error has no code, so a client never sees an empty one.
    if (!undone.error().code.empty()) refused["code"] = undone.error().code;
    return refused;
}

namespace {

constexpr std::string_view kRewoundOnly =
    "The conversation was rewound; this checkpoint holds no workspace files, so no file was changed.";
// A save point the list knows nothing of the workspace for.
constexpr std::string_view kNoWorkspaceKnown = "No workspace snapshot was recorded for this checkpoint.";

// Describes one save point as a row of the list. `position` counts from the newest, so with 5 save
// points position 0 is "Checkpoint #5" and position 4 is "Checkpoint #1". "moment" alternates
// along the same count, starting with "after". "commit" is a digest of the id alone and says
// nothing of the files.
json checkpoint_entry(const core::SessionSnapshot& snapshot, const CheckpointWorkspaceFacts& workspace,
                      std::size_t position, std::size_t count, const std::set<std::string>& flagged) {
    json entry{{"id", snapshot.id},
               {"label", "Checkpoint #" + std::to_string(count - position) + " (Frame " +
                             std::to_string(snapshot.frame) + ")"},
               {"moment", position % 2 == 0 ? "after" : "before"},
               {"createdAt", static_cast<double>(snapshot.created_at_ms)},
               {"files", workspace.files},
               {"stagedFiles", snapshot.staged_files.size()},
               {"workspace", workspace.workspace},
               {"commit", checked_reads::sha256_bytes_hex(snapshot.id)},
               {"flagged", flagged.contains(snapshot.id)}};
    if (!workspace.workspace) {
        // A row without a workspace always says why, if need be with the general text.
        entry["reason"] = workspace.reason.empty() ? std::string(kNoWorkspaceKnown) : workspace.reason;
    }
    return entry;
}

// `needle` must already be in lower case, as only the entry's text is folded here. A member that
// is missing or not text does not match.
bool contains_ignoring_case(const json& entry, std::string_view key, const std::string& needle) {
    const std::string* text = pj::string_of(pj::member(entry, key));
    return text != nullptr && plumbing::ascii_lower(*text).find(needle) != std::string::npos;
}

// The filter and the search must both let an entry through. A filter text other than the two named
// here drops nothing, and an empty needle matches everything.
bool kept_by_filter(const json& entry, std::string_view filter, const std::string& needle) {
    if (filter == "flagged" && !entry.value("flagged", false)) return false;
    if (filter == "safety" && entry.value("moment", "") != "safety") return false;
    if (needle.empty()) return true;
    return contains_ignoring_case(entry, "label", needle) ||
           contains_ignoring_case(entry, "id", needle) ||
           contains_ignoring_case(entry, "commit", needle);
}

// The description of a job that ended by an exception.
std::string failed_job_text(const std::exception_ptr& failure) {
    // Rethrowing is the way to reach the type behind an exception pointer; a thrown value that is
    // not a standard exception has no text to add.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string("The job failed: ") + error.what();
    } catch (...) {
        return "The job failed.";
    }
}

// ---------------------------------------------------------------- lane tasks

void spawn_preview(const WorkerRequest& request, WorkerHandles& handles, std::shared_ptr<LanePermit> held_permit,
                   std::string checkpoint_id) {
    // The task may outlive the caller's reference to the handles, so it works on a shared copy of
    // what it needs.
    auto shared = share_for_task(handles);
    handles.tasks.add(
        spawn_pool_task([shared, lane = std::move(held_permit), id = request.id,
                         checkpoint_id = std::move(checkpoint_id)] {
            // First, so that it is given back only after the answer is written.
            LanePermit permit = std::move(*lane);
            json result;
            try {
                result = build_checkpoint_preview(shared->engine, checkpoint_id);
            } catch (...) {
                // Has the same members as an ordinary preview, so the client can show it as one
                // without changes.
                result = json{{"token", checkpoint_restore_token("", json::array())},
                              {"changes", json::array()},
                              {"diff", ""},
                              {"total", 0},
                              {"scope", "workspace"}};
            }
            emit_jsonl_line(*shared->out, response_result(id, std::move(result)));
        }));
}

// Applies the row's effect only when the restore went through: a refused or failed one has
// changed nothing.
void restore(const WorkerHandles& handles, MethodEffect effect, const std::string& request_id,
             const std::string& checkpoint_id, const std::string& token) {
    // An unknown id is answered as such before a stale token is.
    const auto snapshots = handles.engine->save_points().list();
    // Stops an unknown id before any preview is computed or anything is rewound.
    if (std::ranges::none_of(snapshots, [&](const core::SessionSnapshot& snapshot) {
            return snapshot.id == checkpoint_id;
        })) {
        emit_jsonl_line(*handles.out,
                        response_error(request_id, error_codes::kNotFound, "Checkpoint not found"));
        return;
    }
    // The token is optional: a client that sends none gets no comparison.
    if (!token.empty()) {
        // Computed from the workspace as it is now. If a file was edited after the client's
        // preview, the list of changes differs, so does the token, and the restore ends here with
        // nothing written.
        const json fresh = build_checkpoint_preview(handles.engine, checkpoint_id);
        if (fresh.value("token", "") != token) {
            emit_jsonl_line(
                *handles.out,
                response_error(
                    request_id, error_codes::kCheckpointChanged,
                    "The workspace changed since this checkpoint was previewed. Preview it "
                    "again before restoring."));
            return;
        }
    }
    // Looked up before the rewind, so the answer describes the save point as it stood when the
    // restore began. An id that has no index counts as holding no workspace.
    const auto index = handles.engine->save_points().index_of(checkpoint_id);
    const bool holds_workspace =
        index && handles.engine->kept_workspace(handles.engine->save_points().workspace_of(*index)).cas_id;
    auto rewound = core::rewind_to_snapshot_id(*handles.engine, checkpoint_id);
    // The rewind has three outcomes: an error, a success without a value, and a success with the
    // list of actions. Each is answered on its own.
    if (!rewound) {
        // A restore that could not even start for want of space says so by its own code: the
        // client can tell the user to free space instead of repairing snapshots.
        const bool no_space = rewound.error().code == core::error_codes::kRestoreNoSpace;
        emit_jsonl_line(*handles.out,
                        response_error(request_id, no_space ? rewound.error().code : std::string(error_codes::kRewindFailed),
                                       no_space ? rewound.error().message : rewound.error().rendered()));
        return;
    }
    // The save point was listed above but the rewind did not find it, so the client gets the same
    // answer as for an unknown id.
    if (!*rewound) {
        emit_jsonl_line(*handles.out,
                        response_error(request_id, error_codes::kNotFound, "Checkpoint not found"));
        return;
    }
    // Done before the answer is written, so a client that reacts to the reply meets the state the
    // restore left.
    apply_method_effect(effect, handles);
    const std::string conversation =
        handles.state->with([](WorkerSharedState& state) { return state.current_conversation; });
    // The files and refs the restore put back, in the texts an undo lists them with.
    json answer{{"conversation", conversation}, {"actions", std::move(**rewound)}};
    // "workspace" appears only when it is false; its absence means the save point had files to
    // restore.
    if (!holds_workspace) {
        answer["workspace"] = false;
        answer["message"] = kRewoundOnly;
    }
    emit_jsonl_line(*handles.out, response_result(request_id, std::move(answer)));
}

// Holds two things for the length of the restore: the lane permit and the turn gate. The task
// writes its answer, then releases the gate, and gives the permit back last, when the local
// variable goes out of scope.
void spawn_restore(const WorkerRequest& request, WorkerHandles& handles,
                   std::shared_ptr<LanePermit> lane, TurnGateHolder gate, MethodEffect effect,
                   std::string checkpoint_id, std::string token) {
    auto shared = share_for_task(handles);
    // The lambda is not mutable, so its captures are constant; going through a shared pointer
    // still lets it release the gate.
    auto held = std::make_shared<TurnGateHolder>(std::move(gate));
    handles.tasks.add(
        spawn_pool_task([shared, lane, held, effect, id = request.id,
                         checkpoint_id = std::move(checkpoint_id), token = std::move(token)] {
            LanePermit permit = std::move(*lane);
            try {
                restore(*shared, effect, id, checkpoint_id, token);
            } catch (...) {
                emit_jsonl_line(
                    *shared->out,
                    response_error(id, error_codes::kRewindFailed, failed_job_text(std::current_exception())));
            }
            // Stands after the catch block, so a restore that threw releases the gate as well.
            held->release();
        }));
}

// Unlike a restore, an undo answers even an exception as a "result" with an error inside, in the
// shape `turn_undo_result` gives a refusal.
void spawn_undo(const WorkerRequest& request, WorkerHandles& handles,
                std::shared_ptr<LanePermit> lane, TurnGateHolder gate, MethodEffect effect) {
    auto shared = share_for_task(handles);
    auto held = std::make_shared<TurnGateHolder>(std::move(gate));
    handles.tasks.add(spawn_pool_task([shared, lane, held, effect, id = request.id,
                                       params = request.params] {
        LanePermit permit = std::move(*lane);
        json value;
        try {
            value = turn_undo_result(params, *shared->engine);
        } catch (...) {
            value =
                json{{"restoredCount", 0}, {"error", failed_job_text(std::current_exception())}};
        }
        // Failed or not: an undo that stopped half-way may still have put files back.
        apply_method_effect(effect, *shared);
        emit_jsonl_line(*shared->out, response_result(id, std::move(value)));
        // Released after the effect and the answer, so both are done before the gate is free
        // again.
        held->release();
    }));
}

} // namespace

// Hashes the id, a line feed and the compact text of the changes, and keeps 16 hex digits after
// "tok-", 20 characters in all. The order and rendering of the changes are part of the token, so
// preview and restore must build them the same way, which both do through
// `build_checkpoint_preview`.
std::string checkpoint_restore_token(std::string_view checkpoint_id, const json& changes) {
    const std::string seed =
        std::string(checkpoint_id) + "\n" + plumbing::json::to_compact(changes);
    return "tok-" + checked_reads::sha256_bytes_hex(seed).substr(0, 16);
}

json build_checkpoint_preview(const std::shared_ptr<core::AgentEngine>& engine,
                              std::string_view checkpoint_id) {
    const auto preview = core::preview_checkpoint(*engine, checkpoint_id);
    json changes = domain::file_changes_to_value(preview.diff.changes);
    const std::size_t total = preview.diff.changes.size();
    // Must come before the changes are moved into the result below, or it would hash an emptied
    // value.
    std::string token = checkpoint_restore_token(preview.checkpoint_id, changes);
    json result{{"token", std::move(token)},
                {"changes", std::move(changes)},
                {"diff", preview.diff.unified_diff},
                {"total", total},
                {"scope", "workspace"}};
    // Set when the save point has no workspace to compare with; the result then carries the reason
    // beside its list of changes.
    if (preview.missing_workspace) {
        result["workspace"] = false;
        result["reason"] = *preview.missing_workspace;
    }
    return result;
}

// Gives one fact per recorded workspace in the order the engine lists them.
// `build_checkpoint_list` pairs them with the snapshots by index, so no entry may be skipped here.
std::vector<CheckpointWorkspaceFacts> checkpoint_workspace_facts(const core::AgentEngine& engine) {
    std::vector<CheckpointWorkspaceFacts> facts;
    for (auto& recorded : engine.save_points().workspaces()) {
        CheckpointWorkspaceFacts fact;
        std::optional<std::size_t> files;
        if (recorded.cas_id) files = engine.workspace_snapshot_file_count(*recorded.cas_id);
        // A snapshot the store no longer lists is asked after, so that it says why it holds no files.
        const auto workspace =
            files || !recorded.cas_id ? std::move(recorded) : engine.kept_workspace(std::move(recorded));
        if (workspace.cas_id) {
            fact.workspace = true;
            // The count is unknown when the engine still keeps the workspace but the first lookup
            // found no number; the row then shows 0 files.
            fact.files = files.value_or(0);
        } else {
            fact.reason = workspace.missing_reason.value_or(std::string());
        }
        facts.push_back(std::move(fact));
    }
    return facts;
}

// Builds every row, filters, then cuts one page out of what is left. "offset" and "total"
// therefore count the kept rows, not all save points.
json build_checkpoint_list(const std::vector<core::SessionSnapshot>& snapshots,
                           const std::set<std::string>& flagged, const json& params,
                           const std::vector<CheckpointWorkspaceFacts>& workspaces) {
    const std::string* filter = pj::string_of(pj::member(params, "filter"));
    const std::string* query = pj::string_of(pj::member(params, "query"));
    const std::string needle = query != nullptr ? plumbing::ascii_lower(*query) : std::string();
    const std::string* selected = pj::string_of(pj::member(params, "selected"));

    std::vector<json> kept;
    const std::size_t count = snapshots.size();
    for (std::size_t position = 0; position < count; ++position) {
        // Walks the snapshots from the back: with 3 of them, position 0 reads index 2 and position
        // 2 reads index 0.
        const std::size_t index = count - 1 - position;
        // A snapshot beyond the end of the facts gets default ones instead of an invalid read.
        const CheckpointWorkspaceFacts workspace =
            index < workspaces.size() ? workspaces[index] : CheckpointWorkspaceFacts{};
        // Made before filtering, so a row keeps its number and moment whatever the filter hides.
        json entry = checkpoint_entry(snapshots[index], workspace, position, count, flagged);
        if (kept_by_filter(entry, filter != nullptr ? *filter : std::string_view(), needle)) {
            kept.push_back(std::move(entry));
        }
    }

    // Limited to the number of kept rows before it is narrowed: an offset of 50 with 12 rows
    // becomes 12, which gives an empty page and no "more".
    std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(
        pj::non_negative_integer(pj::member(params, "offset")).value_or(0), kept.size()));
    // A selected row overrides the offset and opens the page that holds it: with pages of 10, row
    // 27 gives 27 - 7 = 20. If the filter hid that row, the offset stays.
    if (selected != nullptr) {
        auto at = std::ranges::find_if(
            kept, [&](const json& entry) { return entry.value("id", "") == *selected; });
        if (at != kept.end()) {
            const auto index = static_cast<std::size_t>(at - kept.begin());
            offset = index - index % kCheckpointPageSize;
        }
    }
    const std::size_t end = std::min(kept.size(), offset + kCheckpointPageSize);
    json page = json::array();
    // Moving the rows out leaves the vector's length unchanged, so `kept.size()` below is still
    // the full total.
    for (std::size_t i = offset; i < end; ++i) page.push_back(std::move(kept[i]));
    return json{{"checkpoints", std::move(page)},
                {"offset", offset},
                {"total", kept.size()},
                {"more", end < kept.size()}};
}

void checkpoint_list(const WorkerRequest& request, WorkerHandles& handles) {
    // The list first: the facts of a save point appended in between are then left over.
    const auto snapshots = handles.engine->save_points().list();
    const auto workspaces = checkpoint_workspace_facts(*handles.engine);
    // Copies the set out under the state's lock, so the list is built without holding it.
    const auto flagged = handles.state->with([](WorkerSharedState& state) { return state.flagged_checkpoints; });
    reply_result(handles, request.id, build_checkpoint_list(snapshots, flagged, request.params, workspaces));
}

void checkpoint_flag(const WorkerRequest& request, WorkerHandles& handles) {
    const std::string* id = pj::string_of(pj::member(request.params, "id"));
    const json* wanted = pj::member(request.params, "flagged");
    // Flagging is the default: a missing or non-boolean "flagged" sets the flag, and only `false`
    // clears it.
    const bool flagged = wanted == nullptr || !wanted->is_boolean() || wanted->get<bool>();
    if (id != nullptr) {
        // Setting a flag twice or clearing one that is not set changes nothing, so a client may
        // repeat the request.
        handles.state->with([&](WorkerSharedState& state) {
            if (flagged)
                state.flagged_checkpoints.insert(*id);
            else
                state.flagged_checkpoints.erase(*id);
        });
    }
    reply_result(handles, request.id, json{{"flagged", flagged}});
}

void checkpoint_preview(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    const std::string* id = pj::string_of(pj::member(request.params, "id"));
    spawn_preview(request, handles, admitted.shared_lane(), id != nullptr ? *id : std::string("cp-0"));
}

// The admission must carry a turn gate, as it is dereferenced here. A missing id or token becomes
// empty text; an empty token means no comparison with a preview.
void checkpoint_restore(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    const std::string* id = pj::string_of(pj::member(request.params, "id"));
    const std::string* token = pj::string_of(pj::member(request.params, "token"));
    spawn_restore(request, handles, admitted.shared_lane(), std::move(*admitted.turn_gate), admitted.effect,
                  id != nullptr ? *id : std::string(), token != nullptr ? *token : std::string());
}

// Needs a turn gate in the admission, like a restore. The "force" parameter is read later, inside
// the task, from its copy of the parameters.
void turn_undo(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    spawn_undo(request, handles, admitted.shared_lane(), std::move(*admitted.turn_gate), admitted.effect);
}

} // namespace dz::ui::worker
