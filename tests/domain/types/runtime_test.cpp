// ctest-labels: s01
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "plumbing/json/codec.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using dz::domain::types::AgentConfig;
using dz::domain::types::CancellationToken;
using dz::domain::types::ExecutionOutcome;
using dz::domain::types::ExecutionPosture;
using dz::domain::types::SandboxPolicy;
using dz::domain::types::ScopedCancelCallback;
namespace dz_json = dz::plumbing::json;

// ---------------------------------------------------------------- configuration

dz::plumbing::env::Reader fake_env(std::map<std::string, std::string> vars) {
    // The reader owns the map by move, so it stays valid after fake_env returns. A missing name
    // gives nullopt, which keeps "unset" distinct from "set but empty".
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(AgentConfigDefaults, FillsTheBuiltInValues) {
    // The empty fake environment keeps a key set on the machine running the tests from reaching
    // api_key, which must be nullopt here.
    const AgentConfig c = AgentConfig::make_default(fake_env({}));
    EXPECT_EQ(c.provider, "openai");
    EXPECT_EQ(c.model, "gpt-6-luna");
    EXPECT_EQ(c.system_prompt,
              "You are DOVOZAD-UDIZA, a riveruvu local-first software engineering agent. Own the requested "
              "outcome from inspection through verified completion.");
    EXPECT_EQ(c.base_url, "https://api.openai.com/v1");
    EXPECT_TRUE(c.fallback_providers.empty());
    EXPECT_EQ(c.fallback_model, "gpt-6-luna");
    EXPECT_EQ(c.api_key, std::nullopt);
    EXPECT_EQ(c.reasoning_effort, std::nullopt);
    EXPECT_EQ(c.wire_dialect, std::nullopt);
    EXPECT_EQ(c.profile, "ruzedozev-architect");
    EXPECT_EQ(c.max_history_messages, 40u);
    EXPECT_EQ(c.context_window_tokens, 128000u);
    EXPECT_EQ(c.max_output_tokens, 8192u);
    EXPECT_EQ(c.request_timeout_ms, 120000u);
    EXPECT_TRUE(c.provider_keys.empty());
    EXPECT_TRUE(c.provider_endpoints.empty());
    EXPECT_EQ(c.temperature, 0.0f);
    EXPECT_EQ(c.max_rounds, 32u);
}

// Unset and empty both mean no key. Byte 0xFF cannot occur in UTF-8, so the last row must be
// dropped as a whole, not repaired or passed on.
TEST(AgentConfigDefaults, TakesTheApiKeyOnlyWhenSetNonEmptyAndUtf8) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"sk-test", "sk-test"},
        {"  sk-padded  ", "  sk-padded  "}, // used unchanged, not trimmed
        {"sk-\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        // The variable is added just for rows that have a value, so the unset row and the empty
        // row take different paths through the reader.
        if (c.value) vars["OPENAI_API_KEY"] = *c.value;
        EXPECT_EQ(AgentConfig::make_default(fake_env(vars)).api_key, c.expected) << c.value.value_or("<unset>");
    }
}

TEST(AgentConfigDefaults, ReadsTheProcessEnvironmentByDefault) {
    // Without an argument make_default reads the real process environment, and it does so on each
    // call: the second call below sees the emptied variable, not the earlier key. The spaces
    // around the key survive here too.
    dz::testing::ScopedEnv env("OPENAI_API_KEY", " sk-env ");
    EXPECT_EQ(AgentConfig::make_default().api_key, " sk-env ");
    env.set("OPENAI_API_KEY", "");
    EXPECT_EQ(AgentConfig::make_default().api_key, std::nullopt);
}

// ---------------------------------------------------------------- postures

