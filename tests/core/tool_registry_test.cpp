// ctest-labels: s05
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"
#include "core/tool_specs.hpp"
#include "core/tool_registry_support.hpp"

namespace {

using dz::core::ToolRegistry;
using nlohmann::json;

std::vector<std::string> schema_names(const std::vector<dz::core::ToolSchema>& schemas) {
    std::vector<std::string> names;
    for (const auto& schema : schemas) names.push_back((*schema)["function"]["name"].get<std::string>());
    return names;
}

const std::vector<std::string> kCoreNames = {
    "view_file",      "write_file",    "replace_file_content",   "multi_replace_file_content",
    "apply_unified_diff", "delete_file", "list_dir",             "find_files",
    "grep_search",    "search_symbols", "run_command",           "rollback_last_mutation",
    "save_memory",    "search_memory", "retrieve_spill_content", "tool_search",
    "execute_tools"};

class ToolRegistryBasics : public ::testing::Test {
protected:
    dz::testing::FakeToolServices services;
    std::shared_ptr<ToolRegistry> registry = services.make_registry();
};

TEST_F(ToolRegistryBasics, LookupCanonicalisesNamesAndIsCaseSensitive) {
    const auto* list_dir = registry->get_spec("list_dir");
    ASSERT_NE(list_dir, nullptr);
    EXPECT_EQ(registry->get_spec(" ls "), list_dir);
    EXPECT_EQ(registry->get_spec("sh")->name, "run_command");
    EXPECT_EQ(registry->get_spec("LIST_DIR"), nullptr);
    EXPECT_EQ(registry->get_spec("no_such_tool"), nullptr);
}

TEST_F(ToolRegistryBasics, TableHoldsEveryBuiltinToolWithItsFlags) {
    const auto specs = registry->list_specs();
    std::vector<std::string> names;
    for (const auto* spec : specs) names.emplace_back(spec->name);
    ASSERT_EQ(names, dz::testing::kBuiltinToolNames);
    std::vector<std::string> core;
    std::vector<std::string> mutating;
    for (const auto* spec : specs) {
        if (spec->core) core.emplace_back(spec->name);
        if (spec->mutating) mutating.emplace_back(spec->name);
    }
    EXPECT_EQ(core, kCoreNames);
    EXPECT_EQ(mutating, (std::vector<std::string>{
                            "write_file", "replace_file_content", "multi_replace_file_content",
                            "edit_file_anchored", "apply_unified_diff", "delete_file", "move_file",
                            "batch_replace_regex", "run_command", "rollback_last_mutation",
                            "execute_tools"}));
    EXPECT_EQ(specs.front()->name, "view_file");
    EXPECT_EQ(specs.back()->name, "spatial_interact");
    EXPECT_EQ(registry->get_spec("computer_use")->parameters.size(), 28u);
    EXPECT_EQ(registry->get_spec("spatial_interact")->parameters.size(), 17u);
    EXPECT_TRUE(registry->get_spec("list_skills")->parameters.empty());
}

TEST_F(ToolRegistryBasics, SchemasAreTheRenderedSpecsInTableOrder) {
    const auto schemas = registry->openai_tool_schemas();
    const auto specs = registry->list_specs();
    ASSERT_EQ(schemas.size(), specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(schemas[i], specs[i]->to_openai_tool()) << specs[i]->name;

    auto items_of = [&](std::string_view tool, std::string_view param) {
        return registry->get_spec(tool)->to_openai_tool()["function"]["parameters"]["properties"][std::string(param)]
            ["items"]["type"];
    };
    EXPECT_EQ(items_of("multi_replace_file_content", "chunks"), "object");
    EXPECT_EQ(items_of("execute_tools", "calls"), "object");
    EXPECT_EQ(items_of("computer_use", "from"), "number");
    EXPECT_EQ(items_of("computer_use", "to"), "number");
}

TEST_F(ToolRegistryBasics, NothingUnlockedOffersTheSeventeenCoreTools) {
    EXPECT_EQ(schema_names(registry->current_active_tool_schemas(false)), kCoreNames);
}

TEST_F(ToolRegistryBasics, UnlockedToolsFollowTableOrderNotUnlockOrder) {
    registry->deferred_tools().touch_unlocked_lru("spatial_interact");
    registry->deferred_tools().touch_unlocked_lru("move_file");
    auto expected = kCoreNames;
    expected.push_back("move_file");
    expected.push_back("spatial_interact");
    EXPECT_EQ(schema_names(registry->current_active_tool_schemas(false)), expected);
}

TEST_F(ToolRegistryBasics, ExcludeSwarmHidesAnUnlockedEngageSwarm) {
    registry->deferred_tools().touch_unlocked_lru("engage_swarm");
    auto with_swarm = kCoreNames;
    with_swarm.push_back("engage_swarm");
    EXPECT_EQ(schema_names(registry->current_active_tool_schemas(false)), with_swarm);
    EXPECT_EQ(schema_names(registry->current_active_tool_schemas(true)), kCoreNames);
}

TEST_F(ToolRegistryBasics, BeginTurnNamesTheJournalTurnAndEmptiesTheLoopHistory) {
    registry->begin_turn(7);
    {
        std::lock_guard lock(registry->journal()->mutex);
        EXPECT_EQ(registry->journal()->journal->current_turn_id(), "turn_7");
    }
    EXPECT_EQ(registry->with_loop_breaker([](auto& breaker) { return breaker.history_size(); }), 0u);
    registry->begin_turn(8);
    std::lock_guard lock(registry->journal()->mutex);
    EXPECT_EQ(registry->journal()->journal->current_turn_id(), "turn_8");
}

TEST_F(ToolRegistryBasics, EndTaskClearsThePerTaskState) {
    registry->deferred_tools().touch_unlocked_lru("move_file");
    for (const char* name : {"edit_file_anchored", "file_info", "directory_tree", "batch_replace_regex",
                             "get_workspace_diff", "list_skills", "use_skill", "computer_use"}) {
        registry->deferred_tools().touch_unlocked_lru(name);
    }
    ASSERT_FALSE(registry->deferred_tools().evicted_tools().empty());
    const auto epoch = registry->with_execution_cache([](auto& cache) { return cache.epoch(); });

    registry->end_task();

    EXPECT_EQ(registry->with_execution_cache([](auto& cache) { return cache.epoch(); }), epoch + 1);
    EXPECT_EQ(registry->with_execution_cache([](auto& cache) { return cache.entry_count(); }), 0u);
    EXPECT_TRUE(registry->deferred_tools().unlocked_tools().empty());
    EXPECT_TRUE(registry->deferred_tools().active_deferred_tools().empty());
    EXPECT_TRUE(registry->deferred_tools().evicted_tools().empty());
    EXPECT_EQ(registry->with_output_governor([](auto& governor) { return governor.spill_count(); }), 0u);
    EXPECT_EQ(registry->with_file_read_tracker([](auto& tracker) { return tracker.stamp_count(); }), 0u);
    EXPECT_EQ(schema_names(registry->current_active_tool_schemas(false)), kCoreNames);
}

TEST_F(ToolRegistryBasics, EndTaskKeepsMemoryAndJournal) {
    registry->begin_turn(3);
    {
        std::lock_guard lock(services.memory->mutex);
        services.memory->store.save_memory("k", "v", "fact");
    }
    registry->end_task();
    std::lock_guard lock(services.memory->mutex);
    EXPECT_EQ(services.memory->store.size(), 1u);
    std::lock_guard journal_lock(registry->journal()->mutex);
    EXPECT_EQ(registry->journal()->journal->current_turn_id(), "turn_3");
}

TEST(ToolRegistryFailedRecord, OutputHoldsOnlyTheErrorMessage) {
    dz::domain::types::ToolCall call;
    call.id = "call_1";
    call.name = " ls ";
    const auto record = ToolRegistry::failed_record(call, json{{"path", "x"}}, "Nope, try view_file first.",
                                                    dz::core::kDenialClassRefused, std::chrono::steady_clock::now());
    EXPECT_EQ(record.output, (json{{"error", "Nope, try view_file first."}}));
    EXPECT_EQ(record.error, "Nope, try view_file first.");
    EXPECT_EQ(record.tool, " ls ");
    EXPECT_EQ(record.call_id, "call_1");
    EXPECT_EQ(record.arguments, (json{{"path", "x"}}));
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.denial_class, 1);
    EXPECT_EQ(record.third_state, 2);
    EXPECT_LT(record.duration_ms, 1000u);
}

TEST(ToolRegistryFailedRecord, DurationCountsWholeMillisecondsSinceTheStart) {
    const auto record = ToolRegistry::failed_record({}, json::object(), "late", dz::core::kDenialClassOther,
                                                    std::chrono::steady_clock::now() - std::chrono::milliseconds(1500));
    EXPECT_GE(record.duration_ms, 1500u);
    EXPECT_EQ(record.denial_class, 2);
}

TEST(ToolRegistryConstruction, MemorySaverOfTheFamiliesWritesTheSharedStore) {
    dz::testing::FakeToolServices services;
    dz::domain::interfaces::MemorySaver captured;
    dz::core::ToolRegistryServices wiring;
    wiring.tool_families = [&](dz::domain::interfaces::MemorySaver saver) {
        captured = std::move(saver);
        return dz::core::ToolFamilyServices{};
    };
    auto registry = ToolRegistry::create(services.memory, std::move(wiring));
    ASSERT_TRUE(captured);
    captured("ui.pattern", "Save button sits top right", "troubleshooting");
    std::lock_guard lock(services.memory->mutex);
    const auto facts = services.memory->store.search_memories("");
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].category, "troubleshooting");
}

} // namespace
