// ctest-labels: s04
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/engine_loop_internal.hpp"
#include "core/engine_support.hpp"
#include "plumbing/regex.hpp"
#include "support/test_text.hpp"

namespace {

using dz::core::engine_loop::TurnAccess;

using dz::core::AgentEngine;
using dz::domain::PrefixFingerprint;
using dz::domain::PrefixPinStatus;
using dz::domain::TurnReceipt;
using dz::domain::types::AgentConfig;
using dz::domain::types::ChatRole;
using dz::domain::types::ExecutionPosture;
using dz::testing::EngineHarness;
using dz::testing::FakeAgentProfileSource;
using dz::testing::FakeLlmProvider;
using P = ExecutionPosture;
using dz::testing::has_uuid_v4_shape;

// Copies the reason out of the tracker inside the callback, so tests compare a value and keep no
// reference into engine state. No value means that no change to the prompt prefix is waiting to be
// announced.
std::optional<std::string> pending_reason(AgentEngine& engine) {
    return dz::core::EngineLocks::with_prefix_tracker(
        engine, [](auto& tracker) { return tracker.pending_reason; });
}

// Plants a marker so that has_cached_system_prompt can later tell whether the operation in between
// dropped the cached prompt. Call it before that operation; the marker's text itself is not
// checked.
void cache_a_system_prompt(AgentEngine& engine) {
    dz::core::EngineLocks::with_cached_system_prompt(
        engine, [](std::optional<std::string>& prompt) { prompt = "cached"; });
}

// Looks at presence alone, so a prompt cached anew with other text would give the same answer as
// the untouched marker.
bool has_cached_system_prompt(AgentEngine& engine) {
    return dz::core::EngineLocks::with_cached_system_prompt(
        engine, [](std::optional<std::string>& prompt) { return prompt.has_value(); });
}

// ---------------------------------------------------------------- construction

TEST(AgentEngineConstructionTest, SessionStartsWithTheConfiguredSystemPrompt) {
    EngineHarness harness;
    AgentConfig config = EngineHarness::config();
    config.system_prompt = "You are the test agent.";
    auto engine = harness.engine(config);
    // ASSERT_EQ inside the callback leaves only the callback when it fails. That is enough to
    // protect the [0] accesses after it, and the expectations that follow the callback still run.
    dz::core::EngineLocks::with_session(*engine, [](dz::core::SessionStore& session) {
        ASSERT_EQ(session.active_messages().size(), 1u);
        EXPECT_EQ(session.active_messages()[0].role, ChatRole::System);
        EXPECT_EQ(session.active_messages()[0].content, "You are the test agent.");
        // The harness clock always returns this number, which is why the timestamp can be compared
        // exactly.
        EXPECT_EQ(session.active_messages()[0].timestamp, 1'700'000'000'000u);
        EXPECT_EQ(session.workspace_root(), EngineHarness::kRoot);
        EXPECT_EQ(session.name(), "default");
    });
    EXPECT_EQ(engine->workspace_root(), EngineHarness::kRoot);
    EXPECT_EQ(engine->prefix_status_label(), "uninitialized");
    EXPECT_EQ(TurnAccess::turn_counter(*engine), 0u);
    EXPECT_EQ(TurnAccess::progress_sequence(*engine), 0u);
    EXPECT_FALSE(engine->specialist());
    // A runner that came with the services does not count as a replacement. The flag turns true
    // through replace_ci_gate_runner, as the specialist test shows.
    EXPECT_FALSE(TurnAccess::ci_gate_runner_replaced(*engine));
    EXPECT_EQ(engine->request_queue()->snapshot(), dz::core::QueueSnapshot{});
    EXPECT_EQ(engine->compaction_policy().max_messages, 40u);
    EXPECT_EQ(engine->compaction_policy().keep_recent_turns, 4u);
    EXPECT_EQ(engine->compaction_policy().checkpoint_budget_tokens, 2048u);
    EXPECT_EQ(engine->tool_registry()->memory(), engine->memory());
    // Each call hands out a new number: with the counter at 0 the first gives 1 and the second 2.
    // The check that the counter is 0 therefore has to come before these calls.
    EXPECT_EQ(TurnAccess::next_turn_number(*engine), 1u);
    EXPECT_EQ(TurnAccess::next_turn_number(*engine), 2u);
}

TEST(AgentEngineConstructionTest, ProfileChoiceAndWhetherItWasExplicit) {
    struct Case {
        const char* configured;
        bool explicit_profile;
        const char* active_id;
    };
    // A blank name and the default id both count as not explicit, and the default id is recognised
    // after trimming and ignoring case, as the third row shows. An unknown name falls back to the
    // default profile yet still counts as explicit: the flag tells what was configured, not what
    // was found.
    const Case cases[] = {
        {"", false, "ruzedozev-architect"},
        {"ruzedozev-architect", false, "ruzedozev-architect"},
        {"  RuzeDozev-ARCHITECT \t", false, "ruzedozev-architect"},
        {"strict-ci", true, "strict-ci"},
        {"no-such-profile", true, "ruzedozev-architect"},
    };
    for (const auto& c : cases) {
        EngineHarness harness;
        AgentConfig config = EngineHarness::config();
        config.profile = c.configured;
        auto engine = harness.engine(config);
        EXPECT_EQ(engine->profile_explicit(), c.explicit_profile) << c.configured;
        EXPECT_EQ(engine->active_profile().id, c.active_id) << c.configured;
    }
}

TEST(AgentEngineConstructionTest, WorkspaceProfileIsFoundAndItsPostureTaken) {
    EngineHarness harness;
    harness.profiles->set_workspace_profiles({FakeAgentProfileSource::profile("team-flow", P::FullAccess)});
    AgentConfig config = EngineHarness::config();
    // Differs from the stored id only in case. The lookup still matches, and active_profile
    // reports the id as the profile spells it, "team-flow".
    config.profile = "Team-Flow";
    auto engine = harness.engine(config);
    EXPECT_EQ(engine->active_profile().id, "team-flow");
    // The default profile has no posture and would read as AcceptEdits, so FullAccess can only
    // have come from the workspace profile.
    EXPECT_EQ(engine->current_posture(), P::FullAccess);
    EXPECT_EQ(harness.profiles->last_root, EngineHarness::kRoot);
}

TEST(AgentEngineConstructionTest, KeepsAtMostThe32NewestReceipts) {
    EngineHarness harness;
    // Writes turn-0 to turn-39, oldest first. Keeping 32 of the 40 drops the first 8, so the kept
    // list starts at turn-8 and ends at turn-39, still in log order.
    for (int i = 0; i < 40; ++i) {
        TurnReceipt receipt;
        receipt.turnId = "turn-" + std::to_string(i);
        harness.store->receipts.push_back(receipt);
    }
    auto engine = harness.engine();
    dz::core::EngineLocks::with_recent_receipts(*engine, [](std::vector<TurnReceipt>& receipts) {
        ASSERT_EQ(receipts.size(), 32u);
        EXPECT_EQ(receipts.front().turnId, "turn-8");
        EXPECT_EQ(receipts.back().turnId, "turn-39");
    });
    // Counted after the receipts were looked at, so it shows that the look did not read the log a
    // second time.
    EXPECT_EQ(harness.store->receipt_loads.load(), 1);
}

TEST(AgentEngineConstructionTest, TwoEnginesOfOneWorkspaceGetDifferentKeys) {
    EngineHarness harness;
    // Both engines share the harness, and with it the root and the store, so a key derived from
    // the workspace would come out equal here.
    auto first = harness.engine();
    auto second = harness.engine();
    EXPECT_TRUE(has_uuid_v4_shape(first->session_cache_key()));
    EXPECT_TRUE(has_uuid_v4_shape(second->session_cache_key()));
    EXPECT_NE(first->session_cache_key(), second->session_cache_key());
}

TEST(AgentEngineConstructionTest, ProviderTakenBeforeASwapStaysTheOldOne) {
    EngineHarness harness;
    auto old_provider = std::make_shared<FakeLlmProvider>("old");
    auto engine = harness.engine(EngineHarness::config(), old_provider);
    // Takes its own handle before the swap. The swap exchanges the handle that the engine holds
    // and leaves the earlier provider as it was, so work begun with this handle keeps its
    // provider.
    const auto held = engine->provider_arc();
    engine->swap_provider_and_config(EngineHarness::config(), std::make_shared<FakeLlmProvider>("new"));
    EXPECT_EQ(held->name(), "old");
    EXPECT_EQ(engine->provider_arc()->name(), "new");
}

TEST(AgentEngineConstructionTest, SpecialistSharesMemoryAndProviderButNotItsSession) {
    EngineHarness harness;
    auto parent = harness.engine();
    auto replacement = std::make_shared<dz::testing::RecordingCiGateRunner>();
    // The runner and the posture are changed before the specialist is built, because the checks
    // below expect it to take over the parent's state as it is at that moment.
    parent->replace_ci_gate_runner(replacement);
    // Plan is not what an absent posture reads as, so finding it in the child proves that it was
    // inherited.
    parent->set_posture(P::Plan);

    // A copy of the parent's settings; the new system prompt set on it reaches the child alone.
    AgentConfig child_config = parent->config_snapshot();
    child_config.system_prompt = "You are the specialist.";
    auto child = AgentEngine::build_specialist(*parent, child_config);
    EXPECT_TRUE(child->specialist());
    EXPECT_TRUE(child->tool_registry()->exclude_swarm());
    // The registry is the child's own, with swarm tools excluded, while memory, provider and gate
    // runner are compared as handles and must be the very same objects as the parent's.
    EXPECT_NE(child->tool_registry(), parent->tool_registry());
    EXPECT_EQ(child->memory(), parent->memory());
    EXPECT_EQ(child->provider_arc(), parent->provider_arc());
    EXPECT_TRUE(TurnAccess::ci_gate_runner_replaced(*child));
    EXPECT_EQ(TurnAccess::ci_gate_runner(*child), TurnAccess::ci_gate_runner(*parent));
    EXPECT_EQ(child->current_posture(), P::Plan);
    EXPECT_NE(child->session_cache_key(), parent->session_cache_key());
    EXPECT_NE(child->request_queue(), parent->request_queue());
    dz::core::EngineLocks::with_session(*child, [](dz::core::SessionStore& session) {
        EXPECT_EQ(session.active_messages()[0].content, "You are the specialist.");
    });
}

// ---------------------------------------------------------------- posture

TEST(AgentEngineSettingsTest, AbsentPostureReadsAsAcceptEditsAndStepsToPlan) {
    EngineHarness harness;
    auto engine = harness.engine();  // the default profile has no posture
    EXPECT_EQ(engine->current_posture(), P::AcceptEdits);
    // step_posture stores the next posture and returns it, so the value returned here and the one
    // read afterwards agree.
    EXPECT_EQ(engine->step_posture(), P::Plan);
    EXPECT_EQ(engine->current_posture(), P::Plan);
}

TEST(AgentEngineSettingsTest, FiveStepsFromAskGoRoundTheCycle) {
    EngineHarness harness;
    auto engine = harness.engine();
    engine->set_posture(P::Ask);
    std::vector<ExecutionPosture> seen;
    // Each entry is the posture after a step, so the starting Ask is not recorded first. It
    // appears as the fifth entry, once the cycle has closed.
    for (int i = 0; i < 5; ++i) seen.push_back(engine->step_posture());
    EXPECT_EQ(seen, (std::vector<ExecutionPosture>{P::AcceptEdits, P::Plan, P::AutoReview, P::FullAccess, P::Ask}));
}

TEST(AgentEngineSettingsTest, PostureChangeAnnouncesNothing) {
    EngineHarness harness;
    auto engine = harness.engine();
    cache_a_system_prompt(*engine);
    // Posture, reasoning effort and fallback providers are all changed here. None of them may drop
    // the cached system prompt or leave a repin reason pending.
    engine->step_posture();
    engine->set_reasoning_effort("high");
    engine->set_fallback_providers({"anthropic"});
    EXPECT_TRUE(has_cached_system_prompt(*engine));
    EXPECT_EQ(pending_reason(*engine), std::nullopt);
}

// ---------------------------------------------------------------- profiles

TEST(AgentEngineSettingsTest, UnknownProfileIsRefusedAndChangesNothing) {
    EngineHarness harness;
    auto engine = harness.engine();
    // A posture other than the default, so that a refused switch which reset it would be noticed.
    engine->set_posture(P::AutoReview);
    cache_a_system_prompt(*engine);
    // Taken after set_posture, so the later comparison covers only what set_profile does.
    const auto before_config = engine->config_snapshot();

    auto refused = engine->set_profile("  Nope ");
    ASSERT_FALSE(refused);
    // The message quotes the name exactly as given, with its spaces.
    EXPECT_EQ(refused.error().rendered(), "Unknown agent profile '  Nope '");
    EXPECT_EQ(engine->active_profile().id, "ruzedozev-architect");
    EXPECT_EQ(engine->config_snapshot(), before_config);
    EXPECT_EQ(engine->current_posture(), P::AutoReview);
    EXPECT_TRUE(has_cached_system_prompt(*engine));
    EXPECT_EQ(pending_reason(*engine), std::nullopt);
    // A refused switch does not make the choice explicit, unlike an unknown name in the
    // configuration the engine is built with.
    EXPECT_FALSE(engine->profile_explicit());
}

TEST(AgentEngineSettingsTest, ActivatingAProfileTakesItsPostureOnlyWhenItHasOne) {
    struct Case {
        const char* id;
        ExecutionPosture expected;
    };
    const Case cases[] = {{"strict-ci", P::Ask}, {"fast-patch", P::FullAccess}, {"research-readonly", P::Plan}};
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        // Starting from FullAccess makes the moves to Ask and Plan visible in the strict-ci and
        // research-readonly rows. The fast-patch row expects the posture to read the same after
        // the switch as before it.
        engine->set_posture(P::FullAccess);
        cache_a_system_prompt(*engine);
        auto activated = engine->set_profile(c.id);
        ASSERT_TRUE(activated) << c.id;
        EXPECT_EQ(activated->id, c.id);
        EXPECT_EQ(engine->active_profile().id, c.id);
        EXPECT_EQ(engine->config_snapshot().profile, c.id);
        EXPECT_EQ(engine->current_posture(), c.expected) << c.id;
        EXPECT_TRUE(engine->profile_explicit());
        // Switching the profile drops the cached prompt and leaves the reason pending; both belong
        // together, since the next prefix recorded will differ from the pinned one.
        EXPECT_FALSE(has_cached_system_prompt(*engine));
        EXPECT_EQ(pending_reason(*engine), "profile_switch");
    }
}

