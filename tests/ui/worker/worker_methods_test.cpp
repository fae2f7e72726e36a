// ctest-labels: s12
// The worker's method table: one row per name, the lane and turn gate the loop admits a
// request to are its row's, and every method the desktop application sends has a row. The
// application shares no code with the engine, so its names are read from its source text:
// the one table of its runtime client that lists every method it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plumbing/json/access.hpp"
#include "ui/worker/files_roundtrip.hpp"
#include "ui/worker/stdio_worker.hpp"
#include "ui/worker/worker_fixture.hpp"
#include "ui/worker/worker_methods.hpp"

namespace {

using namespace dz::ui::worker;

const std::filesystem::path kAppSources = std::filesystem::path(DZ_TEST_FIXTURES_DIR) / ".." / ".." / "native" / "Sources";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The quoted names in the body of the function whose definition starts with `signature`
// (up to the first line that is only "}"); empty when the source has no such function.
std::set<std::string> quoted_names_in(const std::string& source, std::string_view signature) {
    std::set<std::string> names;
    const auto start = source.find(signature);
    if (start == std::string::npos) return names;
    const auto end = source.find("\n}\n", start);
    const std::string body = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
    static const std::regex kQuoted(R"re("([A-Za-z_][A-Za-z_.]*)")re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), kQuoted); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// Method name -> where the application names it.
std::map<std::string, std::string> application_methods() {
    std::map<std::string, std::string> found;
    const auto client = kAppSources / "VavevivCodeCore" / "engine" / "RuntimeClient.cpp";
    const std::string source = read_text(client);
    for (const std::string_view function :
         {"RuntimeClient::methods()"}) {
        const auto names = quoted_names_in(source, function);
        EXPECT_FALSE(names.empty()) << function << " not found in " << client;
        for (const auto& name : names) found.emplace(name, std::string(function));
    }
    return found;
}

TEST(WorkerMethodTable, EachNameHasExactlyOneRowAndEveryRowAHandler) {
    std::map<std::string_view, int> rows;
    for (const auto& row : worker_methods()) {
        ++rows[row.name];
        EXPECT_NE(row.handler, nullptr) << row.name;
        EXPECT_FALSE(row.name.empty());
        // A row that answers on the loop never holds the gate for a later task.
        if (!row.lane) {
            EXPECT_NE(row.gate, TurnGateUse::Holds) << row.name;
        }
    }
    for (const auto& [name, count] : rows) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(rows.size(), worker_methods().size());
}

// One row, one handler: rows share a handler only where their names are synonyms of one
// method, so no handler reads the name to choose its work.
TEST(WorkerMethodTable, RowsShareAHandlerOnlyAsSynonyms) {
    const std::set<std::set<std::string_view>> synonyms = {
        {"ping", "health"}, {"exit", "shutdown"}, {"tick", "chat", "slash"}, {"accounts", "status"}};
    std::vector<std::pair<WorkerMethodHandler, std::set<std::string_view>>> by_handler;
    for (const auto& row : worker_methods()) {
        auto shared = std::ranges::find_if(by_handler, [&](const auto& group) { return group.first == row.handler; });
        if (shared == by_handler.end()) {
            by_handler.push_back({row.handler, {row.name}});
        } else {
            shared->second.insert(row.name);
        }
    }
    for (const auto& [handler, names] : by_handler) {
        if (names.size() == 1) continue;
        std::string listed;
        for (const auto name : names) listed += std::string(listed.empty() ? "" : ", ") + std::string(name);
        EXPECT_TRUE(synonyms.contains(names)) << "one handler for " << listed;
    }
}

TEST(WorkerMethodTable, MethodsFindTheirLaneByExactName) {
    // None: answered on the loop, or no row at all.
    const std::pair<std::string_view, std::optional<CapabilityLane>> cases[] = {
        {"task.submit", CapabilityLane::TurnExecution},    {"Task.submit", std::nullopt},
        {"flight", CapabilityLane::TurnExecution},         {"files.read", CapabilityLane::WorkspaceIo},
        {"checkpoint.restore", CapabilityLane::WorkspaceIo}, {"project.discover", CapabilityLane::WorkspaceIo},
        {"git.pull", CapabilityLane::ExternalNetwork},     {"signIn", CapabilityLane::ExternalNetwork},
        {"computer.capture", CapabilityLane::Automation},  {"soul.status", CapabilityLane::Automation},
        {"agentSwarm.form", CapabilityLane::TurnExecution}, {"project.start", std::nullopt},
        {"hello", std::nullopt},                           {"", std::nullopt}};
    for (const auto& [method, lane] : cases) {
        const WorkerMethod* row = find_worker_method(method);
        EXPECT_EQ(row != nullptr ? row->lane : std::nullopt, lane) << method;
    }
    EXPECT_EQ(find_worker_method("Task.submit"), nullptr);
    EXPECT_EQ(find_worker_method(""), nullptr);
}

TEST(WorkerMethodTable, WhatAMethodChangesIsItsRowsAndTheTwoSetsAreDistinct) {
    using E = MethodEffect;
    // A name without a row changes nothing.
    const std::pair<std::string_view, MethodEffect> cases[] = {
        {"git.pull", E::Workspace},   {"git.sync", E::Workspace},           {"git.push", E::Remote},
        {"git.fetch", E::Remote},     {"turn.undo", E::Workspace},          {"checkpoint.restore", E::Workspace},
        {"git.addRemote", E::Remote}, {"files.read", E::None},              {"git.Commit", E::None},
        {"task.submit", E::Workspace}, {"agentSwarm.form", E::Workspace},   {"agentSwarm.formResume", E::Workspace},
        {"chat", E::Workspace},       {"swarm", E::Workspace},              {"agentSwarm.formStatus", E::None}};
    for (const auto& [method, effect] : cases) {
        const WorkerMethod* row = find_worker_method(method);
        EXPECT_EQ(row != nullptr ? row->effect : E::None, effect) << method;
    }
}

class WorkerMethodAdmission : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    // A request that reaches `row` (a pattern row by a provider's name).
    static WorkerRequest request_for(const WorkerMethod& row) {
        const std::string name = is_pattern_row(row) ? "openai" + std::string(row.name.substr(1)) : std::string(row.name);
        return request(name, nlohmann::json::object(), "adm");
    }

    std::vector<LanePermit> fill(CapabilityLane lane) {
        std::vector<LanePermit> held;
        while (auto permit = handles.lanes->try_acquire(lane)) held.push_back(std::move(*permit));
        return held;
    }
};

// The lane a request is admitted to is its row's, for every row; a row answered on the loop
// takes none (a permit that holds nothing reports the control lane).
TEST_F(WorkerMethodAdmission, TheLoopTakesThePermitOfTheRowsLane) {
    for (const auto& row : worker_methods()) {
        auto admitted = admit_worker_request(row, request_for(row), handles);
        ASSERT_TRUE(admitted.has_value()) << row.name;
        ASSERT_EQ(admitted->lane.has_value(), row.lane.has_value()) << row.name;
        const CapabilityLane taken = admitted->lane ? admitted->lane->lane() : CapabilityLane::Control;
        EXPECT_EQ(taken, row.lane.value_or(CapabilityLane::Control)) << row.name;
        if (row.lane) {
            EXPECT_TRUE(admitted->lane->held()) << row.name;
            EXPECT_EQ(handles.lanes->bulkhead(*row.lane).in_flight(), 1u) << row.name;
        }
    }
    for (const auto lane : dz::domain::types::kCapabilityLanes) {
        EXPECT_EQ(handles.lanes->bulkhead(lane).in_flight(), 0u) << "every permit went back";
    }
    EXPECT_TRUE(lines().empty());
}

// With one lane full, exactly the rows of that lane are refused, with that lane's rejection;
// for the control lane none is, as nothing the loop answers itself waits for a permit.
TEST_F(WorkerMethodAdmission, AFullLaneRefusesExactlyTheRowsOfThatLane) {
    for (const auto lane : dz::domain::types::kCapabilityLanes) {
        const auto held = fill(lane);
        ASSERT_FALSE(held.empty()) << dz::domain::types::lane_name(lane);
        for (const auto& row : worker_methods()) {
            const std::size_t before = lines().size();
            const bool admitted = admit_worker_request(row, request_for(row), handles).has_value();
            const bool of_lane = row.lane == lane;
            EXPECT_EQ(admitted, !of_lane) << row.name << " with " << dz::domain::types::lane_name(lane) << " full";
            ASSERT_EQ(lines().size(), before + (of_lane ? 1 : 0)) << row.name;
            if (of_lane) {
                EXPECT_EQ(lines().back()["error"]["lane"], dz::domain::types::lane_name(lane)) << row.name;
                EXPECT_EQ(lines().back()["id"], "adm") << row.name;
            }
        }
        EXPECT_EQ(handles.lanes->bulkhead(lane).in_flight(), held.size());
    }
}

// The gate as each row uses it: a place in the line, the gate itself when free, or a refusal
// with the row's text while a turn holds it; the lane's permit goes back with a refusal.
TEST_F(WorkerMethodAdmission, TheLoopTakesTheTurnGateAsTheRowSays) {
    for (const auto& row : worker_methods()) {
        {
            auto admitted = admit_worker_request(row, request_for(row), handles);
            ASSERT_TRUE(admitted.has_value()) << row.name;
            EXPECT_EQ(admitted->turn_place != nullptr, row.gate == TurnGateUse::Holds) << row.name;
            EXPECT_EQ(handles.turn_gate->waiting(), row.gate == TurnGateUse::Holds ? 1u : 0u) << row.name;
            EXPECT_EQ(admitted->turn_gate.has_value(), row.gate == TurnGateUse::HoldsWhenFree) << row.name;
            EXPECT_EQ(handles.turn_gate->held(), row.gate == TurnGateUse::HoldsWhenFree) << row.name;
        }
        EXPECT_EQ(handles.turn_gate->waiting(), 0u) << row.name << ": a dropped place leaves the line";
        EXPECT_FALSE(handles.turn_gate->held()) << row.name;
    }
    auto turn = TurnGate::try_acquire_shared(handles.turn_gate);
    ASSERT_TRUE(turn);
    for (const auto& row : worker_methods()) {
        const std::size_t before = lines().size();
        auto admitted = admit_worker_request(row, request_for(row), handles);
        const bool refusable = row.gate == TurnGateUse::HoldsWhenFree || row.gate == TurnGateUse::RefusedDuringTurn;
        EXPECT_EQ(admitted.has_value(), !refusable) << row.name;
        if (refusable) {
            ASSERT_EQ(lines().size(), before + 1) << row.name;
            EXPECT_EQ(lines().back()["error"], (nlohmann::json{{"code", "TURN_IN_PROGRESS"},
                                                               {"message", std::string(row.turn_refusal)}}))
                << row.name;
            if (row.lane) {
                EXPECT_EQ(handles.lanes->bulkhead(*row.lane).in_flight(), 0u) << row.name;
            }
        }
    }
}

// Every row's effect reaches its work with the admission, and applying it does what the row
// says: the epoch moves for a change to the workspace or a remote, and a remote's change also
// drops the cached GitHub status (the other cached answers stay until their epoch is asked).
TEST_F(WorkerMethodAdmission, TheLoopHandsTheWorkItsRowsEffectAndApplyingItMovesTheEpoch) {
    const auto cache = [&](const std::string& key) {
        handles.roundtrip->fetch_cached(key, false, 60'000, 1, [] { return nlohmann::json{{"ok", true}}; },
                                        nlohmann::json::object());
    };
    for (const auto& row : worker_methods()) {
        auto admitted = admit_worker_request(row, request_for(row), handles);
        ASSERT_TRUE(admitted.has_value()) << row.name;
        EXPECT_EQ(admitted->effect, row.effect) << row.name;
        cache(std::string(dz::ui::worker::kGithubStatusKeyPrefix) + "ws");
        cache("changes.list:ws");
        const auto epoch = handles.lanes->workspace_epoch()->load();
        const auto cached = handles.roundtrip->responses().size();
        apply_method_effect(admitted->effect, handles);
        EXPECT_EQ(handles.lanes->workspace_epoch()->load(), epoch + (row.effect == MethodEffect::None ? 0 : 1))
            << row.name;
        EXPECT_EQ(handles.roundtrip->responses().size(), cached - (row.effect == MethodEffect::Remote ? 1 : 0))
            << row.name;
    }
}

TEST(WorkerMethodTable, EveryMethodTheApplicationSendsHasARow) {
    const auto sent = application_methods();
    ASSERT_GT(sent.size(), 40u) << "the application's method names were not found under " << kAppSources;
    for (const auto& [name, where] : sent) {
        const WorkerMethod* row = find_worker_method(name);
        EXPECT_TRUE(row != nullptr && !is_pattern_row(*row)) << name << " (" << where << ") has no row";
    }
}

} // namespace
