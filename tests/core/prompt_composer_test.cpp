// ctest-labels: s04
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/prompt_composer.hpp"
#include "support/fakes/fake_skills_ingestor.hpp"
#include "support/fakes/fake_workspace_prompt_probe.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "plumbing/regex.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::core::ComposedPrompt;
using dz::core::PromptBudget;
using dz::core::PromptComposer;
using dz::core::SessionStore;
using dz::domain::MemoryStore;
using dz::domain::SystemPromptSpec;
using dz::domain::types::AgentConfig;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ExecutionPosture;

AgentConfig test_config() {
    return AgentConfig::make_default([](const std::string&) { return std::optional<std::string>(); });
}

class PromptComposerTest : public ::testing::Test {
protected:
    ComposedPrompt compose(ExecutionPosture posture = ExecutionPosture::Ask,
                           std::optional<std::string_view> pinned = std::nullopt, std::uint64_t schema_tokens = 0) {
        PromptComposer composer(probe, skills);
        auto composed = composer.compose_with_posture(config, ws.path(), session, memory, schema_tokens,
                                                      SystemPromptSpec{}, posture, pinned);
        EXPECT_TRUE(composed.has_value());
        return composed.value_or(ComposedPrompt{});
    }

    dz::testing::TempDir ws;
    dz::testing::FakeWorkspacePromptProbe probe;
    dz::testing::FakeSkillsIngestor skills;
    AgentConfig config = test_config();
    SessionStore session = SessionStore::with_system_prompt("/ws", "stored system prompt");
    MemoryStore memory;
};

TEST(PromptBudgetTest, FloorsAndCaps) {
    AgentConfig config = test_config();
    PromptBudget b = PromptBudget::compute(config, 0, 0, 0);
    EXPECT_EQ(b.window, 128000u);
    EXPECT_EQ(b.output_reserve, 8192u);
    EXPECT_EQ(b.safety_margin, 4096u);
    EXPECT_EQ(b.available, 115712u);
    EXPECT_EQ(b.history_budget, 115712u);

    config.context_window_tokens = 2000;
    config.max_output_tokens = 100;
    b = PromptBudget::compute(config, 0, 0, 0);
    EXPECT_EQ(b.window, 4096u);
    EXPECT_EQ(b.output_reserve, 256u);
    EXPECT_EQ(b.safety_margin, 256u);
    EXPECT_EQ(b.available, 4096u - 256u - 256u);

    config.max_output_tokens = 100000;
    b = PromptBudget::compute(config, 0, 0, 0);
    EXPECT_EQ(b.output_reserve, 2048u);
    EXPECT_EQ(b.available, 4096u - 2048u - 256u);

    config = test_config();
    b = PromptBudget::compute(config, 1'000'000, 0, 0);
    EXPECT_EQ(b.system_tokens, 250000u);
    EXPECT_EQ(b.history_budget, 512u);

    b = PromptBudget::compute(config, 5, 9, 100);
    EXPECT_EQ(b.used, 2u + 3u + 100u);
    EXPECT_EQ(b.history_budget, 115712u - 105u);
}

TEST_F(PromptComposerTest, PutsTheRenderedSystemPromptFirstAndSkipsStoredSystemMessages) {
    session.add_message(ChatMessage::make(ChatRole::User, "hello"));
    session.add_message(ChatMessage::make(ChatRole::System, "late system note"));
    session.add_message(ChatMessage::make(ChatRole::Assistant, "hi"));
    const ComposedPrompt composed = compose(ExecutionPosture::AcceptEdits);

    ASSERT_EQ(composed.messages.size(), 3u);
    EXPECT_EQ(composed.messages[0].role, ChatRole::System);
    const std::string& system = composed.messages[0].content;
    EXPECT_TRUE(system.starts_with(dz::domain::kDefaultIdentity));
    EXPECT_EQ(system.find("\n\n# Mandate"), dz::domain::kDefaultIdentity.size());
    EXPECT_NE(composed.messages[0].content.find("\n\n# Environment\n- Workspace: " + ws.path().string() +
                                                " | OS: macos | Shell: /bin/zsh | Model: gpt-6-luna"),
              std::string::npos);
    // The fake's one built-in skill arrives through the skill cache.
    EXPECT_NE(composed.messages[0].content.find("  - \"builtin-docs\": \"Built-in documentation skill.\""),
              std::string::npos);
    EXPECT_EQ(composed.messages[1].content, "hello");
    EXPECT_EQ(composed.messages[2].content, "hi");
    EXPECT_EQ(probe.calls(), 1);
}

TEST_F(PromptComposerTest, UsesAPinnedSystemTextAsItIs) {
    session.add_message(ChatMessage::make(ChatRole::User, "hello"));
    const ComposedPrompt composed = compose(ExecutionPosture::AcceptEdits, "pinned prompt");
    EXPECT_EQ(composed.messages[0].content, "pinned prompt");
    EXPECT_EQ(probe.calls(), 0);
}