TEST(AgentEngineSettingsTest, WorkspaceProfilesAreMergedIntoTheListAndReadAfresh) {
    EngineHarness harness;
    // The engine is built before the workspace profiles exist, so finding them below shows that
    // the source is read again at the call.
    auto engine = harness.engine();
    // Shares its id with a built-in profile. It takes that profile's place, at index 2 of the
    // list, and is not appended, while the new ids follow the built-in ones in the order given.
    auto replaced = FakeAgentProfileSource::profile("fast-patch", P::Ask);
    replaced.methodology = "workspace version";
    harness.profiles->set_workspace_profiles({FakeAgentProfileSource::profile("team-a"), replaced,
                                              FakeAgentProfileSource::profile("team-b")});
    const auto listed = engine->list_profiles();
    std::vector<std::string> ids;
    for (const auto& profile : listed) ids.push_back(profile.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ruzedozev-architect", "strict-ci", "fast-patch", "research-readonly",
                                             "team-a", "team-b"}));
    EXPECT_EQ(listed[2].methodology, "workspace version");

    ASSERT_TRUE(engine->set_profile("team-b"));
    EXPECT_EQ(engine->active_profile().id, "team-b");
}

TEST(AgentEngineSettingsTest, CiGateRunsWithTheActiveProfilesPolicy) {
    EngineHarness harness;
    auto engine = harness.engine();
    ASSERT_TRUE(engine->set_profile("strict-ci"));
    const auto receipt = engine->run_ci_gate_now();
    EXPECT_TRUE(receipt.passed);
    // The recording runner passes every gate, so the receipt alone says little. The policy and
    // root it recorded show what the engine really handed over.
    ASSERT_EQ(harness.ci_runner->policies.size(), 1u);
    EXPECT_EQ(harness.ci_runner->policies[0].theme, "strict-ci-theme");
    EXPECT_EQ(harness.ci_runner->roots[0], EngineHarness::kRoot);
}

