#pragma once
// The engine of one workspace folder. It owns what a turn needs: the configuration, the
// active provider, the session store with its arena, the staged-edit file system, the
// workspace snapshot store with the recent turn receipts, the posture, the agent profile,
// the prompt-cache session key and the bookkeeping of the cacheable prompt prefix.
//
// Engines are shared between threads through a shared handle, so every field that changes
// after construction sits behind a mutex of its own or is atomic; each mutex is held only for
// the copy or update of its field, never across a provider call or any other wait. Where
// locks nest they are taken in this order: session, vfs, memory, then snapshots or
// cached_system_prompt, then prefix_tracker; the snapshot store before the tool registry's
// journal.
//
// Callers hold the engine's parts directly: `SavePoints` (read), `ContextInspector` and
// `ProviderSwitcher`. The lock accessors are private; the parts that must take the locks
// themselves go through `EngineLocks` (engine_locks.hpp), and the turn loop's steps reach
// the turn's bookkeeping through `engine_loop::TurnAccess`.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context_inspector.hpp"
#include "core/engine_loop.hpp"
#include "core/engine_provider_access.hpp"
#include "core/engine_services.hpp"
#include "core/engine_workspace_store.hpp"
#include "core/workspace_snapshot_cas.hpp"
#include "core/provider_switcher.hpp"
#include "core/request_queue.hpp"
#include "core/save_points.hpp"
#include "core/session_compactor.hpp"
#include "core/session_store.hpp"
#include "core/shared_memory_store.hpp"
#include "core/tool_call_record.hpp"
#include "core/tool_registry.hpp"
#include "core/turn_receipt_builder.hpp"
#include "domain/interfaces/llm_provider.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "domain/pricing_and_taxonomy.hpp"
#include "domain/turn_receipt.hpp"
#include "domain/types/profile_types.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/swarm_types.hpp"
#include "plumbing/guarded.hpp"

namespace dz::core {

namespace engine_loop {
class TurnAccess;
}

// Receipts the engine keeps in memory, newest last.
inline constexpr std::size_t kRecentReceiptCount = 32;

// A fallback provider that answered; later rounds of the same turn go straight to it.
struct FallbackRoute {
    std::string provider_id;
    LlmProviderHandle provider;
    std::string endpoint;
};

// Why a round has no answer: the provider's error and, except for cancellation and the
// synthesised unknown failure, its classification.
struct RoundFailure {
    domain::types::ProviderError error;
    std::optional<domain::ErrorEnvelope> envelope;
};

// The turn-scoped values one round call reads and may change; the round loop keeps them for
// the whole turn.
struct RoundCallState {
    std::string model{};                  // the model requested this round
    bool model_substituted = false;       // `model` is a substitute or a fallback route's
    std::optional<FallbackRoute> fallback_route{};
    std::uint64_t provider_retries = 0;   // saturating; reported in the receipt
};

// What one round call is given, borrowed from the round loop.
struct RoundCallInput {
    const domain::types::AgentConfig& config;
    std::span<const domain::types::ChatMessage> messages;
    std::span<const nlohmann::json> tools;
    std::uint64_t round = 0;               // 0-based
    std::uint64_t max_rounds = 0;
    std::uint64_t turn_started_ms = 0;
    std::optional<domain::types::CancellationToken> cancel;
    domain::types::ProgressListener listener;  // empty: nobody listens
    bool tools_ran = false;                // an earlier round of the turn produced tool calls
};

using RoundResult = std::expected<domain::types::ProviderResponse, RoundFailure>;

// The text a provider failure is shown with in events and responses: redacted, and cut to
// 1024 tokens (at most 4096 bytes, ending in "...[truncated]" when cut).
std::string render_provider_failure_for_display(const domain::types::ProviderError& error);
// The same for a failure text built around it (a classified failure with its remedy).
std::string render_failure_text_for_display(std::string_view text);

// The pause after a failed attempt when the provider named none: exponential from 250 ms
// (600 ms when rate limited), capped at 15 s, scaled by a fixed 50..100 % jitter of the
// attempt number. 410 and 810 ms after attempts 1 and 2; 984 and 1944 ms when rate limited.
std::uint64_t backoff_delay_ms(std::uint32_t attempt, bool rate_limited);

// What a rewind to a save point did: the save point, and the workspace restore's report
// lines (the files put back or removed, then the refs put back, removed or left); none when
// the save point holds no workspace snapshot.
struct SavePointRewind {
    SessionSnapshot snapshot;
    std::vector<std::string> actions;
};

class AgentEngine final : public std::enable_shared_from_this<AgentEngine> {
public:
    // Opens the snapshot store now, if no use has opened it yet; opening finishes a restore
    // that a crash interrupted.
    void open_workspace_store() const { workspace_store_.open(); }
    using AgentConfig = domain::types::AgentConfig;
    using AgentProfile = domain::types::AgentProfile;
    using ExecutionPosture = domain::types::ExecutionPosture;

