// ctest-labels: s13
// The swarm planner: strategy, selection, stages, dependencies, file shares and the added
// intent and scores.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/swarm.hpp"
#include "domain/types/swarm_types.hpp"

namespace {

using dz::domain::swarm::classify_task_for_diridu;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

// The result keeps the order of the plan, so comparing it with a list checks selection, order and
// duplicates in one step. The plan is const, so operator[] cannot add a missing member:
// specialists must be present, and an id that is not text makes the conversion throw.
Strings ids_of(const json& plan) {
    Strings ids;
    for (const auto& s : plan["specialists"]) ids.push_back(s["id"]);
    return ids;
}

// One 21-byte objective is followed through the summary, the specialists, the assignments and the
// scores. It gets two specialists although five are allowed, because the maximum is a ceiling and
// not a goal.
TEST(SwarmPlanner, TheWindowExample) {
    const auto plan = classify_task_for_diridu("Fix the window layout", {}, std::nullopt, 5);
    EXPECT_EQ(plan["classified"], true);
    EXPECT_EQ(plan["codename"], "THE_DIRIDU");
    EXPECT_EQ(plan["strategy"], "tactical_strike");
    EXPECT_EQ(plan["intent"], "FIX");
    EXPECT_EQ(plan["complexity"], "low");
    EXPECT_EQ(plan["specialistCount"], 2);
    EXPECT_EQ(plan["waves"], 2);
    // Compared as a whole object, so a member added to or dropped from the planner's output fails
    // here, while member order does not matter. The implementer is at stage 1 because this plan
    // has no architect or researcher ahead of it; in the full plan it waits for both.
    const json implementer = {{"id", "diridu_implementer"},
                              {"role", "Core Implementation Specialist"},
                              {"stage", 1},
                              {"dependsOn", json::array()},
                              {"assignedFiles", json::array()},
                              {"objective",
                               "[Core Implementation Specialist] Execute stage-1 analysis and implementation for: "
                               "Fix the window layout"}};
    EXPECT_EQ(plan["specialists"][0], implementer);
    EXPECT_EQ(plan["specialists"][1]["id"], "diridu_verifier");
    EXPECT_EQ(plan["specialists"][1]["stage"], 2);
    EXPECT_EQ(plan["specialists"][1]["dependsOn"], json::array({"diridu_implementer"}));
    // The assignments are the same members as swarm assignments, readable by the executor.
    const auto assignments = dz::domain::types::decode_swarm_assignments(plan["assignments"]);
    // ASSERT leaves the test on failure, since the lines below dereference the result. The error
    // message is read only in that case.
    ASSERT_TRUE(assignments.has_value()) << assignments.error().message;
    // The size has to hold before element 1 is read.
    ASSERT_EQ(assignments->size(), 2u);
    EXPECT_EQ((*assignments)[1].dependsOn, Strings{"diridu_implementer"});
    // The decoded objective is the text with the role prefix, not the bare objective passed in.
    EXPECT_EQ((*assignments)[0].objective, implementer["objective"]);
    // One entry per specialist in the same order, holding just the role and the file share, with
    // no numeric score.
    EXPECT_EQ(plan["scores"], json::array({{{"role", "Core Implementation Specialist"}, {"assignedFiles", json::array()}},
                                           {{"role", "Deterministic Verification & QA Specialist"},
                                            {"assignedFiles", json::array()}}}));
}

TEST(SwarmPlanner, StrategyAndSelection) {
    struct Row {
        const char* name;
        std::string objective;
        Strings files;
        // nullopt leaves the choice to the planner. The rows show that "adaptive" and an unknown
        // word have the same effect as giving nothing.
        std::optional<std::string> strategy;
        // Held to the range 1 to 7 rather than refused: 0 yields one specialist and 100 yields
        // seven.
        std::uint64_t max;
        std::string expected_strategy;
        // Expected ids in roster order. A cut drops members from the end, so the verifier goes
        // first: "verify" with a maximum of 2 keeps the researcher and the implementer.
        Strings ids;
        // The number of stages left after the cut. The full plan has 3, but cut to its first five
        // members it has 2, as the verifier was alone in the last one.
        std::uint64_t waves;
        // In these rows it goes with the size of the squad after the cut: 1 or 2 is low, 3 or 4
        // medium, 5 or more high.
        std::string complexity;
    };
    const std::string all = "full_diridu";
    const Strings roster = {"diridu_architect",    "diridu_researcher", "diridu_implementer", "diridu_ux_ergonomics",
                            "diridu_hardener",     "diridu_data_steward", "diridu_verifier"};
    // Neighbouring rows pin the limits of the automatic choice. Without files, 240 bytes is
    // balanced and 241 is full; with one file, 79 bytes is tactical and 80 balanced; two files are
    // balanced even for "x". Signal words in the objective match inside longer words, so "rebuild"
    // adds the UX member through its "ui", whereas the path "UI/x.c" does not.
    const std::vector<Row> rows = {
        {"empty objective", "", {}, std::nullopt, 5, "tactical_strike", {"diridu_implementer", "diridu_verifier"}, 2,
         "low"},
        {"maximum 0 is 1", "x", {}, "full", 0, all, {"diridu_architect"}, 1, "low"},
        {"maximum 100 is 7", "x", {}, "full", 100, all, roster, 3, "high"},
        {"full cut to 3", "x", {}, "full_diridu", 3, all,
         {"diridu_architect", "diridu_researcher", "diridu_implementer"}, 2, "medium"},
        {"requested text trimmed and folded", "x", {}, "  FULL ", 5, all,
         {"diridu_architect", "diridu_researcher", "diridu_implementer", "diridu_ux_ergonomics", "diridu_hardener"}, 2,
         "high"},
        {"adaptive chooses", "x", {}, "adaptive", 5, "tactical_strike", {"diridu_implementer", "diridu_verifier"}, 2,
         "low"},
        {"unknown word chooses", "x", {}, "swarm", 5, "tactical_strike", {"diridu_implementer", "diridu_verifier"}, 2,
         "low"},
        {"240 bytes", std::string(240, 'x'), {}, std::nullopt, 7, "balanced_squad",
         {"diridu_architect", "diridu_implementer", "diridu_verifier"}, 3, "medium"},
        {"241 bytes", std::string(241, 'x'), {}, std::nullopt, 7, all, roster, 3, "high"},
        {"80 bytes one file", std::string(80, 'x'), {"a.c"}, std::nullopt, 7, "balanced_squad",
         {"diridu_architect", "diridu_implementer", "diridu_verifier"}, 3, "medium"},
        {"79 bytes one file", std::string(79, 'x'), {"a.c"}, std::nullopt, 7, "tactical_strike",
         {"diridu_implementer", "diridu_verifier"}, 2, "low"},
        {"two files", "x", {"a.c", "b.c"}, std::nullopt, 7, "balanced_squad",
         {"diridu_architect", "diridu_implementer", "diridu_verifier"}, 3, "medium"},
        {"ui and robust", "make the ui robust", {}, std::nullopt, 7, "verification_heavy",
         {"diridu_researcher", "diridu_implementer", "diridu_hardener", "diridu_verifier"}, 3, "medium"},
        {"ui, robust and layer", "make the ui layer robust", {}, std::nullopt, 7, all, roster, 3, "high"},
        {"verification cut to 2", "harden it", {}, "verify", 2, "verification_heavy",
         {"diridu_researcher", "diridu_implementer"}, 2, "low"},
        {"balanced with every signal", "audit the ui guard of the db", {}, "balanced", 100, "balanced_squad", roster,
         3, "high"},
        {"swift path gives UX", "x", {"App/Main.swift", "b.c"}, std::nullopt, 7, "balanced_squad",
         {"diridu_architect", "diridu_implementer", "diridu_ux_ergonomics", "diridu_verifier"}, 3, "medium"},
        {"folder in capitals is not UX", "x", {"UI/x.c", "b.c"}, std::nullopt, 7, "balanced_squad",
         {"diridu_architect", "diridu_implementer", "diridu_verifier"}, 3, "medium"},
        {"short .swift name", "x", {"swift", "b.c"}, std::nullopt, 7, "balanced_squad",
         {"diridu_architect", "diridu_implementer", "diridu_verifier"}, 3, "medium"},
        {"keyword inside a word", "rebuild", {"a", "b"}, std::nullopt, 7, "balanced_squad",
         {"diridu_architect", "diridu_implementer", "diridu_ux_ergonomics", "diridu_verifier"}, 3, "medium"},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message; the checks below share their line numbers across the
        // whole table.
        SCOPED_TRACE(row.name);
        const auto plan = classify_task_for_diridu(row.objective, row.files, row.strategy, row.max);
        EXPECT_EQ(plan["strategy"], row.expected_strategy);
        EXPECT_EQ(ids_of(plan), row.ids);
        EXPECT_EQ(plan["specialistCount"], row.ids.size());
        EXPECT_EQ(plan["waves"], row.waves);
        EXPECT_EQ(plan["complexity"], row.complexity);
    }
}

// The maximum of 7 keeps the whole roster, so the three stages are all present.
TEST(SwarmPlanner, DependenciesFollowTheKeptStages) {
    const auto plan = classify_task_for_diridu("x", {}, "full", 7);
    const Strings stage_one = {"diridu_architect", "diridu_researcher"};
    const Strings stage_two = {"diridu_implementer", "diridu_ux_ergonomics", "diridu_hardener", "diridu_data_steward"};
    for (const auto& s : plan["specialists"]) {
        const int stage = s["stage"];
        // A stage waits for the one directly before it and does not list earlier ones: the
        // verifier at stage 3 names the four stage-2 members but not the architect or the
        // researcher.
        const Strings expected = stage == 1 ? Strings{} : stage == 2 ? stage_one : stage_two;
        EXPECT_EQ(s["dependsOn"].get<Strings>(), expected) << s["id"];
    }
}

// File i goes to member i modulo 3, so f0, f3 and f6 land on member 0 and the first member gets
// the extra file.
TEST(SwarmPlanner, FilesAreDealtRoundRobinInGivenOrder) {
    const Strings files = {"f0", "f1", "f2", "f3", "f4", "f5", "f6"};
    const auto plan = classify_task_for_diridu("x", files, "full", 3);
    EXPECT_EQ(plan["specialists"][0]["assignedFiles"], json({"f0", "f3", "f6"}));
    EXPECT_EQ(plan["specialists"][1]["assignedFiles"], json({"f1", "f4"}));
    EXPECT_EQ(plan["specialists"][2]["assignedFiles"], json({"f2", "f5"}));
    EXPECT_EQ(plan["assignments"][1]["assignedFiles"], json({"f1", "f4"}));
    EXPECT_EQ(plan["scores"][2]["assignedFiles"], json({"f2", "f5"}));
    // Fewer files than members: the last members get none.
    const auto few = classify_task_for_diridu("x", {"only"}, "full", 3);
    // An idle member has an empty array, not null or an absent member.
    EXPECT_EQ(few["specialists"][2]["assignedFiles"], json::array());
}

// Case is ignored and unknown words such as "please" are passed over. Matching is by whole word,
// unlike the strategy signals: "fixture" does not count as "fix" and falls through to GENERAL.
TEST(SwarmPlanner, IntentFromTheFirstKnownWord) {
    const std::pair<const char*, const char*> rows[] = {
        {"Fix the window layout", "FIX"},
        {"please ADD a button", "CREATE"},
        {"Why does it crash?", "INVESTIGATE"},
        {"re-factor: simplify it", "REFACTOR"},
        {"unit-tests for parser", "TEST"},
        {"set up CI; configure it", "CONFIGURE"},
        {"Drop the old table", "DELETE"},
        {"fixture cleanup", "GENERAL"},
        {"", "GENERAL"},
    };
    for (const auto& [objective, intent] : rows) {
        EXPECT_EQ(dz::domain::swarm::classify_intent(objective), intent) << objective;
    }
}

// The names are matched exactly, so "HIGH" is unknown and gets 0, which lies below the rank of
// "low".
TEST(SwarmPlanner, ComplexityRank) {
    EXPECT_EQ(dz::domain::swarm::complexity_rank("low"), 1u);
    EXPECT_EQ(dz::domain::swarm::complexity_rank("medium"), 2u);
    EXPECT_EQ(dz::domain::swarm::complexity_rank("high"), 3u);
    EXPECT_EQ(dz::domain::swarm::complexity_rank("HIGH"), 0u);
}

} // namespace
