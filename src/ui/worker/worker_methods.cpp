#include "ui/worker/worker_methods.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "ui/git_rpc/git_ops.hpp"
#include "ui/git_rpc/git_remote.hpp"
#include "ui/worker/files_roundtrip.hpp"
#include "ui/worker/account_methods.hpp"
#include "ui/worker/approval_gate.hpp"
#include "ui/worker/automation_methods.hpp"
#include "ui/worker/checkpoint_methods.hpp"
#include "ui/worker/control_methods.hpp"
#include "ui/worker/conversation_methods.hpp"
#include "ui/worker/engine_query_methods.hpp"
#include "ui/worker/memory_methods.hpp"
#include "ui/worker/model_tasks.hpp"
#include "ui/worker/posture_methods.hpp"
#include "ui/worker/project_methods.hpp"
#include "ui/worker/side_task_methods.hpp"
#include "ui/worker/swarm_formation_methods.hpp"
#include "ui/worker/task_methods.hpp"
#include "ui/worker/worker_query_methods.hpp"

namespace dz::ui::worker {

namespace {

namespace gr = git_rpc;
using L = CapabilityLane;
using G = TurnGateUse;
using E = MethodEffect;
constexpr std::optional<CapabilityLane> kOnLoop = std::nullopt;
constexpr bool kEndsWorker = true;

constexpr std::string_view kSwitchRefusal = "Cannot switch conversations while a turn is active.";
constexpr std::string_view kDeleteRefusal = "Cannot delete conversations while a turn is active.";
constexpr std::string_view kRestoreRefusal = "Cannot restore checkpoint while a turn is active.";
constexpr std::string_view kUndoRefusal = "Cannot undo while a turn is active.";

// name, handler, lane (kOnLoop: answered on the loop), turn gate, what its end changes, the
// gate's refusal, and whether the loop ends.
constexpr auto kMethods = std::to_array<WorkerMethod>({
    // The worker itself
    {"hello", answer_hello, kOnLoop, G::None},
    {"ping", answer_status, kOnLoop, G::None},
    {"health", answer_status, kOnLoop, G::None},
    {"exit", stop_and_answer, kOnLoop, G::None, E::None, {}, kEndsWorker},
    {"shutdown", stop_and_answer, kOnLoop, G::None, E::None, {}, kEndsWorker},
    {"context.compact", compact_context, kOnLoop, G::None},
    // Submitting work and steering its runs
    {"task.submit", task_submit, L::TurnExecution, G::Holds, E::Workspace},
    {"task.cancel", task_cancel, kOnLoop, G::None},
    {"task.cancelAll", task_cancel_all, kOnLoop, G::None},
    {"task.edit", task_edit, kOnLoop, G::None},
    {"task.remove", task_remove, kOnLoop, G::None},
    {"task.lookup", task_lookup, kOnLoop, G::None},
    {"task.defer", task_defer, kOnLoop, G::None},
    {"task.resume", task_resume, kOnLoop, G::None},
    {"task.deferStatus", task_defer_status, kOnLoop, G::None},
    // Approvals, the older-shape turns, flights, swarms and side questions
    {"approval.resolve", handle_approval_resolve, kOnLoop, G::None},
    {"tick", spawn_legacy_turn, L::TurnExecution, G::Holds, E::Workspace},
    {"chat", spawn_legacy_turn, L::TurnExecution, G::Holds, E::Workspace},
    {"slash", spawn_legacy_turn, L::TurnExecution, G::Holds, E::Workspace},
    {"swarm", spawn_swarm_task, L::TurnExecution, G::Holds, E::Workspace},
    {"flight", spawn_flight_task, L::TurnExecution, G::Holds},
    {"side.query", spawn_side_query, L::ExternalNetwork, G::None},
    // Conversations
    {"conversation.create", conversation_create, kOnLoop, G::RefusedDuringTurn, E::None, kSwitchRefusal},
    {"conversation.select", conversation_select, kOnLoop, G::RefusedDuringTurn, E::None, kSwitchRefusal},
    {"conversation.delete", conversation_delete, kOnLoop, G::RefusedDuringTurn, E::None, kDeleteRefusal},
    {"conversation.list", answer_conversation_list, kOnLoop, G::None},
    // State queries
    {"snapshot", answer_snapshot, kOnLoop, G::None},
    {"history.list", answer_history_list, kOnLoop, G::None},
    {"history.read", answer_history_read, kOnLoop, G::None},
    {"activity.list", answer_activity_list, kOnLoop, G::None},
    {"artifact.read", answer_artifact_read, kOnLoop, G::None},
    {"providers.list", answer_providers_list, kOnLoop, G::None},
    // Models
    {"models.list", models_list, L::ExternalNetwork, G::None},
    {"models.select", models_select, L::ExternalNetwork, G::None},
    {"models.discover", models_discover, L::ExternalNetwork, G::None},
    {"models.refresh", models_refresh, L::ExternalNetwork, G::None},
    // Checkpoints and undo
    {"checkpoint.list", checkpoint_list, kOnLoop, G::None},
    {"checkpoint.flag", checkpoint_flag, kOnLoop, G::None},
    {"checkpoint.preview", checkpoint_preview, L::WorkspaceIo, G::None},
    {"checkpoint.restore", checkpoint_restore, L::WorkspaceIo, G::HoldsWhenFree, E::Workspace, kRestoreRefusal},
    {"turn.undo", turn_undo, L::WorkspaceIo, G::HoldsWhenFree, E::Workspace, kUndoRefusal},
    // Posture, receipts, request preview
    {"posture.get", posture_get, kOnLoop, G::None},
    {"posture.set", posture_set, kOnLoop, G::None},
    {"posture.step", posture_step, kOnLoop, G::None},
    {"receipts.list", receipts_list, kOnLoop, G::None},
    {"request.preview", request_preview, kOnLoop, G::None},
    // Files, changes and git
    {"files.list", answer_files_list, L::WorkspaceIo, G::None},
    {"files.read", answer_files_read, L::WorkspaceIo, G::None},
    {"files.readBinary", answer_files_read_binary, L::WorkspaceIo, G::None},
    {"files.search", answer_files_search, L::WorkspaceIo, G::None},
    {"changes.list", answer_changes_list, L::WorkspaceIo, G::None},
    {"changes.read", answer_changes_read, L::WorkspaceIo, G::None},
    {"workspace.branch", answer_workspace_branch, L::WorkspaceIo, G::None},
    {"git.log", answer_git_history<gr::answer_git_log>, L::WorkspaceIo, G::None},
    {"git.show", answer_git_history<gr::answer_git_show>, L::WorkspaceIo, G::None},
    {"git.init", answer_git_method<gr::answer_git_init>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.acceptSetup", answer_git_method<gr::answer_git_accept_setup>, L::WorkspaceIo, G::None},
    {"git.putBackSetup", answer_git_method<gr::answer_git_put_back_setup>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.stage", answer_git_method<gr::answer_git_stage>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.stash", answer_git_method<gr::answer_git_stash>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.stashPop", answer_git_method<gr::answer_git_stash_pop>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.commit", answer_git_method<gr::answer_git_commit>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.unstage", answer_git_method<gr::answer_git_unstage>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.discard", answer_git_method<gr::answer_git_discard>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.checkout", answer_git_method<gr::answer_git_checkout>, L::WorkspaceIo, G::None, E::Workspace},
    {"git.branchList", answer_branch_list, L::WorkspaceIo, G::None},
    {"git.addRemote", answer_git_method<gr::answer_git_add_remote>, L::WorkspaceIo, G::None, E::Remote},
    {"git.generateCommitMessage", answer_git_method<gr::answer_git_generate_commit_message>, L::WorkspaceIo,
     G::None},
    {"git.push", answer_git_method<gr::answer_git_push>, L::ExternalNetwork, G::None, E::Remote},
    {"git.pull", answer_git_method<gr::answer_git_pull>, L::ExternalNetwork, G::None, E::Workspace},
    {"git.sync", answer_git_method<gr::answer_git_sync>, L::ExternalNetwork, G::None, E::Workspace},
    {"git.fetch", answer_git_method<gr::answer_git_fetch>, L::ExternalNetwork, G::None, E::Remote},
    {"git.connectRepo", answer_git_method<gr::answer_git_connect_repo>, L::ExternalNetwork, G::None, E::Remote},
    {"git.githubStatus", answer_github_status, L::ExternalNetwork, G::None},
    {"git.githubSignIn", answer_git_method<gr::answer_git_github_sign_in>, L::ExternalNetwork, G::None, E::Remote},
    {"git.publishGitHub", answer_git_method<gr::answer_git_publish_github>, L::ExternalNetwork, G::None, E::Remote},
    // The code check, the project run and its discovery
    {"dazazod.check", check_with_dazazod, L::WorkspaceIo, G::None},
    {"project.start", project_start, kOnLoop, G::None},
    {"project.stop", project_stop, kOnLoop, G::None},
    {"project.status", project_status, kOnLoop, G::None},
    {"project.healing", project_healing, kOnLoop, G::None},
    {"project.configure", project_configure, kOnLoop, G::None},
    {"project.clearOutput", project_clear_output, kOnLoop, G::None},
    {"project.discover", project_discover, L::WorkspaceIo, G::None},
    // Profiles, the CI gate, memory, inspections
    {"profile.get", profile_get, kOnLoop, G::None},
    {"profile.set", profile_set, kOnLoop, G::None},
    {"profile.list", profile_list, kOnLoop, G::None},
    {"ci_gate.run", run_ci_gate, L::WorkspaceIo, G::None},
    {"memory.list", memory_list, kOnLoop, G::None},
    {"memory.read", memory_read, kOnLoop, G::None},
    {"memory.write", memory_write, kOnLoop, G::None},
    {"memory.remove", memory_remove, kOnLoop, G::None},
    {"state.inspect", state_inspect, kOnLoop, G::None},
    {"context.inspect", context_inspect, kOnLoop, G::None},
    {"context.history", context_history, kOnLoop, G::None},
    {"prompt.inspect", prompt_inspect, kOnLoop, G::None},
    // Accounts and provider credentials (the three patterns)
    {"accounts", answer_account_snapshot, kOnLoop, G::None},
    {"status", answer_account_snapshot, kOnLoop, G::None},
    {"cancel", cancel_sign_in_and_answer, kOnLoop, G::None},
    {"signIn", spawn_sign_in, L::ExternalNetwork, G::None},
    {"switch", switch_account, kOnLoop, G::None},
    {"rename", rename_account, kOnLoop, G::None},
    {"remove", remove_account, kOnLoop, G::None},
    {"signOut", sign_out_accounts, kOnLoop, G::None},
    {"clearLimit", clear_account_limit, kOnLoop, G::None},
    {"setAuto", set_account_auto_switch, kOnLoop, G::None},
    {"*.status", provider_key_status, kOnLoop, G::None},
    {"*.saveKey", save_provider_key, kOnLoop, G::None},
    {"*.clearKey", clear_provider_key, kOnLoop, G::None},
    // Swarm formations, command actions, the task board
    {"agentSwarm.settings", swarm_settings, kOnLoop, G::None},
    {"agentSwarm.classify", swarm_classify, kOnLoop, G::None},
    {"agentSwarm.form", swarm_form, L::TurnExecution, G::Holds, E::Workspace},
    {"agentSwarm.formResume", swarm_form_resume, L::TurnExecution, G::Holds, E::Workspace},
    {"agentSwarm.formStatus", swarm_form_status, kOnLoop, G::None},
    {"agentSwarm.formHistory", swarm_form_history, kOnLoop, G::None},
    {"agentSwarm.formStream", swarm_form_stream, kOnLoop, G::None},
    {"agentSwarm.formReconcile", swarm_form_reconcile, kOnLoop, G::None},
    {"command.actionsList", command_actions_list, kOnLoop, G::None},
    {"command.actionReconcile", command_action_reconcile, kOnLoop, G::None},
    {"project.tasks.list", project_tasks_list, kOnLoop, G::None},
    {"project.tasks.move", project_tasks_move, kOnLoop, G::None},
    // Automation: display, browser, spatial, skills, soul
    {"computer.action", computer_action, L::Automation, G::None},
    {"computer.capture", computer_capture, L::Automation, G::None},
    {"computer.consult", computer_consult, L::Automation, G::None},
    {"computer.health", computer_health, L::Automation, G::None},
    {"computer.interpret", computer_interpret, L::Automation, G::None},
    {"computer.observe", computer_observe, L::Automation, G::None},
    {"computer.orchestrate", computer_orchestrate, L::Automation, G::None},
    {"computer.patterns", computer_patterns, L::Automation, G::None},
    {"browser.action", browser_action, L::Automation, G::None},
    {"browser.navigate", browser_navigate, L::Automation, G::None},
    {"browser.snapshot", browser_snapshot, L::Automation, G::None},
    {"spatial.execute", spatial_execute, L::Automation, G::None},
    {"spatial.ground", spatial_ground, L::Automation, G::None},
    {"spatial.health", spatial_health, L::Automation, G::None},
    {"spatial.query", spatial_query, L::Automation, G::None},
    {"skills.dag", skills_dag, L::Automation, G::None},
    {"skills.forge", skills_forge, L::Automation, G::None},
    {"skills.lint", skills_lint, L::Automation, G::None},
    {"soul.status", soul_status, L::Automation, G::None},
});

// The row decides the kind of its handler: a lane handler exactly when it has a lane; a row
// that holds the gate, or whose end changes something, has a lane to run on (its work ends
// in a task); a row the gate can refuse says why. (That every
// row has a handler is a test's: under the sanitizers, comparing a function's address is not
// a constant expression.)
static_assert(std::ranges::all_of(kMethods, [](const WorkerMethod& row) {
    const bool holds = row.gate == G::Holds || row.gate == G::HoldsWhenFree;
    const bool refusable = row.gate == G::HoldsWhenFree || row.gate == G::RefusedDuringTurn;
    return row.handler.takes_admission() == row.lane.has_value() &&
           (!holds || row.lane.has_value()) && (row.effect == E::None || row.lane.has_value()) &&
           refusable == !row.turn_refusal.empty();
}));

constexpr std::size_t kLongest = std::ranges::max(kMethods, {}, [](const WorkerMethod& row) {
                                     return row.name.size();
                                 }).name.size();

static_assert(std::endian::native == std::endian::little, "the packed words below are little-endian");

// Up to eight bytes of a name as one word, byte i in bits 8i..8i+7, the rest zero.
constexpr std::uint64_t pack(std::string_view bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return word;
}

// A name as two words: its first eight bytes and its last eight (0 when shorter than eight).
// Names of one length that agree on both words agree in full up to 16 bytes; longer ones
// compare their middle as well.
struct PackedName {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::string_view name;
    const WorkerMethod* row = nullptr;
};

// The rows ordered by the length of their names, and where each length's run begins.
struct LengthTable {
    std::array<PackedName, kMethods.size()> names{};
    std::array<std::size_t, kLongest + 2> start{};
};

constexpr LengthTable make_length_table() {
    LengthTable table;
    std::size_t at = 0;
    for (std::size_t length = 0; length <= kLongest; ++length) {
        table.start[length] = at;
        for (const auto& row : kMethods) {
            if (row.name.size() != length) continue;
            table.names[at++] = PackedName{pack(row.name), length >= 8 ? pack(row.name.substr(length - 8)) : 0,
                                           row.name, &row};
        }
    }
    table.start[kLongest + 1] = at;
    return table;
}

constexpr LengthTable kByLength = make_length_table();

static_assert(kByLength.start[kLongest + 1] == kMethods.size(), "every row is in the length table");

// The pattern rows, each a suffix that follows the '*'.
struct SuffixRow {
    std::string_view suffix;
    const WorkerMethod* row = nullptr;
};

constexpr std::size_t count_patterns() {
    return static_cast<std::size_t>(std::ranges::count_if(kMethods, is_pattern_row));
}

constexpr std::array<SuffixRow, count_patterns()> make_suffix_rows() {
    std::array<SuffixRow, count_patterns()> suffixes{};
    std::size_t at = 0;
    for (const auto& row : kMethods) {
        if (is_pattern_row(row)) suffixes[at++] = SuffixRow{row.name.substr(1), &row};
    }
    return suffixes;
}

constexpr auto kSuffixRows = make_suffix_rows();

std::uint64_t load_word(const char* bytes, std::size_t count) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, count);
    return word;
}

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() &&
           std::memcmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

} // namespace

std::span<const WorkerMethod> worker_methods() { return kMethods; }

void apply_method_effect(MethodEffect effect, const WorkerHandles& handles) {
    switch (effect) {
    case MethodEffect::None: return;
    case MethodEffect::Workspace: handles.lanes->advance_epoch(); return;
    case MethodEffect::Remote:
        handles.lanes->advance_epoch();
        handles.roundtrip->invalidate_prefix(kGithubStatusKeyPrefix);
        return;
    }
}

const WorkerMethod* find_worker_method(std::string_view method) noexcept {
    const std::size_t length = method.size();
    if (length > 0 && length <= kLongest) {
        const char* bytes = method.data();
        const std::uint64_t head = load_word(bytes, std::min<std::size_t>(length, 8));
        const std::uint64_t tail = length >= 8 ? load_word(bytes + length - 8, 8) : 0;
        for (std::size_t i = kByLength.start[length]; i < kByLength.start[length + 1]; ++i) {
            const auto& entry = kByLength.names[i];
            if (entry.head != head || entry.tail != tail) continue;
            if (length <= 16 || std::memcmp(entry.name.data() + 8, bytes + 8, length - 16) == 0) return entry.row;
        }
    }
    for (const auto& pattern : kSuffixRows) {
        if (ends_with(method, pattern.suffix)) return pattern.row;
    }
    return nullptr;
}

} // namespace dz::ui::worker
