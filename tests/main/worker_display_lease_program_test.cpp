// ctest-labels: s05
// The built worker's display methods and tool-backed methods against the desktop lease: the
// client acts for the human viewer, the tools always for the agent.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/worker_session_support.hpp"

namespace {

using dz::testing::WorkerProgram;
using nlohmann::json;

std::string request(const std::string& id, const std::string& method, const json& params) {
    return json{{"v", 1}, {"kind", "request"}, {"id", id}, {"workspace", ""}, {"session", ""},
                {"method", method}, {"params", params}}
        .dump();
}

TEST_F(WorkerProgram, ToolBackedMethodsCannotPassTheViewersLease) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    const auto ask = [&](const std::string& id, const std::string& method, const json& params) {
        EXPECT_TRUE(session->write_line(request(id, method, params)));
        return next(*session).dump();
    };
    EXPECT_EQ(ask("1", "computer.capture", {{"action", "lease_acquire"}, {"viewer_id", "viewer-1"}}),
              R"j({"id":"1","kind":"response","result":{"epoch":2,"holder":"human","viewerId":"viewer-1"},"v":1})j");
    const std::string refused =
        R"j({"error":"human_has_control: Human viewer viewer-1 holds desktop lease (epoch 2)"},"v":1})j";
    EXPECT_EQ(ask("2", "computer.action", {{"action", "lease_release"}, {"actor", "human"}}),
              R"j({"id":"2","kind":"response","result":)j" + refused);
    EXPECT_EQ(ask("3", "browser.action", {{"action", "dialog"}, {"actor", "human"}}),
              R"j({"id":"3","kind":"response","result":)j" + refused);
    EXPECT_EQ(ask("4", "computer.capture", {{"action", "lease_release"}, {"actor", "human"}}),
              R"j({"id":"4","kind":"response","result":{"epoch":3,"holder":"agent","viewerId":null},"v":1})j");
    const auto clicked = json::parse(ask("5", "computer.action", {{"action", "click"}, {"element_id", "btn-run"},
                                                                  {"actor", "human"}}));
    EXPECT_EQ(clicked["result"]["resolvedElementId"], "btn-run") << clicked;
    session->finish();
}

} // namespace