TEST(ExecutionPostureTables, GiveLabelsWireNamesDisplayNamesAndPolicies) {
    struct Row {
        ExecutionPosture stop;
        std::string_view label, wire, display, sandbox;
        ExecutionPosture next;
    };
    // The rows stand in stepping order, each naming the next one as its successor and the last
    // leading back to Ask. Labels join words with hyphens and wire names with underscores, so the
    // two cannot be swapped for the two-word postures.
    const Row rows[] = {
        {ExecutionPosture::Ask, "ask", "ask", "Ask", "WorkspaceWrite { allow_network: true }",
         ExecutionPosture::AcceptEdits},
        {ExecutionPosture::AcceptEdits, "accept-edits", "accept_edits", "Accept Edits",
         "WorkspaceWrite { allow_network: true }", ExecutionPosture::Plan},
        {ExecutionPosture::Plan, "plan", "plan", "Plan", "ReadOnly", ExecutionPosture::AutoReview},
        {ExecutionPosture::AutoReview, "auto-review", "auto_review", "Auto-Review",
         "WorkspaceWrite { allow_network: true }", ExecutionPosture::FullAccess},
        {ExecutionPosture::FullAccess, "full-access", "full_access", "Full Access", "Unrestricted",
         ExecutionPosture::Ask},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.stop.label(), r.label);
        EXPECT_EQ(r.stop.wire_name(), r.wire);
        EXPECT_EQ(r.stop.display_name(), r.display);
        EXPECT_EQ(r.stop.sandbox_policy().text(), r.sandbox);
        EXPECT_TRUE(r.stop.next_stop() == r.next) << r.label;
    }
}

TEST(ExecutionPostureTables, SandboxPoliciesByStop) {
    EXPECT_EQ(ExecutionPosture(ExecutionPosture::Plan).sandbox_policy(), SandboxPolicy::read_only());
    EXPECT_EQ(ExecutionPosture(ExecutionPosture::FullAccess).sandbox_policy(), SandboxPolicy::unrestricted());
    // These three postures share one sandbox policy, so the policy alone cannot tell which of them
    // is in force. The loop variable is a bare enumerator and has to be wrapped to reach the
    // method.
    for (auto stop : {ExecutionPosture::Ask, ExecutionPosture::AcceptEdits, ExecutionPosture::AutoReview}) {
        EXPECT_EQ(ExecutionPosture(stop).sandbox_policy(), SandboxPolicy::workspace_write(true));
    }
}

// The text for workspace_write(false) is checked here because none of the five postures yields
// that policy.
TEST(SandboxPolicyText, NamesTheVariantAndItsField) {
    EXPECT_EQ(SandboxPolicy::read_only().text(), "ReadOnly");
    EXPECT_EQ(SandboxPolicy::workspace_write(true).text(), "WorkspaceWrite { allow_network: true }");
    EXPECT_EQ(SandboxPolicy::workspace_write(false).text(), "WorkspaceWrite { allow_network: false }");
    EXPECT_EQ(SandboxPolicy::unrestricted().text(), "Unrestricted");
}

TEST(ExecutionPostureParse, AcceptsLabelsAndAliasesAfterNormalising) {
    struct Case {
        std::string_view text;
        std::optional<ExecutionPosture::Stop> expected;
    };
    // Text is trimmed, lowercased and has underscores turned into hyphens before the lookup. A
    // space inside the word is left alone, so "read_only" gives Plan but "read only" is refused.
    // Take care with the near neighbours "auto", which means FullAccess, and "auto-review", which
    // means AutoReview.
    const Case cases[] = {
        {"  Accept_Edits  ", ExecutionPosture::AcceptEdits},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"readonly", ExecutionPosture::Plan},
        {"read_only", ExecutionPosture::Plan},
        {"READ-ONLY", ExecutionPosture::Plan},
        {"auto", ExecutionPosture::FullAccess},
        {"auto-review", ExecutionPosture::AutoReview},
        {"yolo", std::nullopt},
        {"read only", std::nullopt},
        {"plan!", std::nullopt},
        // Every word of the alias table.
        {"ask", ExecutionPosture::Ask},
        {"suggest", ExecutionPosture::Ask},
        {"interactive", ExecutionPosture::Ask},
        {"accept-edits", ExecutionPosture::AcceptEdits},
        {"acceptedits", ExecutionPosture::AcceptEdits},
        {"work", ExecutionPosture::AcceptEdits},
        {"balanced", ExecutionPosture::AcceptEdits},
        {"plan", ExecutionPosture::Plan},
        {"strict", ExecutionPosture::Plan},
        {"autoreview", ExecutionPosture::AutoReview},
        {"review", ExecutionPosture::AutoReview},
        {"guardian", ExecutionPosture::AutoReview},
        {"full-access", ExecutionPosture::FullAccess},
        {"fullaccess", ExecutionPosture::FullAccess},
        {"bypass", ExecutionPosture::FullAccess},
        {"autonomous", ExecutionPosture::FullAccess},
        // Unicode white space around the word is trimmed too.
        {"\xC2\xA0plan\xE3\x80\x80", ExecutionPosture::Plan},
    };
    for (const auto& c : cases) {
        auto got = ExecutionPosture::parse_label(c.text);
        // Comparing presence first, with an assert, means that both optionals hold a value when
        // they are dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
        if (got) {
            EXPECT_TRUE(*got == *c.expected) << "'" << c.text << "'";
        }
    }
}

