// ctest-labels: s08
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/builtin_tool_names.hpp"
#include "domain/types/builtin_tools.hpp"

namespace {

using dz::domain::types::canonical_tool_name;

TEST(BuiltinToolNames, MapsAliasesAfterTrimming) {
    const std::pair<std::string, std::string> cases[] = {
        {" read_file ", "view_file"},
        {"read_file\n", "view_file"},
        {"\u00a0readFile\t", "view_file"},
        {"copy_file", "move_file"},
        {"rm", "delete_file"},
        {"undo", "rollback_last_mutation"},
        {"agent", "engage_swarm"},
        {"computer_double_click", "computer_use"},
        {"rename_symbol_across_codebase", "batch_replace_regex"},
        {"Bash", "Bash"},
        {"READFILE", "READFILE"},
        {"readfile", "readfile"},
        {"  my_custom_tool ", "my_custom_tool"},
        {"", ""},
        {"   ", ""},
        {std::string(200, 'z'), std::string(200, 'z')},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(canonical_tool_name(name), expected) << name;
}

TEST(BuiltinToolNames, EveryTableNameMapsToItsRowAndIdentifiersToThemselves) {
    std::vector<std::string> without_aliases;
    for (const auto& builtin : dz::domain::types::kBuiltinToolRows) {
        const auto& row = builtin.spec;
        EXPECT_EQ(canonical_tool_name(row.name), row.name);
        if (builtin.aliases.empty()) without_aliases.emplace_back(row.name);
        std::string_view rest = builtin.aliases;
        while (!rest.empty()) {
            std::size_t space = rest.find(' ');
            std::string_view alias = rest.substr(0, space);
            EXPECT_EQ(canonical_tool_name(alias), row.name) << alias;
            EXPECT_EQ(canonical_tool_name(canonical_tool_name(alias)), row.name);
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
    EXPECT_EQ(without_aliases,
              (std::vector<std::string>{"retrieve_spill_content", "list_skills", "use_skill"}));
}

TEST(BuiltinToolNames, UnknownNameIsViewOfArgument) {
    const std::string name = " custom ";
    std::string_view out = canonical_tool_name(name);
    EXPECT_EQ(out.data(), name.data() + 1);
    EXPECT_EQ(out.size(), 6u);
}

} // namespace