    // A complete engine with its own memory store and tool registry.
    static std::shared_ptr<AgentEngine> create(std::string workspace_root, AgentConfig config,
                                               LlmProviderHandle provider, EngineServices services);
    // An engine over a memory store and tool registry the caller already holds.
    static std::shared_ptr<AgentEngine> with_shared_substrate(std::string workspace_root, AgentConfig config,
                                                              LlmProviderHandle provider, MemoryStoreHandle memory,
                                                              std::shared_ptr<ToolRegistry> tool_registry,
                                                              EngineServices services);
    // A swarm specialist of `parent`: its own session, queue, snapshots, posture and cache
    // key over the parent's memory, provider and services, with a new tool registry marked as
    // a specialist's. `config` is a copy of the parent's with the specialist's system prompt.
    // `store_opener`, when given, opens the specialist's snapshot store instead of the
    // parent's opener.
    static std::shared_ptr<AgentEngine> build_specialist(const AgentEngine& parent, AgentConfig config,
                                                         WorkspaceStoreOpener store_opener = {});

    // Puts another CI gate runner in place of the built-in one. Only before the engine is
    // shared: the runner field is read without a lock.
    void replace_ci_gate_runner(std::shared_ptr<const ICiGateRunner> runner);

    AgentEngine(const AgentEngine&) = delete;
    AgentEngine& operator=(const AgentEngine&) = delete;
    ~AgentEngine();

    // ------------------------------------------------------------ plain accessors

    const std::string& workspace_root() const { return workspace_root_; }
    const MemoryStoreHandle& memory() const { return memory_; }
    const std::shared_ptr<ToolRegistry>& tool_registry() const { return tool_registry_; }
    const std::shared_ptr<RuntimeRequestQueue>& request_queue() const { return request_queue_; }
    const SessionCompactor& compaction_policy() const { return compaction_policy_; }
    const EngineServices& services() const { return services_; }
    bool specialist() const { return specialist_; }
    bool profile_explicit() const { return profile_explicit_.load(); }

    // A new reference to the active provider; it stays usable after a swap.
    LlmProviderHandle provider_arc() const { return provider_.copy(); }
    AgentConfig config_snapshot() const { return config_.copy(); }

    std::string prefix_status_label() const { return prefix_status_label_.copy(); }

    // ------------------------------------------------------------ settings

    void set_posture(ExecutionPosture posture);
    // The posture in force: accept edits when none is set.
    ExecutionPosture current_posture() const;
    // The posture as set; none when nothing was ever set.
    std::optional<ExecutionPosture> posture_setting() const;
    // Moves to the next stop of ask, accept edits, plan, auto review, full access, ask; from
    // no posture the first step gives plan.
    ExecutionPosture step_posture();

    AgentProfile active_profile() const;
    // The built-in profiles with the workspace's profiles merged in: a workspace profile
    // with a built-in's id takes its place, the others are appended in file order.
    std::vector<AgentProfile> list_profiles() const;
    // Activates a profile, or refuses with "Unknown agent profile '<id>'" and changes nothing.
    Result<AgentProfile> set_profile(std::string_view profile_id);
    // Runs the active profile's CI gate now; blocks until the checker ends.
    domain::types::CiGateReceipt run_ci_gate_now() const;

    // A blank text clears the effort (the model's default).
    void set_reasoning_effort(std::optional<std::string_view> effort);
    // Replaced unchanged; entries are resolved when they are used.
    void set_fallback_providers(std::vector<std::string> providers);
    // Installs the configuration and the provider and announces the change to the prefix
    // tracker.
    void swap_provider_and_config(AgentConfig config, LlmProviderHandle provider);

    // ------------------------------------------------------------ prompt-cache key

    std::string session_cache_key() const { return session_cache_key_.copy(); }
    std::string rotate_session_cache_key();
    // Ignored when the key is blank; stored untrimmed otherwise.
    void set_session_cache_key(std::string_view key);
    // The worker's conversation change: the trimmed conversation key, or a new one when none
    // or a blank one is given. Drops the cached system prompt, announces the switch and ends
    // the tool registry's task. Returns the key now current.
    std::string switch_conversation_cache_key(std::optional<std::string_view> conversation_key);

    // ------------------------------------------------------------ parts

    // The provider and model switch, and the `/model`, `/reasoning` and `/provider` replies.
    ProviderSwitcher& provider_switcher() { return provider_switcher_; }
    // Read-only views of the next request (context HUD, prompt inspector, request manifest,
    // `/tools`). Each reads engine state one lock at a time and writes nothing.
    const ContextInspector& context_inspector() const { return context_inspector_; }
    // The save points, for reading; save points are taken and rewound to through the engine,
    // which holds the session with them.
    const SavePoints& save_points() const { return save_points_; }