// ---------------------------------------------------------------- reasoning, fallbacks, swap

TEST(AgentEngineSettingsTest, ReasoningEffortIsStoredUntrimmedAndBlankClears) {
    EngineHarness harness;
    auto engine = harness.engine();
    engine->set_reasoning_effort(" high ");
    EXPECT_EQ(engine->config_snapshot().reasoning_effort, " high ");
    // Blank text clears the setting, although text with other content is kept with its surrounding
    // spaces.
    engine->set_reasoning_effort(" \t ");
    EXPECT_EQ(engine->config_snapshot().reasoning_effort, std::nullopt);
    // Sets a value first, so that the call with no value has something to clear.
    engine->set_reasoning_effort("low");
    engine->set_reasoning_effort(std::nullopt);
    EXPECT_EQ(engine->config_snapshot().reasoning_effort, std::nullopt);
}

TEST(AgentEngineSettingsTest, FallbackProvidersAreReplacedUnchanged) {
    EngineHarness harness;
    auto engine = harness.engine();
    // Padded, unknown and empty names are all kept: the setter neither trims nor validates, so
    // code that reads the list must expect such entries.
    engine->set_fallback_providers({" Anthropic ", "not-a-route", ""});
    EXPECT_EQ(engine->config_snapshot().fallback_providers,
              (std::vector<std::string>{" Anthropic ", "not-a-route", ""}));
}

