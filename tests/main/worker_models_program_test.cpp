// ctest-labels: s10
// ctest-resource-lock: port_11434
// The worker's model methods through its pipes. They ask the local model server on port
// 11434, which nothing answers here.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"

namespace {

using dz::testing::WorkerProgram;
using nlohmann::json;
namespace fs = std::filesystem;

// Drives a running worker through its pipes to pin how it refuses, selects, discovers and lists
// models. Each test takes a session that is past its ready line, writes one request built by
// raw_request and reads what comes back in order, so a reply has to be taken before the event that
// follows it. raw_request splices its arguments in unescaped: id and method must need no JSON
// escaping, and params must already be JSON text. The status 0 from finish then shows that the
// request did not bring the worker down.
std::string raw_request(const std::string& id, const std::string& method, const std::string& params) {
    return R"({"v":1,"kind":"request","id":")" + id + R"(","method":")" + method + R"(","params":)" + params + "}";
}

TEST_F(WorkerProgram, RetiredProviderIsRefusedBeforeAnyTask) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(raw_request("m1", "models.select", R"({"provider":"agy"})")));
    // The line is compared as text, so key order and wording count; the short name sent, agy,
    // comes back beside the full one.
    EXPECT_EQ(session->read_line(),
              R"({"error":{"code":-32602,"message":"Provider 'antigravity' ('agy') is retired and disabled; )"
              R"(switch to 'gemini' (GEMINI_API_KEY) instead."},"id":"m1","kind":"response","v":1})");
    EXPECT_EQ(session->finish().status, 0);
}

TEST_F(WorkerProgram, SelectionAnswersAnnouncesAndPersistsOnlyTheRecentList) {
    // Saved by a separate run before the worker starts, so the check on config.json below can tell
    // a kept default from one the selection overwrote.
    ASSERT_EQ(run({"config", "set", "provider", "openai"}).status, 0);
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(raw_request(
        "m2", "models.select",
        R"({"provider":"anthropic","model":"claude-test-1","reasoningEffort":"HIGH","persist":true})")));
    const auto reply = next(*session);
    EXPECT_EQ(reply.at("id"), "m2");
    const auto& catalog = reply.at("result");
    EXPECT_EQ(catalog.at("provider"), "anthropic");
    EXPECT_EQ(catalog.at("model"), "claude-test-1");
    // HIGH was sent; the lower-case form is also what the recent list stores.
    EXPECT_EQ(catalog.at("reasoningEffort"), "high");
    EXPECT_EQ(catalog.at("revision"), 2);

    const auto changed = next(*session);
    EXPECT_EQ(changed.at("kind"), "event");
    EXPECT_EQ(changed.at("type"), "models.changed");
    EXPECT_EQ(changed.at("seq"), 1);
    EXPECT_EQ(changed.at("runtime"), "dovozad-udiza");
    EXPECT_EQ(changed.at("workspace"), "ws-" + own_id_digits());
    EXPECT_EQ(changed.at("payload"), catalog);
    EXPECT_EQ(session->finish().status, 0);

    // Read after finish, when the worker has ended and can no longer be writing the file.
    const auto config = json::parse(home.read(".vaveviv/config.json"));
    EXPECT_EQ(config.at("provider"), "openai");
    ASSERT_FALSE(config.at("recent_models").empty());
    EXPECT_EQ(config.at("recent_models").at(0), "anthropic|claude-test-1|high");
}

TEST_F(WorkerProgram, SelectionStillAnswersWhenTheConfigurationIsAFolder) {
    // A folder in the file's place cannot be opened as a file, so persist has nowhere to write
    // while the selection itself must still be answered.
    fs::create_directories(home / ".vaveviv/config.json");
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(
        raw_request("m3", "models.select", R"({"provider":"anthropic","model":"claude-test-1","persist":true})")));
    const auto reply = next(*session);
    EXPECT_EQ(reply.at("result").at("model"), "claude-test-1");
    EXPECT_EQ(session->finish().status, 0);
    // The folder must neither be replaced by a file nor have anything left inside it.
    EXPECT_TRUE(fs::is_directory(home / ".vaveviv/config.json"));
    EXPECT_TRUE(fs::is_empty(home / ".vaveviv/config.json"));
}

TEST_F(WorkerProgram, DiscoveryWithoutAKeyOffersTheCatalogModels) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(raw_request("d1", "models.discover", R"({"provider":"anthropic"})")));
    const auto reply = next(*session).at("result");
    EXPECT_EQ(reply.at("provider"), "anthropic");
    EXPECT_EQ(reply.at("state"), "ready");
    EXPECT_FALSE(reply.at("models").empty());
    EXPECT_EQ(session->finish().status, 0);
}

TEST_F(WorkerProgram, ModelListNamesEveryRouteAndTheReasoningChoices) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(raw_request("l1", "models.list", "{}")));
    const auto reply = next(*session).at("result");
    EXPECT_EQ(reply.at("providers").size(), 65u);
    // Five strings in braces make a JSON array, so the order of the choices is checked too.
    EXPECT_EQ(reply.at("reasoningOptions"), (json{"none", "low", "medium", "high", "xhigh"}));
    EXPECT_EQ(session->finish().status, 0);
}

} // namespace