    // ------------------------------------------------------------ provider round call

    // Asks for one answer: up to three attempts with jittered backoff, a catalog substitute
    // model on the last one, and the configured fallback routes when every attempt failed
    // with an error another provider might not have. Blocks the calling thread.
    RoundResult request_round_completion(const RoundCallInput& input, RoundCallState& state);

    // ------------------------------------------------------------ turns

    // Runs one turn from the instruction to its answer and blocks until it ends. Never fails:
    // refusals, provider errors, cancellation and deferral are the output's outcome and
    // response.
    TurnOutput run_turn(TurnRequest request);

    // Runs the assignments as specialists in dependency waves (own source file, in
    // slash_and_swarm/). Blocks until the run ends; never fails: every failure is a report.
    // A run that starts a wave is one undoable step of this engine, as a turn is: a save
    // point and a workspace capture before the first wave, the specialists' receipts joining
    // this engine's as they are written, then one receipt for the whole team and a save point
    // after it.
    domain::types::SwarmRunResult execute_swarm_assignments(std::string objective,
                                                            std::vector<domain::types::SwarmAssignment> assignments,
                                                            std::optional<domain::types::CancellationToken> cancel,
                                                            DeferralProbe defer_probe);

    // ------------------------------------------------------------ save points and undo

    // A save point: the session's snapshot, appended to the list, linked to the given
    // workspace snapshot or (none or empty given) to a new capture labelled with the
    // snapshot's id. A failed capture leaves the save point without a workspace snapshot;
    // `watch` follows the capture (and may stop it).
    SessionSnapshot create_snapshot_with_cas(
        std::optional<std::string> cas_snapshot_id = std::nullopt, const CaptureWatch* watch = nullptr);
    // Puts back the workspace (when the save point has a workspace snapshot) and then the
    // conversation of save point `index`, dropping the later save points and the receipts
    // of the turns after it. A failed restore changes nothing.
    Result<SavePointRewind> rewind_to_snapshot(std::size_t index);
    // A workspace snapshot against another, or against the live workspace.
    Result<CasDiff> cas_diff_between(std::string_view base_id,
                                     std::optional<std::string_view> target_id) const;

    // The number of files the workspace snapshot holds; none when the store does not list it.
    std::optional<std::size_t> workspace_snapshot_file_count(std::string_view cas_id) const;
    // The workspace side of a save point as the store holds it now: a snapshot that the
    // store no longer lists (its retention removed it to stay within its limit) leaves the
    // save point without files, with why, so it is neither offered nor restored as files.
    SavePointWorkspace kept_workspace(SavePointWorkspace recorded) const;