TEST(AgentEngineSettingsTest, SwapInstallsBothAndAnnouncesARepin) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::vector<nlohmann::json> tools;
    // Pins a first prefix. Without it the prefix recorded after the swap would be the initial pin,
    // and no repin could be seen.
    dz::core::EngineLocks::with_prefix_tracker(*engine, [&](auto& tracker) {
        EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("system one", tools)).kind(),
                  PrefixPinStatus::Kind::PinnedInitial);
    });
    cache_a_system_prompt(*engine);

    AgentConfig next = engine->config_snapshot();
    next.model = "other-model";
    engine->swap_provider_and_config(next, std::make_shared<FakeLlmProvider>("other"));
    EXPECT_EQ(engine->config_snapshot().model, "other-model");
    EXPECT_EQ(engine->provider_arc()->name(), "other");
    EXPECT_FALSE(has_cached_system_prompt(*engine));
    dz::core::EngineLocks::with_prefix_tracker(*engine, [&](auto& tracker) {
        // The swap only leaves a reason pending; it surfaces when the next differing prefix is
        // recorded, here "system two" after "system one", and becomes part of the label.
        EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("system two", tools)).label(),
                  "repinned:provider_or_model_switch");
    });
}

// ---------------------------------------------------------------- prompt-cache key

TEST(AgentEngineCacheKeyTest, SetIgnoresBlankKeysAndStoresOthersUntrimmed) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::string original = engine->session_cache_key();
    // A blank key is ignored here, whereas switch_conversation_cache_key answers one by generating
    // a new key. The two also differ on padding: this setter keeps it, the switch trims it.
    engine->set_session_cache_key("   ");
    EXPECT_EQ(engine->session_cache_key(), original);
    engine->set_session_cache_key(" conv-1 ");
    EXPECT_EQ(engine->session_cache_key(), " conv-1 ");
}

