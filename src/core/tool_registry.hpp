#pragma once
// The one object through which the engine offers tools to the model and runs them: the 31
// built-in tools with their schemas rendered once, the state the tools act on (memory,
// journal, the display and skill services), the governors, the per-turn slots, and the parts
// it owns: the catalogue of unlocked deferred tools and the batch scheduler.
//
// Shared by reference count between the engine, its turn tasks and the worker. Every mutable
// part sits behind its own mutex, held for one short operation and never across a wait.
// Where two are held together the order is fixed: journal before execution cache before read
// tracker or loop breaker; session approvals before approval log (the deferred-tool catalogue
// keeps its own order).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/approval_permit.hpp"
#include "core/batch_scheduler.hpp"
#include "core/deferred_tool_catalog.hpp"
#include "core/meow_scheduler.hpp"
#include "core/shared_memory_store.hpp"
#include "core/shell_command_runner.hpp"
#include "core/tool_call_record.hpp"
#include "core/tool_family_services.hpp"
#include "core/tool_governor.hpp"
#include "core/workspace_file_tools.hpp"
#include "domain/types/messages.hpp"
#include "domain/types/posture_types.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/tool_types.hpp"

namespace dz::core {

// A rendered function schema. Schemas are rendered once when the registry is built and
// shared read-only, so listing the tools of a request copies handles, not JSON trees.
using ToolSchema = std::shared_ptr<const nlohmann::json>;

// The services a registry runs its tools with. An empty slot makes the tools that need it
// fail with a sentence; nothing else breaks.
struct ToolRegistryServices {
    std::shared_ptr<const IWorkspaceFileTools> file_tools;
    std::shared_ptr<const IShellCommandRunner> shell_runner;
    ToolFamilyFactory tool_families = without_tool_families;
};

class ToolRegistry : public std::enable_shared_from_this<ToolRegistry> {
public:
    using ToolSpec = domain::types::ToolSpec;
    using CancellationToken = domain::types::CancellationToken;
    using ExecutionPosture = domain::types::ExecutionPosture;

    // A complete registry over the engine's memory store.
    static std::shared_ptr<ToolRegistry> create(MemoryStoreHandle memory, ToolRegistryServices services = {});

    ToolRegistry(const ToolRegistry&) = delete;
    ToolRegistry& operator=(const ToolRegistry&) = delete;

    // ------------------------------------------------------------ lookups

    // The tool the name stands for after canonicalisation (trimmed, dialect aliases mapped);
    // exact and case-sensitive after that.
    const ToolSpec* get_spec(std::string_view name) const;
    // Every spec in tool order.
    std::vector<const ToolSpec*> list_specs() const;
    // One function schema per spec, in tool order.
    std::vector<nlohmann::json> openai_tool_schemas() const;
    // The schemas of one request: the core tools, then the unlocked deferred tools, both in
    // table order; `engage_swarm` left out when `exclude_swarm` is set.
    std::vector<ToolSchema> current_active_tool_schemas(bool exclude_swarm) const;
    // The schemas of a request for this prompt: with `commit` the deferred tools its words
    // select are unlocked first; without it they are only listed. An empty prompt lists
    // every tool and unlocks nothing.
    std::vector<ToolSchema> active_tool_schemas_for_prompt(std::string_view prompt, bool exclude_swarm,
                                                           bool commit);

    // ------------------------------------------------------------ turn and task

    // Starts turn `turn`: the journal records under "turn_<turn>" and the loop breaker
    // forgets the calls of the previous turn.
    void begin_turn(std::uint64_t turn);
    // Removes what writes of a killed engine left in the workspace (their temporary files),
    // so that the turn's snapshot and listings never see them. The whole workspace is looked
    // through at the first turn and then at most once per `kStaleTempSweepInterval`: while
    // this process lives a leftover can only come from another engine killed meanwhile (its
    // own writes clean up after themselves), and a walk of every folder at each turn's start
    // cost a turn on a large tree several milliseconds.
    void remove_stale_temp_files(const std::filesystem::path& workspace_root, std::uint64_t now_ms);
    static constexpr std::uint64_t kStaleTempSweepInterval = 60'000;
    // Forgets the per-task state: cached results, spills, unlocked deferred tools and read
    // stamps. Memory, journal and the turn slots stay.
    void end_task();

    // The record of a failed call: output {"error": message}, success false.
    static ToolCallRecord failed_record(const DispatchCall& call, nlohmann::json arguments,
                                        std::string message, std::uint8_t denial_class,
                                        std::chrono::steady_clock::time_point started);