TEST(ExecutionPostureStepping, FiveStepsReturnToTheStartAndNoneStepsToPlan) {
    for (auto start : ExecutionPosture::kStops) {
        ExecutionPosture p = start;
        // From Plan the steps go AutoReview, FullAccess, Ask, AcceptEdits and back to Plan. Adding
        // a posture to the cycle means changing the count of five here.
        for (int i = 0; i < 5; ++i) p = p.next_stop();
        EXPECT_TRUE(p == start) << ExecutionPosture(start).label();
    }
    // An unset posture steps as if AcceptEdits were in force, which the next line confirms, and
    // the successor of AcceptEdits is Plan.
    EXPECT_TRUE(ExecutionPosture::step_from(std::nullopt) == ExecutionPosture::Plan);
    EXPECT_TRUE(ExecutionPosture::in_force(std::nullopt) == ExecutionPosture::AcceptEdits);
    EXPECT_TRUE(ExecutionPosture::step_from(ExecutionPosture::FullAccess) == ExecutionPosture::Ask);
}

// One table decides the posture nobody chose, for the prompt that shows it and the turn that
// enforces it alike.
TEST(ExecutionPostureUnset, ByTheAuthorityOfWhoeverRunsTheTurns) {
    // A higher number gives a more cautious default: 0 and 1 give AutoReview, 2 gives AcceptEdits,
    // and from 3 upwards it is Ask. The row for 200 checks that large values also end at Ask and
    // do not fall out of the table.
    const std::vector<std::pair<std::uint8_t, ExecutionPosture::Stop>> rows = {
        {0, ExecutionPosture::AutoReview}, {1, ExecutionPosture::AutoReview}, {2, ExecutionPosture::AcceptEdits},
        {3, ExecutionPosture::Ask},        {4, ExecutionPosture::Ask},        {200, ExecutionPosture::Ask},
    };
    for (const auto& [authority, stop] : rows) {
        // The cast to int matters for the failure message, since a std::uint8_t would be streamed
        // as a character.
        EXPECT_TRUE(ExecutionPosture::when_unset(authority) == stop) << int(authority);
        EXPECT_TRUE(ExecutionPosture::in_force(std::nullopt, authority) == stop) << int(authority);
        // A posture that was chosen wins whatever the authority; the table is consulted just for
        // the unset case.
        EXPECT_TRUE(ExecutionPosture::in_force(ExecutionPosture::Plan, authority) == ExecutionPosture::Plan);
    }
    // The named constants are tied to the posture they lead to, so renumbering the authorities
    // without moving the constants fails here.
    EXPECT_TRUE(ExecutionPosture::when_unset(ExecutionPosture::kAttendedAuthority) == ExecutionPosture::AcceptEdits);
    EXPECT_TRUE(ExecutionPosture::when_unset(ExecutionPosture::kUnattendedAuthority) == ExecutionPosture::AutoReview);
}

// Minimal record that gives the posture a field to be read from and written to, since the JSON
// calls below work on whole records.
struct PostureHolder {
    ExecutionPosture posture = ExecutionPosture::Ask;
};

} // namespace

// A specialisation has to be declared in a namespace that encloses its template, so the unnamed
// namespace is closed before it and reopened after. It must also come before the first read or
// write of PostureHolder.
template <>
struct dz::plumbing::json::RecordTraits<PostureHolder> {
    static constexpr std::string_view name = "PostureHolder";
    static constexpr auto fields = std::make_tuple(field("posture", &PostureHolder::posture));
};

