// ctest-labels: s04
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context_inspector.hpp"
#include "core/context_inspector_support.hpp"
#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/engine_loop_internal.hpp"

namespace {

using dz::core::engine_loop::TurnAccess;

using dz::core::AgentEngine;
using dz::core::ContextSnapshot;
using dz::core::estimate_history;
using dz::core::estimate_tokens;
using dz::domain::types::AgentConfig;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ExecutionPosture;
using dz::domain::types::ToolCall;
using dz::testing::EngineHarness;
using dz::testing::FakeSkillsIngestor;

// Checks how an engine's prompt budget is measured. Tests build an engine from a config, put it in
// a known state through its session, memory, registry or posture, and read the result back with
// context_inspector().snapshot(). Two tests go below that level and call apply_input_budget() and
// estimate_history() on hand-made values. State must be set before the snapshot is taken, because
// the result is a plain value that doesn't follow later changes. Expected prompts and schemas come
// from the helpers rendered_prompt() and active_schemas(), so hashes are compared instead of being
// written out.
class ContextSnapshotTest : public dz::testing::ContextInspectorTest {};

// Sets role and content and leaves the other fields at their defaults, so a message made here has
// no tool calls unless the test adds them.
ChatMessage message(ChatRole role, std::string content) {
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

// The budget is 128000 - 8192 - 4096 = 115712. A plain twentieth of the window would be 6400, so
// the expected margin of 4096 is lower than the test's name suggests.
TEST_F(ContextSnapshotTest, DefaultsLeaveTheOutputLimitAndATwentiethAsMargin) {
    const auto snap = engine()->context_inspector().snapshot("");
    EXPECT_EQ(snap.contextWindowTokens, 128000u);
    EXPECT_EQ(snap.reservedOutputTokens, 8192u);
    EXPECT_EQ(snap.safetyMarginTokens, 4096u);
    EXPECT_EQ(snap.availableInputTokens, 115712u);
    // Four fifths of the available input, rounded down: 115712 * 0.8 = 92569.6.
    EXPECT_EQ(snap.compactionTriggerTokens, 92569u);
    // The total has exactly these four parts. Headroom and utilization below are derived from it,
    // so a new kind of input has to enter this sum too.
    EXPECT_EQ(snap.usedInputTokens, snap.systemTotalTokens + snap.toolSchemaTokens +
                                        snap.historyTokens + snap.memoryTokens);
    EXPECT_EQ(snap.headroomTokens, 115712u - snap.usedInputTokens);
    EXPECT_EQ(snap.signedHeadroomTokens, static_cast<std::int64_t>(snap.headroomTokens));
    // Multiplying by 1000 before rounding and dividing by 10 after gives a percentage with one
    // decimal place.
    EXPECT_DOUBLE_EQ(snap.utilizationPct,
                     std::round(double(snap.usedInputTokens) / 115712.0 * 1000.0) / 10.0);
    EXPECT_EQ(snap.posture, "accept_edits");
    EXPECT_EQ(snap.prefixPinStatus, "uninitialized");
    EXPECT_EQ(snap.provider, "openai");
    EXPECT_EQ(snap.profile, "standard");
    EXPECT_EQ(snap.agentProfile, "ruzedozev-architect");
    EXPECT_EQ(snap.historyMessages, 0u);  // only the configured system message
    EXPECT_EQ(snap.historyTokens, 0u);
    EXPECT_EQ(snap.memoryEntries, 0u);
    EXPECT_EQ(snap.memoryTokens, 0u);
}

// The configured 2000 is replaced by 4096, and the output limit of 8192 by half of that window.
// With a margin of 256, which is more than a twentieth of 4096, the input gets 4096 - 2048 - 256 =
// 1792. The trigger is again four fifths: 1433.6 becomes 1433.
TEST_F(ContextSnapshotTest, SmallWindowIsRaisedAndHalfOfItGoesToTheAnswer) {
    auto cfg = EngineHarness::config();
    cfg.context_window_tokens = 2000;
    cfg.max_output_tokens = 8192;
    const auto snap = engine(cfg)->context_inspector().snapshot("");
    EXPECT_EQ(snap.contextWindowTokens, 4096u);
    EXPECT_EQ(snap.reservedOutputTokens, 2048u);
    EXPECT_EQ(snap.safetyMarginTokens, 256u);
    EXPECT_EQ(snap.availableInputTokens, 1792u);
    EXPECT_EQ(snap.compactionTriggerTokens, 1433u);
}

TEST_F(ContextSnapshotTest, OverfullBudgetHasNoHeadroomAndANegativeSignedOne) {
    // Only two of the parts are set by hand. apply_input_budget() sums them and fills in the
    // derived fields, so no engine is needed to reach an overfull budget.
    ContextSnapshot snap;
    snap.systemTotalTokens = 200000;
    snap.toolSchemaTokens = 1;
    dz::core::apply_input_budget(snap, EngineHarness::config());
    EXPECT_EQ(snap.usedInputTokens, 200001u);
    EXPECT_EQ(snap.headroomTokens, 0u);
    // Both literals are plain ints, so the difference is the negative number -84289. The unsigned
    // headroom above stops at 0 and can't show by how much the budget is exceeded.
    EXPECT_EQ(snap.signedHeadroomTokens, 115712 - 200001);
    // 200001 / 115712 is about 1.7284, so utilization is not capped at 100.
    EXPECT_DOUBLE_EQ(snap.utilizationPct, 172.8);
}

TEST(ContextHistoryEstimate, CountsMessagesSummariesAndToolCalls) {
    ToolCall read;
    read.name = "read";
    read.arguments = "{}";
    // The text is empty, so the 14 tokens expected for this message come from the tool call and
    // the fixed cost per message.
    auto with_call = message(ChatRole::Assistant, "");
    with_call.tool_calls = std::vector{read};

    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::uint64_t messages_counted, summaries, tokens;
    };
    // Expected tokens are written as 4 per message plus the text, and the text values fit one
    // token per four bytes, rounded up: the 14-byte marker gives 4, and 19 bytes give 5. System
    // messages add nothing. A summary needs the marker at the very start and a user or assistant
    // role, so a tool message or a marker further in counts as ordinary history.
    const std::vector<Case> cases = {
        {"system only", {message(ChatRole::System, "you are an agent")}, 0, 0, 0},
        {"marker alone is a summary", {message(ChatRole::User, "ZIVI-CONTEXT/1")}, 1, 1, 4 + 4},
        {"assistant summary", {message(ChatRole::Assistant, "ZIVI-CONTEXT/1 more")}, 1, 1, 4 + 5},
        {"tool message is no summary", {message(ChatRole::Tool, "ZIVI-CONTEXT/1")}, 1, 0, 4 + 4},
        {"marker later in the text", {message(ChatRole::User, "see ZIVI-CONTEXT/1")}, 1, 0, 4 + 5},
        {"tool call", {with_call}, 1, 0, 14},
        {"mixed",
         {message(ChatRole::System, "sys"), message(ChatRole::User, "hello"), with_call},
         2,
         0,
         (4 + 2) + 14},
    };
    for (const auto& c : cases) {
        const auto estimate = estimate_history(c.messages);
        EXPECT_EQ(estimate.messages, c.messages_counted) << c.name;
        EXPECT_EQ(estimate.rolling_summaries, c.summaries) << c.name;
        EXPECT_EQ(estimate.tokens, c.tokens) << c.name;
    }
}

TEST_F(ContextSnapshotTest, SessionAndMemoryAreCounted) {
    auto e = engine();
    // These two messages join the configured system message, which the history count leaves out.
    // Two messages are therefore expected, not three.
    dz::core::EngineLocks::with_session(*e, [](dz::core::SessionStore& session) {
        session.add_message(message(ChatRole::User, "ZIVI-CONTEXT/1 earlier work"));
        session.add_message(message(ChatRole::Assistant, "done"));
    });
    {
        // The inner block releases the lock after this one write, before the lambda below locks
        // the same mutex again.
        std::lock_guard lock(e->memory()->mutex);
        e->memory()->store.save_memory("lang", "C++23", "fact");
    }
    // The envelope is taken from the store itself, so the expected token count follows its format.
    // The lock ends when the lambda returns, before the snapshot is requested.
    const auto envelope = [&] {
        std::lock_guard lock(e->memory()->mutex);
        return e->memory()->store.format_memory_envelope();
    }();
    // Must be fatal, since the envelope is dereferenced at the end of the test.
    ASSERT_TRUE(envelope.has_value());

    const auto snap = e->context_inspector().snapshot("");
    EXPECT_EQ(snap.historyMessages, 2u);
    EXPECT_EQ(snap.rollingSummaries, 1u);
    // The first text is 27 bytes long and carries the summary marker. The second, "done", is 4
    // bytes and so counts as 1 token on top of the 4 per message.
    EXPECT_EQ(snap.historyTokens, (4 + estimate_tokens(27)) + (4 + 1));
    EXPECT_EQ(snap.memoryEntries, 1u);
    EXPECT_EQ(snap.memoryTokens, estimate_tokens(envelope->size()));
}

TEST_F(ContextSnapshotTest, WorkspaceFieldsComeFromTheProbeAndSkills) {
    // The fakes are filled before engine() is called, so the values are in place whether they are
    // read at construction or at the snapshot.
    h_.probe->snapshot.manifests = {"package.json", "Cargo.toml"};
    h_.probe->snapshot.rule_files = {"AGENTS.md"};
    h_.probe->snapshot.warnings = {"CLAUDE.md quarantined: hidden instructions"};
    h_.probe->snapshot.ruzedozev_opt_in = true;
    h_.skills->set_workspace_skills({FakeSkillsIngestor::workspace_skill()});

    const auto snap = engine()->context_inspector().snapshot("");
    EXPECT_TRUE(snap.ruzedozevDetected);
    EXPECT_EQ(snap.manifests, (std::vector<std::string>{"package.json", "Cargo.toml"}));
    EXPECT_EQ(snap.governanceSources, std::vector<std::string>{"AGENTS.md"});
    EXPECT_EQ(snap.governanceWarnings,
              std::vector<std::string>{"CLAUDE.md quarantined: hidden instructions"});
    EXPECT_EQ(snap.skillsDiscovered, 2u);  // the workspace skill and the built-in one
}

TEST_F(ContextSnapshotTest, ToolListsFollowTheRegistryAndNothingIsUnlocked) {
    auto e = engine();
    auto& registry = *e->tool_registry();
    registry.deferred_tools().touch_unlocked_lru("browser_use");
    registry.deferred_tools().touch_unlocked_lru("computer_use");

    // The probe prompt names a deferred tool; the snapshot lists it as active without
    // unlocking it.
    const auto snap = e->context_inspector().snapshot("  take a screenshot of the gui  ");
    // Still the two tools touched above: taking a snapshot for a prompt must not change the
    // registry's state. The list checked next runs from oldest to newest touch.
    EXPECT_EQ(registry.deferred_tools().unlocked_tools().size(), 2u);
    EXPECT_EQ(snap.unlockedSpecialistTools,
              (std::vector<std::string>{"browser_use", "computer_use"}));
    EXPECT_TRUE(snap.evictedSpecialistTools.empty());
    EXPECT_EQ(snap.toolTotalCount, registry.openai_tool_schemas().size());

    std::size_t core = 0;
    std::vector<std::string> deferred;
    // Builds the expected list in the registry's own order: what is neither core nor one of the
    // two touched tools must be reported as deferred.
    for (const auto* spec : registry.list_specs()) {
        if (spec->core)
            ++core;
        else if (spec->name != "browser_use" && spec->name != "computer_use")
            deferred.emplace_back(spec->name);
    }
    EXPECT_EQ(snap.deferredSpecialistTools, deferred);
    // The prompt adds nothing to the count beyond the two tools already unlocked, so a tool that
    // is both unlocked and named by the prompt counts once.
    EXPECT_EQ(snap.toolActiveCount, core + 2);
    EXPECT_LT(snap.toolSchemaTokens, snap.toolFullSchemaTokens);
}

TEST_F(ContextSnapshotTest, NinthUnlockedToolEvictsTheOldest) {
    auto e = engine();
    auto& registry = *e->tool_registry();
    std::vector<std::string> deferred;
    for (const auto* spec : registry.list_specs())
        if (!spec->core) deferred.emplace_back(spec->name);
    // Guards the index 8 in the loop and the begin() + 9 further down.
    ASSERT_GE(deferred.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) registry.deferred_tools().touch_unlocked_lru(deferred[i]);

    const auto snap = e->context_inspector().snapshot("");
    EXPECT_EQ(snap.evictedSpecialistTools, std::vector<std::string>{deferred[0]});
    // The half-open range from 1 to 9 holds the eight names that remain after the ninth touch
    // pushed out deferred[0]. The evicted tool also returns to the deferred list, so it can be
    // found again.
    EXPECT_EQ(snap.unlockedSpecialistTools,
              std::vector<std::string>(deferred.begin() + 1, deferred.begin() + 9));
    EXPECT_NE(std::ranges::find(snap.deferredSpecialistTools, deferred[0]),
              snap.deferredSpecialistTools.end());
}

TEST_F(ContextSnapshotTest, AuthorityFollowsThePosture) {
    struct Case {
        std::optional<ExecutionPosture> posture;
        std::uint8_t authority;
        const char* wire;
    };
    // Without an explicit posture the engine acts as accept_edits. Ask shares its authority of 3,
    // Plan has 4, and the two most permissive postures have 0.
    const std::vector<Case> cases = {
        {std::nullopt, 3, "accept_edits"},
        {ExecutionPosture::Ask, 3, "ask"},
        {ExecutionPosture::AcceptEdits, 3, "accept_edits"},
        {ExecutionPosture::Plan, 4, "plan"},
        {ExecutionPosture::AutoReview, 0, "auto_review"},
        {ExecutionPosture::FullAccess, 0, "full_access"},
    };
    for (const auto& c : cases) {
        // A new engine for each row keeps the posture of one row from reaching the next, which
        // matters for the row that sets none.
        auto e = engine();
        if (c.posture) e->set_posture(*c.posture);
        const auto snap = e->context_inspector().snapshot("");
        // Hashes the prompt rendered at the expected authority together with the active schemas.
        // The authority is thus checked through the prompt it produces, not through a field of the
        // snapshot.
        const auto expected = dz::domain::PrefixFingerprint::from_wire_prefix(
            rendered_prompt(*e, c.authority), active_schemas(*e));
        EXPECT_EQ(snap.cachePrefixHash, expected.combinedHash) << c.wire;
        EXPECT_EQ(snap.posture, c.wire);
    }
}

TEST_F(ContextSnapshotTest, HeldSystemPromptIsMeasuredAndFingerprinted) {
    auto e = engine();
    // Puts a prompt in the engine's cache. From then on the total and the prefix hash describe
    // this held text instead of a newly composed prompt.
    dz::core::EngineLocks::with_cached_system_prompt(
        *e, [](std::optional<std::string>& p) { p = "pinned system text"; });
    TurnAccess::set_prefix_status_label(*e, "stable");
    const auto snap = e->context_inspector().snapshot("");
    // "pinned system text" is 18 bytes long.
    EXPECT_EQ(snap.systemTotalTokens, estimate_tokens(18));
    EXPECT_EQ(snap.cachePrefixHash, dz::domain::PrefixFingerprint::from_wire_prefix(
                                        "pinned system text", active_schemas(*e))
                                        .combinedHash);
    EXPECT_EQ(snap.prefixPinStatus, "stable");
    // The static prefix and workspace tail still come from the composed prompt parts.
    EXPECT_GT(snap.staticPrefixTokens, 0u);
}

TEST_F(ContextSnapshotTest, LocalRouteIsEstimatedAsUnbilled) {
    // Provider, model and a loopback address together describe a local route, whose estimate is a
    // fixed zero amount with a label.
    auto cfg = EngineHarness::config();
    cfg.provider = "ollama";
    cfg.model = "qwen2.5-coder:14b";
    cfg.base_url = "http://127.0.0.1:11434/v1";
    const auto snap = engine(cfg)->context_inspector().snapshot("");
    EXPECT_EQ(snap.billingEstimate, "$0.0000 (local)");
    EXPECT_EQ(snap.modelName, "qwen2.5-coder:14b");
}

} // namespace