    // ------------------------------------------------------------ turn security

    using RepoConstitution = domain::types::RepoConstitution;
    using TurnApprovalGate = domain::types::TurnApprovalGate;

    // Installs the turn's posture, constitution and approval gate (none: every approval is
    // refused) and empties the approval log. Each slot is set under its own lock, one after
    // the other; two are never held together.
    void configure_turn_security(ExecutionPosture posture, std::optional<RepoConstitution> constitution,
                                 TurnApprovalGate gate);
    // Drops the approval gate at the end of a turn. The posture override and the constitution
    // stay, so calls made between turns run under the last turn's.
    void clear_turn_approval_gate();
    // Puts `gate` in place of the installed approval gate and returns the one it replaced (a
    // tool batch wraps the turn's gate for as long as it runs).
    TurnApprovalGate exchange_turn_approval_gate(TurnApprovalGate gate);
    // The override when a turn has set one; otherwise the posture in force while nobody chose
    // one for that authority level (`ExecutionPosture::when_unset`).
    ExecutionPosture effective_posture_for(std::uint8_t requested) const;

    std::optional<ExecutionPosture> posture_override() const;
    // A handle on the turn's constitution: immutable once parsed, so sharing it is copying it.
    std::shared_ptr<const RepoConstitution> turn_constitution() const;
    // A handle on the installed gate, to be called after the lock is released.
    TurnApprovalGate approval_gate() const;
    // A copy of the keys approved for the session, in the order they were approved.
    std::vector<std::string> session_approvals() const;
    // Approves `key` for the session (once, however often it is given) and logs `log_line`,
    // both under their locks (session approvals, then approval log).
    void approve_for_session(const std::string& key, std::string log_line);
    void append_approval_log(std::string line);
    // The approval lines of the current turn.
    std::vector<std::string> approval_log() const;
    // One approval question at a time in the whole registry.
    ApprovalPermit& approval_permit() { return approval_permit_; }

    // ------------------------------------------------------------ deferred tools and batches

    // The deferred tools unlocked in this task.
    DeferredToolCatalog& deferred_tools() { return deferred_tools_; }
    const DeferredToolCatalog& deferred_tools() const { return deferred_tools_; }
    // Plans and runs batches of calls through `dispatch_tool`.
    BatchScheduler& batch_scheduler() { return batch_scheduler_; }
    const BatchScheduler& batch_scheduler() const { return batch_scheduler_; }

    // ------------------------------------------------------------ dispatch

    // Runs one tool call from start to finish and always ends in a record: lookup by
    // canonical name, argument repair and validation, posture and approval, read-before-
    // write, the execution cache and single flight, the loop breaker, the tool body, then the
    // caches and read stamps brought up to date. Blocks the calling thread (approvals wait
    // for a person); run it on a thread that no tool job needs. The record's duration is
    // the call's own time; the wait for the person's answer is kept apart.
    ToolCallRecord dispatch_tool(const DispatchCall& call,
                                 const std::filesystem::path& workspace_root,
                                 const std::optional<CancellationToken>& token,
                                 std::uint8_t requested_posture);

    // ------------------------------------------------------------ running tools

    // Runs one built-in tool by canonical name with validated arguments. Blocks the calling
    // thread; file tools run on the task pool, and a cancelled token ends the wait at once.
    ToolCallOutcome execute_builtin_tool(std::string_view name, const nlohmann::json& arguments,
                                         const std::filesystem::path& workspace_root, std::uint8_t requested_posture,
                                         ExecutionPosture effective_posture,
                                         const std::optional<CancellationToken>& token);

    // The specialist families' entry points.
    // The display actions run for the agent whatever "actor" the model names: only the
    // client's own display methods act for a human viewer. A high-risk closed-loop step is
    // put to the user first (see `closed_loop_confirmer`).
    ToolCallOutcome dispatch_computer_use_tool(const nlohmann::json& arguments,
                                               const std::optional<CancellationToken>& token = std::nullopt);
    ToolCallOutcome dispatch_spatial_tool(const nlohmann::json& arguments,
                                          const std::optional<CancellationToken>& token = std::nullopt);
    ToolCallOutcome dispatch_skill_forge_tool(const nlohmann::json& arguments,
                                              const std::filesystem::path& workspace_root);

    // ------------------------------------------------------------ shared state

    // Set before the registry is shared when it belongs to a swarm specialist: hides
    // `engage_swarm` from `tool_search`.
    bool exclude_swarm() const { return exclude_swarm_.load(); }
    void set_exclude_swarm(bool exclude) { exclude_swarm_.store(exclude); }

