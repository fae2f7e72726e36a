// ctest-labels: s01
#include <array>
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/types/tool_types.hpp"
#include "plumbing/json/value.hpp"

namespace {

using dz::domain::types::ToolParam;
using dz::domain::types::ToolParamKind;
using dz::domain::types::ToolSpec;
using dz::plumbing::json::to_compact;

// Keys are sorted at each level, which puts function before type and endLine before path and
// startLine, whatever the declared order. Only path is flagged as required, so it is the sole name
// in that list.
TEST(ToolDeclarations, ViewFileWritesCompactlyWithFunctionFirstAndTypeLast) {
    static constexpr std::array params = {
        ToolParam{"path", "File path", ToolParamKind::String, true},
        ToolParam{"startLine", "First line", ToolParamKind::Integer, false},
        ToolParam{"endLine", "Last line", ToolParamKind::Integer, false},
    };
    ToolSpec spec{"view_file", "Read a file", params, /*mutating=*/false, /*core=*/true};
    EXPECT_EQ(to_compact(spec.to_openai_tool()),
              R"({"function":{"description":"Read a file","name":"view_file","parameters":{"properties":)"
              R"({"endLine":{"description":"Last line","type":"integer"},"path":{"description":"File path",)"
              R"("type":"string"},"startLine":{"description":"First line","type":"integer"}},"required":["path"],)"
              R"("type":"object"}},"type":"function"})");
}

// Without parameters both keys are still written, as an empty object and an empty array, so a
// reader of the schema need not handle their absence.
TEST(ToolDeclarations, ToolWithoutParametersHasEmptyPropertiesAndRequired) {
    ToolSpec spec{"list_skills", "List skills", {}, false, false};
    auto decl = spec.to_openai_tool();
    EXPECT_EQ(to_compact(decl["function"]["parameters"]), R"({"properties":{},"required":[],"type":"object"})");
}

// required is an array and keeps the order of declaration, zeta before alpha, while properties is
// an object with sorted keys. The optional mid appears in properties but not in required.
TEST(ToolDeclarations, RequiredFollowsDeclarationOrderWhilePropertiesSort) {
    static constexpr std::array params = {
        ToolParam{"zeta", "Z", ToolParamKind::Boolean, true},
        ToolParam{"mid", "M", ToolParamKind::Number, false},
        ToolParam{"alpha", "A", ToolParamKind::String, true},
    };
    ToolSpec spec{"t", "d", params, false, true};
    const auto parameters = spec.to_openai_tool()["function"]["parameters"];
    EXPECT_EQ(to_compact(parameters["required"]), R"(["zeta","alpha"])");
    EXPECT_EQ(to_compact(parameters["properties"]),
              R"({"alpha":{"description":"A","type":"string"},"mid":{"description":"M","type":"number"},)"
              R"("zeta":{"description":"Z","type":"boolean"}})");
}

// A nested object parameter gets an empty properties map and no required list of its own, unlike
// the top-level parameters object. Its inner fields can be described in the description text
// alone.
TEST(ToolDeclarations, ObjectParameterHasExactlyDescriptionPropertiesAndType) {
    static constexpr std::array params = {ToolParam{"options", "Extra options", ToolParamKind::Object, false}};
    ToolSpec spec{"t", "d", params, false, true};
    EXPECT_EQ(to_compact(spec.to_openai_tool()["function"]["parameters"]["properties"]["options"]),
              R"({"description":"Extra options","properties":{},"type":"object"})");
}

// Properties are keyed by name, so the second "path" overwrites the description and the type of
// the first. The name is listed once in required, since of the two entries just the later one is
// flagged.
TEST(ToolDeclarations, LaterParameterOfTheSameNameReplacesTheEarlierSchema) {
    static constexpr std::array params = {
        ToolParam{"path", "First", ToolParamKind::String, false},
        ToolParam{"path", "Second", ToolParamKind::Integer, true},
    };
    ToolSpec spec{"t", "d", params, false, true};
    const auto parameters = spec.to_openai_tool()["function"]["parameters"];
    EXPECT_EQ(to_compact(parameters["properties"]), R"({"path":{"description":"Second","type":"integer"}})");
    EXPECT_EQ(to_compact(parameters["required"]), R"(["path"])");
}

// Pairs a parameter description with the compact JSON expected for the array's items.
struct ItemsCase {
    std::string_view description;
    std::string_view items;
};

// GoogleTest prints a parameter through this operator; without it a failing row would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const ItemsCase& c) { return os << c.description; }

// Holds no state; it exists to tie the test body to the table of rows.
class ToolArrayItems : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(ToolArrayItems, ElementTypeComesFromTheDescription) {
    // This array cannot be constexpr like the others, because its description comes from the row
    // at run time.
    const std::array params = {ToolParam{"list", GetParam().description, ToolParamKind::Array, true}};
    ToolSpec spec{"t", "d", params, false, true};
    const auto schema = spec.to_openai_tool()["function"]["parameters"]["properties"]["list"];
    EXPECT_EQ(schema["type"], "array");
    EXPECT_EQ(schema["description"], GetParam().description);
    // Three keys in all: type, description and items. The count catches a stray extra key that the
    // separate checks would miss.
    EXPECT_EQ(schema.size(), 3u);
    EXPECT_EQ(to_compact(schema["items"]), GetParam().items) << GetParam().description;
}

// Strings are the fallback when no marker is found in the description. Markers match without
// regard to case and as parts of words, so "object_ids" counts as an object. The object check wins
// over the number check, as the row with objects, line numbers and coordinates shows. Rewording a
// tool's parameter description can therefore change its schema.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolArrayItems,
    ::testing::Values(ItemsCase{"File paths to read", R"({"type":"string"})"},
                      ItemsCase{"Points as [x, y] pairs", R"({"type":"number"})"},
                      ItemsCase{"Target Coordinates", R"({"type":"number"})"},
                      ItemsCase{"Line numbers to mark", R"({"type":"number"})"},
                      ItemsCase{"Edits as {path, content}", R"({"properties":{},"type":"object"})"},
                      ItemsCase{"Edit Objects", R"({"properties":{},"type":"object"})"},
                      ItemsCase{"object_ids to close", R"({"properties":{},"type":"object"})"},
                      ItemsCase{"Objects holding line numbers and coordinates", R"({"properties":{},"type":"object"})"},
                      // "[X, Y]" lower-cases to the marker; "[x,y]" without the space does not match
                      ItemsCase{"Pairs [X, Y]", R"({"type":"number"})"},
                      ItemsCase{"Pairs [x,y]", R"({"type":"string"})"}));

} // namespace