TEST_F(PromptComposerTest, UsesASpecialistsConfiguredPrompt) {
    config.system_prompt =
        "You are Tester, a specialist in Zer Ozevuv working for a parent coordinator.\n- Complete ONLY your scope.";
    session.add_message(ChatMessage::make(ChatRole::User, "hello"));
    EXPECT_EQ(compose().messages[0].content, config.system_prompt);
    EXPECT_EQ(probe.calls(), 0);
}

TEST_F(PromptComposerTest, AttachesTheContextUpdateToTheLastUserMessage) {
    memory.save_memory("deploy", "fridays", "fact");
    session.add_message(ChatMessage::make(ChatRole::User, "first"));
    session.add_message(ChatMessage::make(ChatRole::Assistant, "ok"));
    session.add_message(ChatMessage::make(ChatRole::User, "second"));
    session.add_message(ChatMessage::make(ChatRole::Tool, "result"));
    const ComposedPrompt composed = compose(ExecutionPosture::Plan);

    ASSERT_EQ(composed.messages.size(), 5u);
    EXPECT_EQ(composed.messages[1].content, "first");
    const std::string& last_user = composed.messages[3].content;
    EXPECT_TRUE(last_user.starts_with("second\n\n<context_update trust=\"untrusted-session-delta\">\n"
                                      "active_posture: Plan (plan)\nZIVI-MEMORY/1\n{\"memories\":[{\"category\":"))
        << last_user;
    EXPECT_TRUE(last_user.ends_with("\n</context_update>"));
    EXPECT_EQ(composed.messages[4].content, "result");
    // The session itself is not changed.
    EXPECT_EQ(session.active_messages()[3].content, "second");
}

TEST_F(PromptComposerTest, AddsNoUpdateForAcceptEditsWithoutMemories) {
    session.add_message(ChatMessage::make(ChatRole::User, "hello"));
    EXPECT_EQ(compose(ExecutionPosture::AcceptEdits).messages[1].content, "hello");
}

TEST_F(PromptComposerTest, DoesNotAttachASecondUpdate) {
    session.add_message(
        ChatMessage::make(ChatRole::User, "hello\n\n<context_update trust=\"untrusted-session-delta\">\nx\n</context_update>"));
    const ComposedPrompt composed = compose(ExecutionPosture::Ask);
    EXPECT_EQ(composed.messages[1].content, session.active_messages()[1].content);
}

TEST_F(PromptComposerTest, DropsTheUpdateWhenNoUserMessageRemains) {
    session.add_message(ChatMessage::make(ChatRole::Assistant, "only the assistant"));
    const ComposedPrompt composed = compose(ExecutionPosture::Ask);
    for (const auto& m : composed.messages) {
        EXPECT_EQ(m.content.find("<context_update"), std::string::npos);
    }
}

TEST_F(PromptComposerTest, CutsHistoryToTheBudget) {
    config.context_window_tokens = 2000;  // counts as 4,096
    for (int i = 0; i < 50; ++i) {
        session.add_message(ChatMessage::make(ChatRole::User, std::string(400, 'u')));
        session.add_message(ChatMessage::make(ChatRole::Assistant, std::string(400, 'a')));
    }
    const ComposedPrompt composed = compose(ExecutionPosture::AcceptEdits, "sys");
    const PromptBudget budget = PromptBudget::compute(config, 3, 0, 0);
    EXPECT_LT(composed.messages.size(), 101u);
    EXPECT_LE(dz::core::estimate_tokens(composed.messages), budget.system_tokens + budget.history_budget);
    EXPECT_EQ(composed.messages[1].role, ChatRole::User);
}

TEST_F(PromptComposerTest, SummarisesTheComposition) {
    session.add_message(ChatMessage::make(ChatRole::User, "hello"));
    const ComposedPrompt composed = compose(ExecutionPosture::Ask, std::nullopt, 1234);
    const auto pattern = dz::plumbing::Regex::fixed(R"(^\[system=[0-9]+t, msgs=[0-9]+, posture=ask, budget=[0-9]+t\]$)");
    EXPECT_TRUE(pattern.matches(composed.summary)) << composed.summary;
    EXPECT_NE(composed.summary.find("msgs=2,"), std::string::npos);

    const ComposedPrompt pinned = compose(ExecutionPosture::FullAccess, "12345678");
    const auto update = dz::domain::format_append_only_context_update(std::nullopt, ExecutionPosture::FullAccess);
    const PromptBudget budget = PromptBudget::compute(config, 8, update->size(), 0);
    EXPECT_EQ(pinned.summary,
              "[system=2t, msgs=2, posture=full_access, budget=" + std::to_string(budget.history_budget) + "t]");
}

} // namespace
