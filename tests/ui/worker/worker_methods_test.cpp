// ctest-labels: s12
// The worker's method table: one row per name, the lane and turn gate the loop admits a
// request to are its row's, and every method the desktop application sends has a row. The application shares no code with the engine, so its names are read
// from its source text: the method sets and deadlines of its runtime client, and the names
// its sources pass to `send(` and `request(`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "plumbing/json/access.hpp"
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
    static const std::regex kCall(R"re(\b(?:send|request|sendNavigatorList)\s*\(\s*"([A-Za-z_][A-Za-z_.]*)")re");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kAppSources)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string text = read_text(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kCall); it != std::sregex_iterator(); ++it) {
            found.emplace((*it)[1].str(), entry.path().filename().string());
        }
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
    const std::tuple<std::string_view, bool, bool> cases[] = {
        {"git.pull", true, false},   {"git.sync", true, false},      {"git.push", false, true},
        {"git.fetch", false, true},  {"turn.undo", true, false},     {"checkpoint.restore", true, false},
        {"git.addRemote", false, true}, {"files.read", false, false}, {"git.Commit", false, false}};
    for (const auto& [method, workspace, remote] : cases) {
        EXPECT_EQ(method_changes_workspace(method), workspace) << method;
        EXPECT_EQ(method_changes_remote(method), remote) << method;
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

TEST(WorkerMethodTable, EveryMethodTheApplicationSendsHasARow) {
    const auto sent = application_methods();
    ASSERT_GT(sent.size(), 40u) << "the application's method names were not found under " << kAppSources;
    for (const auto& [name, where] : sent) {
        const WorkerMethod* row = find_worker_method(name);
        EXPECT_TRUE(row != nullptr && !is_pattern_row(*row)) << name << " (" << where << ") has no row";
    }
}

} // namespace
