// ctest-labels: s05
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "core/tool_registry_support.hpp"
#include "core/tool_specs.hpp"

namespace {

using dz::core::ToolRegistry;
using nlohmann::json;
using Names = std::vector<std::string>;

// Checks how tools outside the core set become available to the model. A tool can be selected by
// words in the prompt, touched directly or found through tool_search, and all three paths lead to
// one list of unlocked tools that holds at most eight. A further tool pushes out the one touched
// longest ago, which then appears in the evicted list. Selecting by prompt has a preview form that
// reports the choice and leaves this list alone. The fixture gives each test its own registry, and
// tests that search repeatedly call end_task() between rounds.
constexpr std::size_t kCore = dz::core::tool_specs::kCoreToolCount;

// Takes the names from position kCore on, so it relies on the core schemas coming first in the
// list. With nothing beyond the core set the result is empty.
Names deferred_names(const std::vector<dz::core::ToolSchema>& schemas) {
    Names names;
    for (std::size_t i = kCore; i < schemas.size(); ++i) names.push_back((*schemas[i])["function"]["name"]);
    return names;
}

Names offered_tool_names(const std::vector<dz::core::ToolSchema>& schemas) {
    Names names;
    for (const auto& schema : schemas) names.push_back((*schema)["function"]["name"]);
    return names;
}

// Accepts both shapes found in tool_search results: plain names, and objects with a "name" member.
Names names_of(const json& array) {
    Names names;
    for (const auto& item : array) names.push_back(item.is_string() ? item.get<std::string>() : item["name"].get<std::string>());
    return names;
}

class DeferredTools : public ::testing::Test {
protected:
    // Declared before the registry that is made from it: members are initialized in this order and
    // destroyed in reverse, so the services outlive the fixture's hold on the registry.
    dz::testing::FakeToolServices services;
    std::shared_ptr<ToolRegistry> registry = services.make_registry();

