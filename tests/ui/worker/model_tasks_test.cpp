// ctest-labels: s10
// The model task bodies over an in-memory engine and recorded services.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "ui/worker/model_tasks.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using nlohmann::json;

class ModelTasks : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    dz::testing::TempDir home;
    int live_refreshes = 0;
    int background_refreshes = 0;
    std::vector<std::string> discovered;
    std::vector<std::tuple<std::string, dz::core::ProviderKeyVault, bool>> discover_calls;

    ModelTaskServices services() {
        ModelTaskServices s;
        s.detect_local_models = [] { return std::vector<std::string>{"llama3:8b"}; };
        s.refresh_live_catalog = [this] { ++live_refreshes; };
        s.refresh_catalog_in_background = [this] { ++background_refreshes; };
        s.discover = [this](std::string_view provider, const dz::core::ProviderKeyVault& vault, bool refresh) {
            discover_calls.emplace_back(std::string(provider), vault, refresh);
            return discovered;
        };
        s.env = [home = home.path().string()](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            return std::nullopt;
        };
        return s;
    }

    void select(json params, std::uint64_t ticket) {
        run_models_select(request("models.select", std::move(params)), handles, services(), ticket);
    }
};

TEST_F(ModelTasks, OnlyTheNewestSelectAppliesAndAnnounces) {
    const auto older = draw_model_select_ticket();
    const auto newer = draw_model_select_ticket();
    select({{"provider", "anthropic"}, {"model", "claude-old"}}, older);
    auto out = lines();
    ASSERT_EQ(out.size(), 1u);  // an answer, no event
    EXPECT_EQ(out[0].at("result").at("revision"), 1);
    EXPECT_NE(out[0].at("result").at("model"), "claude-old");

    select({{"provider", "anthropic"}, {"model", "claude-new"}}, newer);
    out = lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].at("result").at("revision"), 2);
    EXPECT_EQ(out[1].at("result").at("model"), "claude-new");
    EXPECT_EQ(out[2].at("type"), "models.changed");
    EXPECT_EQ(out[2].at("seq"), 1);
    EXPECT_EQ(out[2].at("payload"), out[1].at("result"));
    EXPECT_EQ(engine->config_snapshot().provider, "anthropic");
    EXPECT_EQ(engine->config_snapshot().model, "claude-new");
}

TEST_F(ModelTasks, ReasoningEffortDefaultClearsAndUnknownWordsChangeNothing) {
    select({{"reasoningEffort", "high"}}, draw_model_select_ticket());
    EXPECT_EQ(handles.state->copy().reasoning_effort, "high");
    EXPECT_EQ(engine->config_snapshot().reasoning_effort, "high");

    select({{"reasoningEffort", "not-a-level"}}, draw_model_select_ticket());
    EXPECT_EQ(handles.state->copy().reasoning_effort, "high");

    select({{"reasoningEffort", "DEFAULT"}}, draw_model_select_ticket());
    EXPECT_EQ(handles.state->copy().reasoning_effort, "default");
    EXPECT_FALSE(engine->config_snapshot().reasoning_effort.has_value());
}

TEST_F(ModelTasks, PersistRecordsOnlyTheRecentSelection) {
    home.write(".vaveviv/config.json", R"({"provider":"openai","model":"gpt-5.4"})");
    select({{"provider", "anthropic"}, {"model", "claude-test-1"}, {"reasoningEffort", "low"}, {"persist", true}},
           draw_model_select_ticket());
    const auto config = json::parse(home.read(".vaveviv/config.json"));
    EXPECT_EQ(config.at("provider"), "openai");
    EXPECT_EQ(config.at("model"), "gpt-5.4");
    EXPECT_EQ(config.at("recent_models"), (json{"anthropic|claude-test-1|low"}));

    select({{"model", "claude-test-2"}, {"persist", "yes"}}, draw_model_select_ticket());
    EXPECT_EQ(json::parse(home.read(".vaveviv/config.json")).at("recent_models").size(), 1u);
}

TEST_F(ModelTasks, DiscoveryRefreshesOnlyForABooleanAndUsesTheVault) {
    handles.state->with([](WorkerSharedState& s) { s.provider_keys["deepseek"] = "sk-vault"; });
    run_models_discover(request("models.discover", {{"provider", "deepseek"}, {"refresh", "true"}}), handles,
                        services(), false);
    EXPECT_EQ(live_refreshes, 0);
    EXPECT_EQ(background_refreshes, 1);
    ASSERT_EQ(discover_calls.size(), 1u);
    EXPECT_EQ(std::get<0>(discover_calls[0]), "deepseek");
    EXPECT_EQ(std::get<1>(discover_calls[0]).at("deepseek"), "sk-vault");
    EXPECT_FALSE(std::get<2>(discover_calls[0]));
    EXPECT_EQ(last_line().at("result").at("state"), "ready");

    run_models_discover(request("models.refresh", json::object()), handles, services(), true);
    EXPECT_EQ(live_refreshes, 1);
    EXPECT_EQ(std::get<0>(discover_calls[1]), handles.state->copy().provider);
    EXPECT_TRUE(std::get<2>(discover_calls[1]));
}

TEST_F(ModelTasks, ListAnswersTheCatalogWithLocalModels) {
    run_models_list(request("models.list", json::object()), handles, services());
    const auto reply = last_line().at("result");
    EXPECT_EQ(reply.at("revision"), 1);
    EXPECT_EQ(reply.at("reasoningOptions"), (json{"none", "low", "medium", "high", "xhigh"}));
}

TEST_F(ModelTasks, RetiredProviderIsRefusedWithoutATask) {
    dispatch_worker_request(request("models.select", {{"provider", "agy"}}, "m1"), handles);
    EXPECT_EQ(handles.tasks.size(), 0u);
    EXPECT_EQ(last_line().at("error").at("code"), -32602);
}

} // namespace