TEST(AgentEngineCacheKeyTest, RotateMakesAFreshKeyCurrent) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::string original = engine->session_cache_key();
    const std::string rotated = engine->rotate_session_cache_key();
    EXPECT_NE(rotated, original);
    EXPECT_EQ(engine->session_cache_key(), rotated);
    EXPECT_TRUE(has_uuid_v4_shape(rotated));
}

TEST(AgentEngineCacheKeyTest, ConversationSwitchTakesTheTrimmedKeyOrMakesOne) {
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> expected;  // none: a newly generated key
    };
    const Case cases[] = {{"  conv-7  ", "conv-7"}, {std::nullopt, std::nullopt}, {"  \t", std::nullopt}};
    for (const auto& c : cases) {
        EngineHarness harness;
        auto engine = harness.engine();
        const std::string before = engine->session_cache_key();
        // The view points into the case's own string, which outlives the call. An absent key is
        // passed on as absent and not as empty text.
        const std::string result =
            engine->switch_conversation_cache_key(c.given ? std::optional<std::string_view>(*c.given) : std::nullopt);
        EXPECT_EQ(engine->session_cache_key(), result);
        if (c.expected) {
            EXPECT_EQ(result, *c.expected);
        } else {
            // A generated key cannot be predicted, so its shape is checked, and that it differs
            // from the one before.
            EXPECT_TRUE(has_uuid_v4_shape(result)) << result;
            EXPECT_NE(result, before);
        }
    }
}

TEST(AgentEngineCacheKeyTest, ConversationSwitchRepinsAndEndsTheToolTask) {
    EngineHarness harness;
    auto engine = harness.engine();
    const std::vector<nlohmann::json> tools;
    dz::core::EngineLocks::with_prefix_tracker(*engine, [&](auto& tracker) {
        tracker.record_prefix(PrefixFingerprint::from_wire_prefix("first", tools));
    });
    cache_a_system_prompt(*engine);
    // Unlocks a deferred tool, and the assertion after it confirms that the list is not empty.
    // Otherwise the emptiness checked after the switch would prove nothing.
    engine->tool_registry()->deferred_tools().touch_unlocked_lru("browser_use");
    ASSERT_FALSE(engine->tool_registry()->deferred_tools().unlocked_tools().empty());

    // One call has three effects checked below: the cached prompt is dropped, the unlocked tools
    // are cleared, and the next differing prefix is labelled as a repin caused by the conversation
    // switch.
    engine->switch_conversation_cache_key("conv-2");
    EXPECT_FALSE(has_cached_system_prompt(*engine));
    EXPECT_TRUE(engine->tool_registry()->deferred_tools().unlocked_tools().empty());
    dz::core::EngineLocks::with_prefix_tracker(*engine, [&](auto& tracker) {
        EXPECT_EQ(tracker.record_prefix(PrefixFingerprint::from_wire_prefix("second", tools)).label(),
                  "repinned:conversation_switch");
    });
}

} // namespace
