// ctest-labels: s10
// The model selection after a slash instruction: the refresh itself, and the runner's
// "models.changed" event before the run's final state.
#include <gtest/gtest.h>

#include "core/engine_support.hpp"
#include "ui/worker/model_selection_refresh.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/turn_runner.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::AgentConfig;
using nlohmann::json;

WorkerSharedState kept_selection() {
    auto state = WorkerSharedState::with_initial_model("gpt-5", 1000);
    state.provider = "openai";
    state.reasoning_effort = "default";
    return state;
}

TEST(ModelSelectionRefresh, FollowsTheEngineConfigurationAndKeepsTheProviderForScripted) {
    struct Case {
        const char* name;
        std::string provider;
        std::string model;
        std::optional<std::string> reasoning;
        bool changed;
        std::string kept_provider;
        std::string kept_reasoning;
    };
    const std::vector<Case> cases = {
        {"nothing changed", "openai", "gpt-5", std::nullopt, false, "openai", "default"},
        {"only the reasoning", "openai", "gpt-5", "high", true, "openai", "high"},
        {"another provider and model", "anthropic", "claude-x", std::nullopt, true, "anthropic", "default"},
        {"the scripted provider alone", "scripted", "gpt-5", std::nullopt, false, "openai", "default"},
        {"scripted with another model", "scripted", "script-1", std::nullopt, true, "openai", "default"},
        {"an empty provider", "", "gpt-5", "LOW", true, "openai", "low"},
    };
    for (const auto& c : cases) {
        auto state = kept_selection();
        AgentConfig config = dz::testing::EngineHarness::config();
        config.provider = c.provider;
        config.model = c.model;
        config.reasoning_effort = c.reasoning;
        const auto catalogue = refresh_model_selection(state, config);
        EXPECT_EQ(catalogue.has_value(), c.changed) << c.name;
        EXPECT_EQ(state.provider, c.kept_provider) << c.name;
        EXPECT_EQ(state.reasoning_effort, c.kept_reasoning) << c.name;
        EXPECT_EQ(state.model_revision, c.changed ? 2u : 1u) << c.name;
        if (!catalogue) {
            EXPECT_TRUE(state.recent_selections.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(state.model, c.model) << c.name;
        EXPECT_EQ(catalogue->at("provider"), c.kept_provider) << c.name;
        EXPECT_EQ(catalogue->at("model"), c.model) << c.name;
        EXPECT_EQ(catalogue->at("revision"), 2) << c.name;
        ASSERT_FALSE(state.recent_selections.empty()) << c.name;
        EXPECT_EQ(state.recent_selections.front().provider, c.kept_provider) << c.name;
    }
}

// "/reasoning <level>" sets the effort; "/noop" answers and changes nothing.
class ReasoningSlash : public dz::core::ISlashCommandHandler {
public:
    std::optional<std::string> handle_slash_command(dz::core::AgentEngine& engine,
                                                    std::string_view input) const override {
        constexpr std::string_view kReasoning = "/reasoning ";
        input.remove_prefix(std::min(input.find_first_not_of(' '), input.size()));
        if (input.starts_with(kReasoning)) {
            engine.set_reasoning_effort(input.substr(kReasoning.size()));
            return "Reasoning set.";
        }
        if (input == "/noop") return "Nothing to do.";
        return std::nullopt;
    }
};

class SlashRuns : public ::testing::Test {
protected:
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<json>> lines = std::make_shared<std::vector<json>>();
    dz::testing::EngineHarness harness;
    std::shared_ptr<dz::core::AgentEngine> engine = [this] {
        auto services = harness.services();
        services.slash_commands = std::make_shared<ReasoningSlash>();
        return dz::core::AgentEngine::create(dz::testing::EngineHarness::kRoot,
                                             dz::testing::EngineHarness::config(),
                                             std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                             std::move(services));
    }();
    WorkerHandles handles = [this] {
        auto out = WorkerStdout::with_sink([mutex = mutex, lines = lines](std::string_view line) {
            std::lock_guard lock(*mutex);
            lines->push_back(json::parse(line));
            return true;
        });
        auto state = WorkerSharedState::with_initial_model(engine->config_snapshot().model, 1000);
        return make_worker_handles(engine, std::make_shared<dz::infrastructure::ProjectRunner>(), out,
                                   std::move(state));
    }();

    // Runs one instruction to its end and gives the types of the events written for it.
    std::vector<json> run(const std::string& text, bool current_shape = true) {
        {
            std::lock_guard lock(*mutex);
            lines->clear();
        }
        SubmittedTurn turn;
        turn.run_id = "run_1_" + std::to_string(++runs_);
        turn.request_id = "s" + std::to_string(runs_);
        turn.workspace = "ws";
        turn.session = "sess";
        turn.instruction = text;
        turn.current_shape = current_shape;
        turn.interactive_approval = false;
        turn.queued_record = queued_run_record(QueuedRun{turn.run_id, turn.request_id, text, "sess",
                                                         "main", "accept_edits", runs_, 1000});
        handles.state->with([&](WorkerSharedState& state) { state.store_run(turn.queued_record); });
        WorkerTurnRunner().run_submitted_turn(handles, std::move(turn));
        std::lock_guard lock(*mutex);
        return *lines;
    }

    static std::vector<std::string> types(const std::vector<json>& out) {
        std::vector<std::string> names;
        for (const auto& line : out) names.push_back(line.value("type", line.value("kind", "")));
        return names;
    }

private:
    std::uint64_t runs_ = 0;
};

TEST_F(SlashRuns, AChangedSelectionIsAnnouncedBeforeTheFinalStateAndOnlyThen) {
    auto out = run("  /reasoning high");
    auto names = types(out);
    ASSERT_GE(out.size(), 3u);
    ASSERT_EQ(names.back(), "run.state");
    ASSERT_EQ(names[names.size() - 2], "models.changed") << json(names).dump();
    const json& changed = out[out.size() - 2];
    EXPECT_EQ(changed.at("payload").at("reasoningEffort"), "high");
    EXPECT_EQ(changed.at("payload").at("revision"), 2);
    EXPECT_EQ(changed.at("workspace"), "ws");
    EXPECT_EQ(changed.at("session"), "sess");
    EXPECT_LT(changed.at("seq").get<std::uint64_t>(), out.back().at("seq").get<std::uint64_t>());
    EXPECT_EQ(out.back().at("payload").at("state"), "completed");
    handles.state->with([](WorkerSharedState& state) {
        EXPECT_EQ(state.reasoning_effort, "high");
        EXPECT_EQ(state.model_revision, 2u);
    });

    // The same setting again, and a command that changes nothing: no event.
    for (const std::string text : {"/reasoning high", "/noop"}) {
        names = types(run(text));
        EXPECT_EQ(std::ranges::count(names, "models.changed"), 0) << text;
        EXPECT_EQ(names.back(), "run.state") << text;
    }

    // The older shape refreshes the selection but writes only its reply.
    out = run("/reasoning low", false);
    names = types(out);
    EXPECT_EQ(std::ranges::count(names, "models.changed"), 0);
    EXPECT_EQ(out.back().at("result").at("isSlashCommand"), true);
    handles.state->with([](WorkerSharedState& state) {
        EXPECT_EQ(state.reasoning_effort, "low");
        EXPECT_EQ(state.model_revision, 3u);
    });
}

} // namespace