    const MemoryStoreHandle& memory() const { return memory_; }
    // None when the registry runs without file tools.
    const JournalHandle& journal() const { return journal_; }

    // Runs `f` on a governor with its lock held.
    template <class F> decltype(auto) with_execution_cache(F&& f) {
        std::lock_guard lock(cache_mutex_);
        return f(execution_cache_);
    }
    template <class F> decltype(auto) with_output_governor(F&& f) {
        std::lock_guard lock(governor_mutex_);
        return f(output_governor_);
    }
    template <class F> decltype(auto) with_loop_breaker(F&& f) {
        std::lock_guard lock(loop_breaker_mutex_);
        return f(loop_breaker_);
    }
    template <class F> decltype(auto) with_file_read_tracker(F&& f) {
        std::lock_guard lock(tracker_mutex_);
        return f(file_read_tracker_);
    }
    // Runs `f` with the registry's skill tree (null when the registry has none) while the
    // skill catalog mutex is held, so that one operation sees and leaves a consistent tree.
    template <class F> decltype(auto) with_skill_tree(F&& f) {
        std::lock_guard lock(skill_catalog_mutex_);
        return f(families_.skill_tree.get());
    }
    // A copy of the skill tree's active soul, taken under the catalog mutex; none without a
    // skill tree.
    std::optional<domain::types::SoulDocument> active_soul() {
        return with_skill_tree([](const domain::interfaces::ISkillTreeCatalog* tree) {
            return tree == nullptr ? std::nullopt : std::optional(tree->active_soul());
        });
    }
    // The coalescer locks itself.
    const SingleFlightCoalescer& single_flight() const { return coalescer_; }

    // The specialist families' services. The slots are filled once when the registry is
    // built and never change; the objects behind them are not thread-safe, so the display
    // (with the spatial engine) is used only inside `with_display_lock` and the skill tree
    // only inside `with_skill_tree`.
    const ToolFamilyServices& tool_families() const { return families_; }
    template <class F> decltype(auto) with_display_lock(F&& f) {
        std::lock_guard lock(*families_.display_mutex);
        return f();
    }
    // Runs `f` with the display (null when the registry has none) while its mutex is held.
    // Never call the spatial engine or the orchestrator from `f`: they take that mutex.
    template <class F> decltype(auto) with_display(F&& f) {
        std::lock_guard lock(*families_.display_mutex);
        return f(families_.display.get());
    }
    // Runs `f` with the behavioural store (null when the registry has none) under its mutex.
    template <class F> decltype(auto) with_behavioral_store(F&& f) {
        std::lock_guard lock(*families_.behavioral_store_mutex);
        return f(families_.behavioral_store.get());
    }

private:
    ToolRegistry(MemoryStoreHandle memory, ToolRegistryServices services);

    const ToolSchema& schema_of(const ToolSpec& spec) const;
    bool offered(const ToolSpec& spec, bool exclude_swarm) const;

