// ctest-labels: s03
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "plumbing/schema_and_sse.hpp"

namespace {

using dz::plumbing::JsonValueBoundaryScanner;
using dz::plumbing::sanitize_tool_schema;
using dz::plumbing::sanitize_tool_schema_for_responses;
using dz::plumbing::strip_gemini_schema_keywords;

std::string rewritten(void (*rewrite)(nlohmann::json&), const std::string& schema) {
    auto value = dz::plumbing::json::parse_value(schema);
    EXPECT_TRUE(value.has_value()) << schema;
    rewrite(*value);
    return dz::plumbing::json::to_compact(*value);
}

struct SchemaCase {
    const char* name;
    const char* schema;
    const char* expected;
};

std::string case_name(const ::testing::TestParamInfo<SchemaCase>& info) { return info.param.name; }

class ToolSchemaSanitizer : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(ToolSchemaSanitizer, Rewrites) {
    EXPECT_EQ(rewritten(sanitize_tool_schema, GetParam().schema), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolSchemaSanitizer,
    ::testing::Values(
        SchemaCase{"NullStaysNull", "null", "null"},
        SchemaCase{"StringStays", R"("text")", R"("text")"},
        SchemaCase{"TypeListWithNull", R"({"type":["string","null"]})", R"({"type":"string"})"},
        SchemaCase{"TypeListOfTwoTypes", R"({"type":["string","integer"]})", R"({"type":["string","integer"]})"},
        SchemaCase{"NullableAnyOf", R"({"description":"d","anyOf":[{"type":"string"},{"type":"null"}]})",
                   R"({"description":"d","type":"string"})"},
        SchemaCase{"SchemaMembersWinOverVariant",
                   R"({"description":"outer","oneOf":[{"type":"integer","description":"inner"}]})",
                   R"({"description":"outer","type":"integer"})"},
        SchemaCase{"TwoNullVariantsStay", R"({"oneOf":[{"type":"null"},{"type":"null"}]})",
                   R"({"oneOf":[{"type":"null"},{"type":"null"}]})"},
        SchemaCase{"ThreeVariantsStay", R"({"anyOf":[{"type":"string"},{"type":"integer"},{"type":"null"}]})",
                   R"({"anyOf":[{"type":"string"},{"type":"integer"},{"type":"null"}]})"},
        SchemaCase{"AllOfNeverFlattened", R"({"allOf":[{"type":"string"}]})", R"({"allOf":[{"type":"string"}]})"},
        SchemaCase{"BranchesAreSanitized", R"({"allOf":[{"type":"array"}]})",
                   R"({"allOf":[{"items":{"type":"string"},"type":"array"}]})"},
        SchemaCase{"ArrayWithoutDescription", R"({"type":"array"})", R"({"items":{"type":"string"},"type":"array"})"},
        SchemaCase{"ArrayOfPoints", R"({"type":"array","description":"a point [x, y]"})",
                   R"({"description":"a point [x, y]","items":{"type":"number"},"type":"array"})"},
        SchemaCase{"ArrayOfObjectsAnyCase", R"({"type":"array","description":"List of OBJECTs"})",
                   R"({"description":"List of OBJECTs","items":{"properties":{},"type":"object"},"type":"array"})"},
        SchemaCase{"ObjectGainsProperties", R"({"type":"object"})", R"({"properties":{},"type":"object"})"},
        SchemaCase{"ObjectWithAdditionalSchema", R"({"type":"object","additionalProperties":{"type":"array"}})",
                   R"({"additionalProperties":{"items":{"type":"string"},"type":"array"},"type":"object"})"},
        SchemaCase{"ObjectWithAdditionalFalse", R"({"type":"object","additionalProperties":false})",
                   R"({"additionalProperties":false,"properties":{},"type":"object"})"},
        SchemaCase{"RequiredKeepsDeclaredNames",
                   R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a","b",3,"a"]})",
                   R"({"properties":{"a":{"type":"string"}},"required":["a","a"],"type":"object"})"},
        SchemaCase{"RequiredEmptiedNotRemoved", R"({"type":"object","properties":{},"required":["a"]})",
                   R"({"properties":{},"required":[],"type":"object"})"},
        SchemaCase{"NestedPropertiesAndItems",
                   R"({"type":"object","properties":{"p":{"type":["array","null"]},"q":{"type":"array","items":[{"type":"object"}]}}})",
                   R"({"properties":{"p":{"items":{"type":"string"},"type":"array"},"q":{"items":[{"properties":{},"type":"object"}],"type":"array"}},"type":"object"})"}),
    case_name);

class ResponsesToolSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(ResponsesToolSchema, Rewrites) {
    EXPECT_EQ(rewritten(sanitize_tool_schema_for_responses, GetParam().schema), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponsesToolSchema,
    ::testing::Values(
        SchemaCase{"NullBecomesObject", "null", R"({"properties":{},"type":"object"})"},
        SchemaCase{"StringBecomesObject", R"("x")", R"({"properties":{},"type":"object"})"},
        SchemaCase{"AnyOfIntersectsRequired",
                   R"({"anyOf":[{"properties":{"a":{"type":"string"}},"required":["a"]},)"
                   R"({"properties":{"b":{"type":"string"}},"required":["a","b"]}]})",
                   R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a"],"type":"object"})"},
        SchemaCase{"AllOfUnitesRequired",
                   R"({"allOf":[{"properties":{"a":{"type":"string"}},"required":["a"]},)"
                   R"({"properties":{"b":{"type":"string"}},"required":["a","b"]}]})",
                   R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a","b"],"type":"object"})"},
        SchemaCase{"VariantWithoutRequiredEmptiesOneOf",
                   R"({"oneOf":[{"properties":{"a":{}},"required":["a"]},{"properties":{"b":{}}},7]})",
                   R"({"properties":{"a":{},"b":{}},"type":"object"})"},
        SchemaCase{"FirstSeenPropertyWins",
                   R"({"properties":{"a":{"type":"integer"}},"required":["a"],)"
                   R"("oneOf":[{"properties":{"a":{"type":"string"},"c":{}}},{"properties":{"c":{"type":"string"}}}]})",
                   R"({"properties":{"a":{"type":"integer"},"c":{}},"required":["a"],"type":"object"})"},
        // A single-variant union was already folded by the general clean-up, where the
        // schema's own members win, so the variant's extra property is not merged.
        SchemaCase{"SingleVariantUnionFoldedFirst",
                   R"({"properties":{"a":{}},"oneOf":[{"properties":{"c":{}}}]})",
                   R"({"properties":{"a":{}},"type":"object"})"},
        SchemaCase{"CombinatorThatIsNotAnArrayIsDropped", R"({"type":"object","properties":{"a":{}},"oneOf":5})",
                   R"({"properties":{"a":{}},"type":"object"})"},
        SchemaCase{"RequiredNamingNothingIsRemoved", R"({"type":"object","properties":{"a":{}},"required":["x"]})",
                   R"({"properties":{"a":{}},"type":"object"})"},
        SchemaCase{"ArrayTypeOverwritten", R"({"type":"array","items":{"type":"string"}})",
                   R"({"items":{"type":"string"},"properties":{},"type":"object"})"}),
    case_name);

TEST(GeminiSchemaStrip, RemovesKeywordsAtEveryDepth) {
    EXPECT_EQ(rewritten(strip_gemini_schema_keywords,
                        R"({"$schema":"s","strict":true,"additionalProperties":false,"type":"object",)"
                        R"("properties":{"a":{"type":"object","additionalProperties":{"type":"string"},)"
                        R"("properties":{"b":{"type":"array","items":{"additionalProperties":false,"strict":1}}}}},)"
                        R"("anyOf":[{"$schema":"x","type":"string"}]})"),
              R"({"anyOf":[{"type":"string"}],"properties":{"a":{"properties":{"b":{"items":{},"type":"array"}},"type":"object"}},"type":"object"})");
}

// The scanner is a filter in front of a real parse: it must say "maybe" for every text that
// parses as one object or array, and may only rule out texts that cannot.
struct BoundaryCase {
    std::vector<std::string> pieces;
    bool maybe_complete;
};

class JsonBoundaryScanner : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(JsonBoundaryScanner, TellsWhetherTheDataCanBeOneValue) {
    JsonValueBoundaryScanner scanner;
    for (const auto& piece : GetParam().pieces) scanner.feed(piece);
    EXPECT_EQ(scanner.maybe_complete(), GetParam().maybe_complete);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonBoundaryScanner,
    ::testing::Values(BoundaryCase{{}, false},
                      BoundaryCase{{"{\"a\":1}"}, true},
                      BoundaryCase{{"{\"a\":", "\n", "1}"}, true},
                      BoundaryCase{{" \t[1,[2]] \xC2\xA0"}, true},   // white space, Unicode too, around it
                      BoundaryCase{{"{\"a\":\"}\"}"}, true},         // a brace inside a string
                      BoundaryCase{{"{\"a\":\"\\\"}\"}"}, true},     // an escaped quote
                      BoundaryCase{{"{\"a\":1"}, false},             // still open
                      BoundaryCase{{"{\"a\":1}", "\n", "{"}, false}, // something after it
                      BoundaryCase{{"{\"a\":[1}"}, false},           // mismatched brackets
                      BoundaryCase{{"{\"a\":\"x", "\n", "y\"}"}, false},  // a line feed inside a string
                      BoundaryCase{{"x{}"}, false},
                      BoundaryCase{{"\"text\""}, false},
                      BoundaryCase{{"}"}, false}));

TEST(JsonBoundaryScannerDepth, RefusesNestingTheReaderRefuses) {
    const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
    ASSERT_TRUE(dz::plumbing::json::parse_value(deepest_allowed).has_value());
    JsonValueBoundaryScanner allowed;
    allowed.feed(deepest_allowed);
    EXPECT_TRUE(allowed.maybe_complete());

    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    ASSERT_FALSE(dz::plumbing::json::parse_value(too_deep).has_value());
    JsonValueBoundaryScanner refused;
    refused.feed(too_deep);
    EXPECT_FALSE(refused.maybe_complete());
}

TEST(JsonBoundaryScannerState, UnparsableStaysOutUntilReset) {
    JsonValueBoundaryScanner scanner;
    scanner.feed("{a}");
    EXPECT_TRUE(scanner.maybe_complete());
    scanner.mark_unparsable();
    scanner.feed("\n");
    EXPECT_FALSE(scanner.maybe_complete());
    scanner.reset();
    scanner.feed("{}");
    EXPECT_TRUE(scanner.maybe_complete());
}

} // namespace

namespace {

TEST(EndpointDisplay, ShowsSchemeAndHostOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTPS://user:secret@Api.Example.com:8443/v1/chat?key=abc#frag", "https://Api.Example.com:8443"},
        {"  https://api.openai.com/v1  ", "https://api.openai.com"},
        {"Http:///v1", "Http://(invalid-host)"},
        {"https://user@/v1", "https://(invalid-host)"},
        {"api.example.com/v1", "(invalid-endpoint)"},
        {"   ", "(unset)"},
        {"", "(unset)"},
        {"http://a@b@127.0.0.1:11434?x=@y", "http://127.0.0.1:11434"},
    };
    for (const auto& [endpoint, shown] : cases) {
        EXPECT_EQ(dz::plumbing::redact_endpoint_for_display(endpoint), shown) << endpoint;
    }
}

} // namespace