    // Runs the search through the registry's normal tool entry point. A failed call records its
    // error message and returns null, so the caller's comparisons fail as well.
    json run_tool_search(json arguments) {
        auto outcome = registry->execute_builtin_tool("tool_search", arguments, "/", 0,
                                                      dz::domain::types::ExecutionPosture::AcceptEdits, std::nullopt);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
        return outcome ? outcome->value : json();
    }
};

// ---------------------------------------------------------------- keyword selection

TEST_F(DeferredTools, BlankInstructionListsEveryToolAndUnlocksNothing) {
    // The second prompt is made of white space alone, including the ideographic space U+3000, so
    // trimming ASCII blanks would not be enough.
    for (const char* prompt : {"", "  \n\t\u3000 "}) {
        EXPECT_EQ(offered_tool_names(registry->active_tool_schemas_for_prompt(prompt, false, true)),
                  dz::testing::kBuiltinToolNames);
        // The second argument leaves out the swarm tool; the third asks for the selection to be
        // committed. Even with that set, a blank prompt must unlock nothing, as the checks after
        // the loop show.
        EXPECT_EQ(offered_tool_names(registry->active_tool_schemas_for_prompt(prompt, true, true)),
                  dz::testing::builtin_tool_names_without_swarm());
    }
    EXPECT_TRUE(registry->deferred_tools().unlocked_tools().empty());
    EXPECT_TRUE(registry->deferred_tools().active_deferred_tools().empty());
}

// One row of the table: the prompt, whether the swarm tool is withheld, and the deferred tools
// expected in table order.
struct SelectionCase {
    const char* prompt;
    bool exclude_swarm;
    Names selected;
};

class DeferredToolSelection : public DeferredTools, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(DeferredToolSelection, PreviewListsTheSelectedToolsInTableOrder) {
    const auto& c = GetParam();
    // The last argument is false, so this is a preview, and the unlocked list must still be empty
    // afterwards.
    EXPECT_EQ(deferred_names(registry->active_tool_schemas_for_prompt(c.prompt, c.exclude_swarm, false)), c.selected)
        << c.prompt;
    EXPECT_TRUE(registry->deferred_tools().unlocked_tools().empty());
}

// A word can select several tools, as "Rename" does, and a tool's own name works too. "street"
// contains the letters "tree". The parallel prompt appears twice to show that the same words
// select nothing once the swarm tool is withheld. The last row offers the core tools alone.
INSTANTIATE_TEST_SUITE_P(
    Table, DeferredToolSelection,
    ::testing::Values(SelectionCase{"Rename the parser", false, {"move_file", "batch_replace_regex"}},
                      SelectionCase{"draw a street map", false, {"directory_tree"}},
                      SelectionCase{"use computer_use to open the page", false, {"computer_use"}},
                      SelectionCase{"run this in parallel", false, {"engage_swarm"}},
                      SelectionCase{"run this in parallel", true, {}},
                      // Full Unicode lower-casing: the Kelvin sign and the dotted capital I.
                      SelectionCase{"ÜBER DIE BROWSER-ANSICHT", false, {"browser_use"}},
                      SelectionCase{"Open INDEX.HTML", false, {"browser_use"}},
                      SelectionCase{"show me a GIT DIFF", false, {"get_workspace_diff"}},
                      SelectionCase{"read main.cpp", false, {}}));

TEST_F(DeferredTools, CommittedSelectionUnlocksAndMatchesTheActiveList) {
    const auto schemas = registry->active_tool_schemas_for_prompt("please rename it", false, true);
    EXPECT_EQ(deferred_names(schemas), (Names{"move_file", "batch_replace_regex"}));
    EXPECT_EQ(registry->deferred_tools().active_deferred_tools(), (Names{"move_file", "batch_replace_regex"}));
    // Asking again without a prompt gives the same list, so the selection stays in force after the
    // call that made it.
    EXPECT_EQ(schemas, registry->current_active_tool_schemas(false));
}

TEST_F(DeferredTools, SelectingAllFourteenKeepsTheLastEightWhileAPreviewListsAll) {
    const char* prompt = "anchor, move, metadata, tree, regex, diff, skill, click, browser, vision, swarm, spatial";
    const Names all14 = {"edit_file_anchored", "move_file",   "file_info",    "directory_tree", "batch_replace_regex",
                         "get_workspace_diff", "list_skills", "use_skill",    "computer_use",   "browser_use",
                         "vision_inspect",     "skill_forge", "engage_swarm", "spatial_interact"};
    // A preview is not bound by the limit of eight, so all fourteen tools are listed.
    EXPECT_EQ(deferred_names(registry->active_tool_schemas_for_prompt(prompt, false, false)), all14);

    // Committing touches the tools in table order, so the first 14 - 8 = 6 are pushed out by the
    // later ones. The evicted list keeps them in the order in which they left.
    const Names last8(all14.begin() + 6, all14.end());
    EXPECT_EQ(deferred_names(registry->active_tool_schemas_for_prompt(prompt, false, true)), last8);
    EXPECT_EQ(registry->deferred_tools().active_deferred_tools(), last8);
    EXPECT_EQ(registry->deferred_tools().evicted_tools(), Names(all14.begin(), all14.begin() + 6));
}

// ---------------------------------------------------------------- touch

TEST_F(DeferredTools, NinthTouchEvictsTheOldestAndATouchBringsItBack) {
    const Names first8 = {"edit_file_anchored", "move_file",   "file_info", "directory_tree",
                          "batch_replace_regex", "get_workspace_diff", "list_skills", "use_skill"};
    for (const auto& name : first8) registry->deferred_tools().touch_unlocked_lru(name);
    // Eight tools are unlocked, so this ninth touch removes the first one touched.
    registry->deferred_tools().touch_unlocked_lru("computer_use");
    EXPECT_EQ(registry->deferred_tools().evicted_tools(), Names{"edit_file_anchored"});
    EXPECT_EQ(registry->deferred_tools().unlocked_tools().size(), 8u);

    // Bringing the tool back takes it off the evicted list and makes it the newest. The list is
    // full again, so move_file, now the oldest, goes instead and file_info moves to the front.
    registry->deferred_tools().touch_unlocked_lru("edit_file_anchored");
    EXPECT_EQ(registry->deferred_tools().evicted_tools(), Names{"move_file"});
    EXPECT_EQ(registry->deferred_tools().active_deferred_tools().back(), "edit_file_anchored");
    EXPECT_EQ(registry->deferred_tools().active_deferred_tools().front(), "file_info");
}

TEST_F(DeferredTools, TouchingAnActiveToolMakesItNewestWithoutDuplicates) {
    registry->deferred_tools().touch_unlocked_lru("move_file");
    registry->deferred_tools().touch_unlocked_lru("file_info");
    // The second touch moves the existing entry to the end. Adding it again would use up two of
    // the eight places for one tool.
    registry->deferred_tools().touch_unlocked_lru("move_file");
    EXPECT_EQ(registry->deferred_tools().active_deferred_tools(), (Names{"file_info", "move_file"}));
}

// ---------------------------------------------------------------- tool_search

TEST_F(DeferredTools, EmptyQueryUnlocksTheFirstToolsByName) {
    // The second query holds nothing but separators and Unicode spaces, so no search terms remain.
    // Both cases fall back to the first four deferred tools in alphabetical order.
    for (const char* query : {"", " , | \u3000\u00a0"}) {
        registry->end_task();
        const auto result = run_tool_search(json{{"query", query}});
        EXPECT_EQ(names_of(result["unlocked"]),
                  (Names{"batch_replace_regex", "browser_use", "computer_use", "directory_tree"}));
        EXPECT_EQ(result["matchedCount"], 4);
        // The query is returned as it was given, not in its trimmed or split form.
        EXPECT_EQ(result["query"], query);
    }
}

TEST_F(DeferredTools, LimitsActAsOneEightAndFour) {
    struct Row {
        // Held as JSON so that a row can use null to mean that the argument is left out.
        json limit;
        std::size_t unlocked;
    };
    // 0 is raised to 1, and 20 is cut to 8, the size of the unlocked list; a larger batch would
    // push out its own first tools. A negative or missing limit gives the default of 4, and 2 is
    // used as it is.
    for (const auto& row : {Row{0, 1}, Row{20, 8}, Row{-1, 4}, Row{json(), 4}, Row{2, 2}}) {
        registry->end_task();
        json args{{"query", ""}};
        if (!row.limit.is_null()) args["limit"] = row.limit;
        EXPECT_EQ(run_tool_search(args)["matchedCount"], row.unlocked) << row.limit;
    }
}

TEST_F(DeferredTools, RanksExactNamesThenNamePartsThenDescriptions) {
    // The words are scored one by one and added up, so move_file gains from both the exact name
    // and the part "file".
    const auto result = run_tool_search(json{{"query", "move_file file"}});
    const auto unlocked = names_of(result["unlocked"]);
    // Fatal, because the range below reads three entries.
    ASSERT_GE(unlocked.size(), 3u);
    // 20 + 10 for move_file, then the other names holding "file" (10 each) by name.
    EXPECT_EQ(Names(unlocked.begin(), unlocked.begin() + 3), (Names{"move_file", "edit_file_anchored", "file_info"}));
    // The best match is touched last: newest in the active list.
    EXPECT_EQ(names_of(result["activeDeferredTools"]).back(), "move_file");
    EXPECT_EQ(result["lruCap"], 8);
}

TEST_F(DeferredTools, UpperCaseQueryAndDescriptionsMatch) {
    // Looks at the first entry alone, since weaker matches may fill the remaining places.
    EXPECT_EQ(names_of(run_tool_search(json{{"query", "BROWSER"}})["unlocked"]).front(), "browser_use");
    const auto diff = run_tool_search(json{{"query", "diff"}});
    EXPECT_EQ(names_of(diff["unlocked"]).front(), "get_workspace_diff");
    EXPECT_EQ(diff["unlocked"][0]["description"],
              "Generate unified diff of all file modifications recorded in the current turn or session");
}

TEST_F(DeferredTools, QueryMatchingNothingReportsTheCurrentLists) {
    registry->deferred_tools().touch_unlocked_lru("file_info");
    // Words that match nothing are treated differently from a blank query: nothing is unlocked,
    // and the earlier touch of file_info stays as it was. The result still carries both lists, so
    // the caller sees the current state.
    const auto result = run_tool_search(json{{"query", "  zzzqqq "}});
    EXPECT_EQ(result["matchedCount"], 0);
    EXPECT_EQ(result["unlocked"], json::array());
    EXPECT_EQ(names_of(result["activeDeferredTools"]), Names{"file_info"});
    EXPECT_EQ(result["evictedToolReferences"], json::array());
    EXPECT_EQ(result["query"], "  zzzqqq ");
}

TEST_F(DeferredTools, SwarmSpecialistCannotFindEngageSwarm) {
    // Here the swarm tool is withheld by a flag on the registry, not by an argument as in the
    // prompt selection. It stays set until it is cleared, after which the same query finds the
    // tool.
    registry->set_exclude_swarm(true);
    EXPECT_EQ(run_tool_search(json{{"query", "swarm"}})["matchedCount"], 0);
    registry->set_exclude_swarm(false);
    EXPECT_EQ(names_of(run_tool_search(json{{"query", "swarm"}})["unlocked"]), Names{"engage_swarm"});
}

} // namespace