    // Handlers of the built-in body.
    ToolCallOutcome run_file_tool(std::string_view name, const nlohmann::json& arguments,
                                  const std::filesystem::path& workspace_root,
                                  const std::optional<CancellationToken>& token);
    ToolCallOutcome run_command(const nlohmann::json& arguments, const std::filesystem::path& workspace_root,
                                ExecutionPosture effective_posture, const std::optional<CancellationToken>& token);
    ToolCallOutcome save_memory(const nlohmann::json& arguments);
    ToolCallOutcome search_memory(const nlohmann::json& arguments);
    ToolCallOutcome retrieve_spill_content(const nlohmann::json& arguments);
    ToolCallOutcome get_workspace_diff(const nlohmann::json& arguments, const std::filesystem::path& workspace_root);
    ToolCallOutcome rollback_last_mutation(const nlohmann::json& arguments);
    ToolCallOutcome vision_inspect(const nlohmann::json& arguments,
                                   const std::filesystem::path& workspace_root);
    ToolCallOutcome browser_use(const nlohmann::json& arguments);
    // Asks about a high-risk step of a closed-loop cycle run by `tool`: a session approval of
    // "<tool>:confirm:<action>" is a yes; otherwise the turn's approval gate decides, asked
    // under the approval permit with no other lock held; without a gate, no.
    CycleConfirmer closed_loop_confirmer(std::string tool, const std::optional<CancellationToken>& token);
    ToolCallOutcome engage_swarm(const nlohmann::json& arguments);
    ToolCallOutcome tool_search(const nlohmann::json& arguments);
    ToolCallOutcome execute_tools(const nlohmann::json& arguments,
                                  const std::filesystem::path& workspace_root,
                                  std::uint8_t requested_posture,
                                  const std::optional<CancellationToken>& token);
    // Dispatch steps (tool_dispatch.cpp).
    struct Refusal {
        std::string text;
        std::uint8_t denial_class = kDenialClassOther;
    };
    // `waited` grows by the time the approval gate kept the call waiting for an answer.
    std::optional<Refusal> authorize_call(std::string_view tool, const ToolSpec& spec,
                                          const nlohmann::json& arguments,
                                          ExecutionPosture effective_posture,
                                          const std::filesystem::path& workspace_root,
                                          const std::optional<CancellationToken>& token,
                                          std::chrono::steady_clock::duration& waited);
    ToolCallRecord dispatch_tool_timed(const DispatchCall& call, const std::filesystem::path& workspace_root,
                                       const std::optional<CancellationToken>& token,
                                       std::uint8_t requested_posture,
                                       std::chrono::steady_clock::duration& waited);
    std::optional<std::string>
    verify_reads_before_writes(std::string_view tool, const nlohmann::json& arguments,
                               const std::filesystem::path& workspace_root,
                               ExecutionPosture effective_posture);
    std::optional<ToolCallRecord> cached_result(const DispatchCall& call, std::string_view tool,
                                                const nlohmann::json& arguments,
                                                const std::string& key,
                                                const std::filesystem::path& workspace_root,
                                                std::chrono::steady_clock::time_point started);
    std::optional<std::string> check_loop_breaker(std::string_view tool,
                                                  const nlohmann::json& arguments, bool lenient);
    // A cacheable read run under single flight; the flag tells that another dispatch ran it.
    struct CoalescedRun {
        std::string_view tool;
        const nlohmann::json& arguments;
        const std::string& key;
        const std::vector<std::string>& targets;
        const std::filesystem::path& workspace_root;
        std::uint8_t requested_posture;
        ExecutionPosture effective_posture;
        bool lenient;
    };
    std::pair<ToolCallOutcome, bool> run_coalesced(const CoalescedRun& run,
                                                   const std::optional<CancellationToken>& token);
    void invalidate_targets(std::span<const std::string> targets);
    void update_read_stamps(std::string_view tool, const nlohmann::json& arguments,
                            std::span<const std::string> targets,
                            const std::filesystem::path& workspace_root);

    // After a rollback or a batch replacement the cached reads and read stamps may describe
    // files that changed underneath them.
    void forget_cached_reads();

    // Immutable after construction, read without locks.
    std::vector<std::string_view> tool_order_;
    std::unordered_map<std::string_view, const ToolSpec*> specs_;

    std::shared_ptr<const IWorkspaceFileTools> file_tools_;
    std::shared_ptr<const IShellCommandRunner> shell_runner_;

    JournalHandle journal_;
    SingleFlightCoalescer coalescer_;
    MemoryStoreHandle memory_;

    ToolFamilyServices families_;
    std::mutex skill_catalog_mutex_;

    std::mutex cache_mutex_;
    ToolExecutionCache execution_cache_;
    std::mutex governor_mutex_;
    ToolOutputGovernor output_governor_;
    std::mutex loop_breaker_mutex_;
    // When the last look for a killed engine's leftovers began (the clock's milliseconds).
    std::mutex stale_sweep_mutex_;
    std::optional<std::uint64_t> last_stale_sweep_ms_;
    ToolLoopBreaker loop_breaker_;
    std::mutex tracker_mutex_;
    FileReadTracker file_read_tracker_;

    DeferredToolCatalog deferred_tools_;
    BatchScheduler batch_scheduler_{*this};

    // Turn security slots, each behind its own lock.
    mutable std::mutex posture_override_mutex_;
    std::optional<ExecutionPosture> posture_override_;
    mutable std::mutex constitution_mutex_;
    std::shared_ptr<const RepoConstitution> constitution_;
    mutable std::mutex approval_gate_mutex_;
    TurnApprovalGate approval_gate_;
    mutable std::mutex session_approvals_mutex_;
    std::vector<std::string> session_approvals_;
    mutable std::mutex approval_log_mutex_;
    std::vector<std::string> approval_log_;
    ApprovalPermit approval_permit_;

    std::atomic<bool> exclude_swarm_{false};
};

} // namespace dz::core