    // Puts the workspace back to before the newest receipt's turn (through its snapshots, or
    // the file journal when it lacks one), or without receipts undoes the journal's last
    // change; forgets that receipt and the staged edits.
    Result<nlohmann::json> undo_last_turn(bool force);
    // Forgets the newest receipt with this turn id and rewrites the receipts log. With
    // `with_covered`, a specialist team's receipt takes along the receipts its specialists
    // wrote (those just before it, stamped since the team started): its snapshot undo put
    // their files back too.
    void remove_turn_receipt(std::string_view turn_id, bool with_covered = false);
    std::vector<domain::TurnReceipt> receipts_snapshot() const;
    std::optional<domain::TurnReceipt> latest_receipt() const;

private:
    // The turn's own bookkeeping: its number, its progress events, the prefix status it
    // last saw, the CI gate it runs and the receipt that ends it. The turn loop's steps reach
    // them through `engine_loop::TurnAccess`.
    friend class engine_loop::TurnAccess;
    const std::shared_ptr<const ICiGateRunner>& ci_gate_runner() const { return ci_gate_runner_; }
    bool ci_gate_runner_replaced() const { return ci_gate_runner_replaced_; }
    void set_prefix_status_label(std::string label) {
        prefix_status_label_.replace(std::move(label));
    }
    // The turn entry's number for a new turn: the first turn gets 1.
    std::uint64_t next_turn_number() {
        return turn_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    std::uint64_t turn_counter() const { return turn_counter_.load(std::memory_order_relaxed); }
    std::uint64_t progress_sequence() const { return progress_sequence_.load(); }
    // Numbers the event from the engine's progress counter and hands it to the listener;
    // does nothing (and consumes no number) without a listener.
    void emit_turn_progress(const domain::types::ProgressListener& listener,
                            std::string_view activity_id, domain::types::ProgressPhase phase,
                            domain::types::ProgressStatus status, std::string message,
                            std::optional<std::string> detail, std::uint64_t started_ms,
                            std::optional<domain::types::ActivityMetadata> metadata);
    // The summary of a tool batch: the last `count` records of `results`, ended as they
    // ended (`stopped`: the turn was cancelled while they ran).
    void emit_tool_batch_completed_progress(const domain::types::ProgressListener& listener,
                                            std::string_view activity_id,
                                            std::span<const ToolCallRecord> results,
                                            std::size_t count, std::uint64_t started_ms,
                                            bool stopped);
    // Makes the receipt that ends a turn, appends it to the workspace's receipts log and to
    // the recent receipts, and returns it; adds the store time to `orchestration.casMs`. A
    // receipt the log refuses is reported through the `warn` service and in `notes`.
    domain::TurnReceipt build_and_persist_turn_receipt(const TurnReceiptInputs& inputs,
                                                       domain::OrchestrationMetrics& orchestration,
                                                       std::vector<std::string>& notes);

    friend class EngineLocks;
    // The guarded fields, each reached with its own lock held for the duration of `f`. Only
    // the engine itself and the parts that take its locks in order reach them (`EngineLocks`).
    template <class F> decltype(auto) with_session(F&& f) {
        return session_.with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_session(F&& f) const {
        return session_.with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_vfs(F&& f) {
        return vfs_.with(
            [&](std::unique_ptr<ISessionVfs>& vfs) -> decltype(auto) { return f(*vfs); });
    }
    template <class F> decltype(auto) with_snapshots(F&& f) {
        return save_points_.with_list(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_snapshot_cas_ids(F&& f) {
        return save_points_.with_cas_ids(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_workspace_store(F&& f) {
        return workspace_store_.with_handles(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_prefix_tracker(F&& f) {
        return prefix_tracker_.with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_cached_system_prompt(F&& f) {
        return cached_system_prompt_.with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_cached_system_prompt(F&& f) const {
        return cached_system_prompt_.with(std::forward<F>(f));
    }
    template <class F> decltype(auto) with_recent_receipts(F&& f) {
        return workspace_store_.with_receipts(std::forward<F>(f));
    }

    // The switcher changes the model under the configuration lock and announces it as the
    // engine's own setting operations do.
    friend class ProviderSwitcher;

    struct Prepared;
    explicit AgentEngine(Prepared prepared);

    void drop_cached_system_prompt();
    void announce_prefix_change(std::string_view reason);

    const std::string workspace_root_;
    const MemoryStoreHandle memory_;
    const std::shared_ptr<ToolRegistry> tool_registry_;
    const std::shared_ptr<RuntimeRequestQueue> request_queue_;
    std::shared_ptr<const ICiGateRunner> ci_gate_runner_;
    const EngineServices services_;
    plumbing::Guarded<AgentConfig> config_;
    plumbing::Guarded<SessionStore> session_;
    plumbing::Guarded<std::unique_ptr<ISessionVfs>> vfs_;
    const SessionCompactor compaction_policy_;
    plumbing::Guarded<LlmProviderHandle> provider_;
    SavePoints save_points_;
    // With the recent receipts; opened as the engine is built or at its first use.
    EngineWorkspaceStore workspace_store_;
    plumbing::Guarded<domain::PrefixStabilityTracker> prefix_tracker_;
    plumbing::Guarded<std::optional<std::string>> cached_system_prompt_;
    plumbing::Guarded<std::string> prefix_status_label_;
    plumbing::Guarded<std::optional<ExecutionPosture>> posture_;
    plumbing::Guarded<AgentProfile> profile_;
    std::atomic<std::uint64_t> turn_counter_{0};
    std::atomic<std::uint64_t> progress_sequence_{0};
    plumbing::Guarded<std::string> session_cache_key_;
    bool ci_gate_runner_replaced_ = false;
    bool specialist_ = false;
    std::atomic<bool> profile_explicit_{false};
    // Last: they only refer to the engine, and are used only once the engine is built.
    const ContextInspector context_inspector_{*this};
    ProviderSwitcher provider_switcher_{*this};
};

// The worker's checkpoint jobs; both block on the store.

// Rewinds to the oldest save point with this id: the restore's report lines when rewound,
// nothing when no save point has it.
Result<std::optional<std::vector<std::string>>> rewind_to_snapshot_id(AgentEngine& engine,
                                                                      std::string_view snapshot_id);

struct CheckpointPreview {
    std::string checkpoint_id;
    CasDiff diff; // empty when the diff failed
    // Why the save point holds no workspace files, when it holds none.
    std::optional<std::string> missing_workspace;
};
// A save point's id or a bare workspace snapshot id, diffed against the workspace.
CheckpointPreview preview_checkpoint(const AgentEngine& engine, std::string_view checkpoint_id);

} // namespace dz::core