namespace {

TEST(ExecutionPostureJson, ReadsAndWritesOnlyWireNames) {
    // Each posture is written and read back, so a wire name that the writer and the reader spell
    // differently would fail.
    for (auto stop : ExecutionPosture::kStops) {
        PostureHolder h{stop};
        const std::string text = dz_json::to_compact(h);
        EXPECT_EQ(text, "{\"posture\":\"" + std::string(ExecutionPosture(stop).wire_name()) + "\"}");
        auto back = dz_json::read_record<PostureHolder>(text);
        ASSERT_TRUE(back.has_value()) << back.error().what();
        EXPECT_TRUE(back->posture == stop);
    }
    // parse_label accepts all four of these words, but JSON takes the exact wire name alone: no
    // hyphenated label, no other letter case, no alias. Stored or transmitted data therefore has
    // one spelling per posture.
    const std::string refused[] = {"accept-edits", "Accept_Edits", "auto", "readonly"};
    for (const auto& word : refused) {
        const std::string text = "{\"posture\":\"" + word + "\"}";
        auto r = dz_json::read_record<PostureHolder>(text);
        ASSERT_FALSE(r.has_value()) << word;
        // The reported column is that of the value's closing quote, one before the final brace.
        // For "auto" the text is 18 characters long and the error names column 17.
        EXPECT_EQ(r.error().what(), "unknown variant `" + word +
                                        "`, expected one of `ask`, `accept_edits`, `plan`, `auto_review`, "
                                        "`full_access` at line 1 column " +
                                        std::to_string(text.size() - 1));
    }
}

// ---------------------------------------------------------------- outcome

TEST(ExecutionOutcomeJson, WritesItsTextUnderOutcome) {
    const std::pair<ExecutionOutcome, std::string> cases[] = {
        {ExecutionOutcome::Completed, "completed"},
        {ExecutionOutcome::Failed, "failed"},
        {ExecutionOutcome::Cancelled, "cancelled"},
        {ExecutionOutcome::Deferred, "deferred"},
    };
    for (const auto& [outcome, text] : cases) {
        nlohmann::json object = nlohmann::json::object();
        // The extra member shows that write_outcome adds to an object without disturbing what is
        // there. "outcome" comes out ahead of "runId" because nlohmann::json keeps object keys
        // sorted, not in insertion order.
        object["runId"] = "r1";
        dz::domain::types::write_outcome(object, outcome);
        EXPECT_EQ(dz_json::to_compact(object), R"({"outcome":")" + text + R"(","runId":"r1"})");

        // The Writer overload emits one member and no braces, so the caller has to open the object
        // before the call and close it afterwards.
        dz_json::Writer w;
        w.begin_object();
        dz::domain::types::write_outcome(w, outcome);
        w.end_object();
        EXPECT_EQ(w.str(), R"({"outcome":")" + text + R"("})");
    }
}

// ---------------------------------------------------------------- cancellation

TEST(CancellationTokenFlag, StartsLiveAndCopiesShareOneFlag) {
    CancellationToken token;
    CancellationToken copy = token;
    CancellationToken other;
    EXPECT_FALSE(token.is_cancelled());
    // Cancelling through the copy must show on the original, while a separately constructed token
    // keeps a flag of its own.
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(copy.same_token(token));
    EXPECT_FALSE(other.is_cancelled());
    EXPECT_FALSE(other.same_token(token));
}

TEST(CancellationTokenWait, CompletesAtOnceWhenCancelledBeforeWaiting) {
    CancellationToken token;
    token.cancel();
    token.wait();
    // The flag counts before the deadline: with no time to wait, or a deadline one second in the
    // past, a cancelled token still reports true and not a timeout.
    EXPECT_TRUE(token.wait_for(std::chrono::milliseconds(0)));
    EXPECT_TRUE(token.wait_until(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
}

TEST(CancellationTokenWait, TwoWaitersOnCopiesBothWakeAfterOneCancel) {
    CancellationToken token;
    // The latch holds back the cancel until both threads are running. A thread may still be just
    // short of wait() at that moment, and that is fine, because waiting on a token already
    // cancelled returns at once.
    std::latch started(2);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        // Each thread captures its own copy of the token, so this also checks that a cancel on the
        // original wakes waiters on copies.
        waiters.emplace_back([copy = token, &started, &woken] {
            started.count_down();
            copy.wait();
            woken.fetch_add(1);
        });
    }
    started.wait();
    token.cancel();
    // Joining first makes the count final; a waiter that was never woken would hang here instead
    // of failing the comparison.
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(CancellationTokenWait, TimedWaitExpiresOnALiveToken) {
    CancellationToken token;
    // False means that the time ran out. The last check makes sure that an expired wait leaves the
    // token live for its other users.
    EXPECT_FALSE(token.wait_for(std::chrono::milliseconds(1)));
    EXPECT_FALSE(token.wait_until(std::chrono::steady_clock::now()));
    EXPECT_FALSE(token.is_cancelled());
}

TEST(CancellationTokenCallbacks, RunOnceEvenWhenCancelledTwice) {
    CancellationToken token;
    int runs = 0;
    token.on_cancel([&] { ++runs; });
    token.cancel();
    token.cancel();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationTokenCallbacks, RegisteredAfterCancelRunsAtOnce) {
    CancellationToken token;
    token.cancel();
    bool ran = false;
    // The callback runs inside on_cancel itself, before it returns. Nothing stays registered, so
    // the caller gets kNoCallback instead of an id to remove.
    EXPECT_EQ(token.on_cancel([&] { ran = true; }), CancellationToken::kNoCallback);
    EXPECT_TRUE(ran);
}

TEST(CancellationTokenCallbacks, RemovedCallbackNeverRuns) {
    CancellationToken token;
    bool removed_ran = false;
    bool kept_ran = false;
    auto id = token.on_cancel([&] { removed_ran = true; });
    token.on_cancel([&] { kept_ran = true; });
    EXPECT_TRUE(token.remove_callback(id));
    // The first removal used up the id, so a second one reports false and changes nothing.
    EXPECT_FALSE(token.remove_callback(id));
    {
        // The scoped registration ends with the block, before the cancel. It sets the same flag as
        // the callback removed by hand, so a failure of either kind of removal shows in
        // removed_ran.
        ScopedCancelCallback scoped(token, [&] { removed_ran = true; });
    }
    token.cancel();
    EXPECT_FALSE(removed_ran);
    EXPECT_TRUE(kept_ran);
}

TEST(CancellationTokenCallbacks, MayUseTheTokenWhileCancelRunsThem) {
    CancellationToken token;
    // Declared ahead of the registration because the callback captures it by reference and needs
    // its own id, which on_cancel returns later. The assignment is complete before cancel() runs
    // the callback.
    CancellationToken::CallbackId self = CancellationToken::kNoCallback;
    bool nested_ran = false;
    // Starts as true so that the false expected at the end proves that the callback got as far as
    // its remove_callback call.
    bool self_removed = true;
    self = token.on_cancel([&] {
        // The flag is already set when callbacks run. The calls that follow re-enter the token
        // from inside cancel(), so running callbacks under a non-recursive lock that those methods
        // also take would deadlock.
        EXPECT_TRUE(token.is_cancelled());
        token.cancel();                                      // a second cancel does nothing
        token.on_cancel([&] { nested_ran = true; });         // runs at once
        self_removed = token.remove_callback(self);          // not registered any more; no wait
    });
    token.cancel();
    EXPECT_TRUE(nested_ran);
    EXPECT_FALSE(self_removed);
}

TEST(CancellationTokenCallbacks, RemovalWaitsForACallbackRunningOnAnotherThread) {
    CancellationToken token;
    std::latch entered(1);
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto id = token.on_cancel([&] {
        entered.count_down();
        dz::testing::wait_until([&] { return release.load(); });
        finished.store(true);
    });
    std::thread canceller([&] { token.cancel(); });
    // Makes sure that the callback is already running on the other thread; an earlier removal
    // could simply unregister it and return true.
    entered.wait();
    // The release comes from a third thread because this one is about to block in remove_callback,
    // which cannot return until the callback has ended.
    std::thread releaser([&] { release.store(true); });
    // False says that the callback was no longer there to remove, but the call returns after it
    // has finished. A caller may then destroy what the callback captured by reference. Removal
    // from within the callback itself must not wait, since it would wait for itself.
    EXPECT_FALSE(token.remove_callback(id));
    // Checked before the canceller is joined, so the guarantee has to come from the wait in
    // remove_callback and not from the join.
    EXPECT_TRUE(finished.load());
    releaser.join();
    canceller.join();
}

} // namespace
