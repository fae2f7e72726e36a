// ctest-labels: s24
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapter.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterTools.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "AppTestSupport.hpp"

namespace {

using namespace vaveviv::core;

using vaveviv::testing::repeated;

TEST(OnDeviceRecords, AgentErrorsCompareByCaseAndText) {
    // The text is part of the comparison, so tests that compare whole failures also check the
    // message.
    EXPECT_NE(OnDeviceAgentError::adapterUnavailable("a"),
              OnDeviceAgentError::adapterUnavailable("b"));
    EXPECT_EQ(OnDeviceAgentError::adapterUnavailable("a"),
              OnDeviceAgentError::adapterUnavailable("a"));
    EXPECT_EQ(OnDeviceAgentError::contextOverflow(), OnDeviceAgentError::contextOverflow());
    EXPECT_NE(OnDeviceAgentError::contextOverflow(), OnDeviceAgentError::timedOut());
}

TEST(OnDeviceRecords, UsageEstimateIsAQuarterAndAtLeastOne) {
    // The count is divided by four and rounded down, then raised to at least one: 7 characters
    // give 1, 8 give 2, and 0 still gives 1.
    const struct {
        std::size_t characters;
        std::size_t tokens;
    } cases[] = {{0, 1}, {3, 1}, {4, 1}, {7, 1}, {8, 2}, {11, 2}, {400, 100}};
    for (const auto& c : cases) EXPECT_EQ(estimatedTokens(c.characters), c.tokens) << c.characters;
    // Characters, not bytes: three emoji are three characters.
    EXPECT_EQ(estimatedTokens(std::string_view("\U0001F600\U0001F600\U0001F600\U0001F600")), 1u);
}

TEST(OnDeviceRecords, GeneratedCallIdsAreFreshAndWellFormed) {
    const Regex shape("^call_[0-9A-F]{16}$");
    // A pattern that does not compile finds nothing, so without this check each id would be
    // reported as malformed.
    ASSERT_TRUE(shape.compiled());
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto id = makeToolCallId();
        // The prefix has 5 characters and the hexadecimal part 16.
        EXPECT_EQ(id.size(), 21u);
        EXPECT_TRUE(shape.findFirst(id)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so its size equals the number of ids made only if no two were
    // alike.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(OnDeviceRecords, ErrorBodyAndPriorityList) {
    EXPECT_EQ(compactJson(errorBody("Busy.", "rate_limit_exceeded")),
              R"({"error":{"code":"rate_limit_exceeded","message":"Busy."}})");
    // A lower number means earlier in the tool order. Names outside the list share 16, one past
    // workspace_summary, and so sort behind it.
    EXPECT_EQ(toolPriority("write_file"), 0u);
    EXPECT_EQ(toolPriority("workspace_summary"), 15u);
    EXPECT_EQ(toolPriority("something_else"), 16u);
}

TEST(Graphemes, SuffixBoundedCountAndUpperCase) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one character
    EXPECT_EQ(suffixGraphemes("abc", 2), "bc");
    EXPECT_EQ(suffixGraphemes("abc", 5), "abc");
    EXPECT_EQ(suffixGraphemes("abc", 0), "");
    // Both kept characters are made of several code points: three emoji with joiners, and an e
    // with a combining accent. Cutting by code point would split them.
    EXPECT_EQ(suffixGraphemes("x" + family + "e\u0301", 2), family + "e\u0301");
    // A carriage return and its line feed form one character, so the suffix keeps both.
    EXPECT_EQ(suffixGraphemes("a\r\n", 1), "\r\n");
    // Counting stops one past the limit, which is enough to tell that a text is too long. Eight
    // letters with a limit of 3 therefore give 4, while a text within the limit gives its exact
    // count, as with 3 for "a\r\nb".
    const struct {
        std::string text;
        std::size_t limit;
        std::size_t count;
    } cases[] = {{"", 3, 0},         {"abc", 3, 3},           {"abcd", 3, 4},
                 {"abcdefgh", 3, 4}, {family + family, 1, 2}, {family + family, 2, 2},
                 {"a\r\nb", 5, 3}};
    for (const auto& c : cases) EXPECT_EQ(graphemeCountUpTo(c.text, c.limit), c.count) << c.text;
    EXPECT_EQ(uppercased("don't"), "DON'T");
    // Upper-casing can lengthen a text, here from one letter to two, so lengths and offsets from
    // before it can't be reused.
    EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(uppercased("cr\u0131t\u0131cal"), "CRITICAL"); // dotless i
}

TEST(OnDeviceText, ShorteningKeepsStartOrEndWithinTheLimit) {
    const std::string smile = "\U0001F600";
    // The ellipsis counts toward the limit: six letters at a limit of 4 keep three plus the mark.
    // At a limit of 1 the one kept letter and the mark make two characters, the case where the
    // result is longer than the limit. A text that already fits gets no mark.
    const struct {
        std::string text;
        std::size_t limit;
        std::string start;
        std::string end;
    } cases[] = {
        {"abcdef", 6, "abcdef", "abcdef"},
        {"abcdef", 4, "abc\u2026", "\u2026def"},
        {"abcdef", 1, "a\u2026", "\u2026f"}, // never fewer than one kept character
        {repeated(smile, 5), 3, repeated(smile, 2) + "\u2026", "\u2026" + repeated(smile, 2)},
        {"", 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OnDeviceText::keepStart(c.text, c.limit), c.start);
        EXPECT_EQ(OnDeviceText::keepEnd(c.text, c.limit), c.end);
    }
}

TEST(OnDeviceText, CollapseAndFirstSentence) {
    // The line separator and the no-break space count as white space too. Each run becomes one
    // space, and the ends are trimmed.
    EXPECT_EQ(OnDeviceText::collapse("  a\t\tb\n\n c\u2028d\u00A0 "), "a b c d");
    EXPECT_EQ(OnDeviceText::collapse(" \n\t "), "");
    // A sentence ends at a mark that is followed by white space or by the end of the text. When
    // the sentence is over the limit it is shortened as above, so 200 letters at 90 become 89 and
    // the ellipsis.
    const struct {
        std::string text;
        std::size_t limit;
        std::string sentence;
    } cases[] = {
        {"Write a file. Creates folders as needed.", 90, "Write a file."},
        {"Is it?  Yes", 90, "Is it?"},
        {"Version 1.2 is out", 90, "Version 1.2 is out"}, // a mark before a digit ends nothing
        {"Stop!", 90, "Stop!"},
        {"Ends here.\nNext line", 90, "Ends here."},
        {repeated("a", 200), 90, repeated("a", 89) + "\u2026"},
        {"", 90, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OnDeviceText::firstSentence(c.text, c.limit), c.sentence) << c.text;
}

Json tools(const char* text) { return Json::parse(text); }

TEST(AgentToolParse, KeepsFirstOfANameAndSkipsUnusableEntries) {
    // An entry needs a function object with a non-empty name. The second "a" is dropped as a
    // duplicate, and the next three entries are unusable. Entries c and d stay, because bad
    // parameters or a bad description only cost the tool that detail.
    const auto raw = tools(R"([
        {"type":"function","function":{"name":"a","description":"First.","parameters":{
            "properties":{"x":{"type":"string"}}}}},
        {"function":{"name":"a","description":"Second."}},
        {"function":{"name":""}},
        {"type":"function"},
        {"function":"b"},
        {"function":{"name":"c","parameters":"none"}},
        {"function":{"name":"d","description":7}}
    ])");
    // The reference points into raw, so raw has to be a named value that outlives the call.
    const auto parsed = AgentTool::parse(raw.get_ref<const Json::array_t&>());
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].name, "a");
    EXPECT_EQ(parsed[0].description, "First.");
    EXPECT_EQ(parsed[0].args.size(), 1u);
    EXPECT_EQ(parsed[1].name, "c");
    EXPECT_TRUE(parsed[1].args.empty());
    EXPECT_EQ(parsed[2].name, "d");
    EXPECT_EQ(parsed[2].description, "");
}

TEST(AgentToolParse, KindOfEachPropertySchema) {
    using K = ArgKind;
    // A type list uses its member other than null, and a missing type is treated as an object. An
    // enum made of strings decides the kind even over a declared integer, but an empty one, one of
    // numbers or one with 13 values is ignored and the type counts. Types are matched with case,
    // so "String" is kept as JSON text under that name.
    const struct {
        const char* schema;
        ArgKind kind;
    } cases[] = {
        {R"({"type":["integer","null"]})", K{K::Integer{}}},
        {R"({"type":["null"]})", K{K::JsonText{"object"}}},
        {R"({})", K{K::JsonText{"object"}}},
        {R"({"type":"object"})", K{K::JsonText{"object"}}},
        {R"({"type":"String"})", K{K::JsonText{"String"}}},
        {R"({"type":"string"})", K{K::String{}}},
        {R"({"type":"number"})", K{K::Number{}}},
        {R"({"type":"boolean"})", K{K::Boolean{}}},
        {R"({"type":"string","enum":["low","high"]})", K{K::StringEnum{{"low", "high"}}}},
        {R"({"type":"integer","enum":["1","2"]})", K{K::StringEnum{{"1", "2"}}}},
        {R"({"type":"string","enum":["a","b","c","d","e","f","g","h","i","j","k","l","m"]})",
         K{K::String{}}},
        {R"({"type":"integer","enum":[1,2]})", K{K::Integer{}}},
        {R"({"type":"string","enum":[]})", K{K::String{}}},
        {R"({"type":"array","items":{"type":"string"}})", K{K::StringArray{}}},
        {R"({"type":"array","items":{"type":"integer"}})", K{K::NumberArray{}}},
        {R"({"type":"array","items":{"type":"number"}})", K{K::NumberArray{}}},
        {R"({"type":"array","items":{"type":"object"}})", K{K::JsonText{"array"}}},
        {R"({"type":"array"})", K{K::JsonText{"array"}}},
        {R"({"type":"array","items":[{"type":"string"}]})", K{K::JsonText{"array"}}},
    };
    for (const auto& c : cases) {
        const Json parameters = {{"properties", {{"p", Json::parse(c.schema)}}}};
        const auto specs = AgentTool::parseArgs(parameters);
        ASSERT_EQ(specs.size(), 1u) << c.schema;
        EXPECT_EQ(specs[0].kind, c.kind) << c.schema;
    }
}

TEST(AgentToolParse, RequiredFirstThenByNameCappedAtTwelve) {
    // The properties are the letters a to o and one entry that is not a schema and yields no
    // argument.
    Json properties = Json::object();
    for (char c = 'a'; c < 'a' + 15; ++c) properties[std::string(1, c)] = {{"type", "string"}};
    properties["skip"] = "not a schema";
    const Json parameters = {{"properties", properties}, {"required", {"m", "c", "ghost"}}};
    const auto specs = AgentTool::parseArgs(parameters);
    std::vector<std::string> names;
    for (const auto& spec : specs) names.push_back(spec.name);
    // The required c and m come first, sorted by name and not in the order of the required list,
    // and ghost is ignored because no property has that name. Ten others fill the twelve places,
    // so l, n and o are cut. Sorting before the cut keeps required arguments from being lost to
    // optional ones.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "m", "a", "b", "d", "e", "f", "g", "h", "i",
                                               "j", "k"}));
    EXPECT_TRUE(specs[0].required);
    EXPECT_FALSE(specs[2].required);

    const Json mixed = {{"properties", {{"p", {{"type", "string"}}}}}, {"required", {"p", 3}}};
    // One entry that is not a string makes the whole required list void, so p counts as optional
    // although it is named there.
    EXPECT_FALSE(AgentTool::parseArgs(mixed).at(0).required);
}

TEST(AgentToolParse, ArgumentDescriptionIsAShortFirstSentence) {
    const Json parameters = {{"properties",
                              {{"a", {{"description", "Path to read. Relative to the workspace."}}},
                               {"b", {{"description", repeated("x", 200)}}},
                               {"c", {{"description", 5}}}}}};
    const auto specs = AgentTool::parseArgs(parameters);
    // The indexes follow the names a, b and c, since none of the arguments is required.
    EXPECT_EQ(specs[0].description, "Path to read.");
    EXPECT_EQ(specs[1].description, repeated("x", 89) + "\u2026");
    EXPECT_EQ(specs[2].description, "");
}

AgentTool toolWith(std::vector<ArgSpec> args) { return AgentTool{"t", "", std::move(args)}; }

TEST(ArgumentCheck, NormalizesAndReportsProblemsInSpecOrder) {
    using K = ArgKind;
    // The spec order differs from the order by name, so the first row below also shows that
    // problems are reported in spec order.
    const auto pathAndMode = toolWith({{"path", "", K{K::String{}}, true},
                                       {"mode", "", K{K::StringEnum{{"read", "write"}}}, false}});
    const auto content = toolWith({{"content", "", K{K::String{}}, true}});
    const auto data = toolWith({{"value", "", K{K::JsonText{"object"}}, true}});
    const auto choice = toolWith({{"level", "", K{K::StringEnum{{"a"}}}, false}});
    // A null counts as missing: a problem for a required argument, silently dropped for an
    // optional one. A blank path is refused, but a path with spaces around it is kept untrimmed,
    // and empty content is allowed. Text for a JSON argument is parsed, so "42" becomes the number
    // 42. The enum check applies to strings only: 3 passes unchanged, while "A" fails because case
    // matters.
    const struct {
        const AgentTool* tool;
        const char* raw;
        const char* args;
        std::vector<std::string> problems;
    } cases[] = {
        {&pathAndMode,
         R"({"path":"  \n","mode":"append","extra":1})",
         "{}",
         {"required argument 'path' is empty", "argument 'mode' must be one of read, write"}},
        {&pathAndMode, R"({"path":null})", "{}", {"missing required argument 'path'"}},
        {&pathAndMode, R"({"path":" a ","mode":null})", R"({"path":" a "})", {}},
        {&pathAndMode, R"({"path":"a","mode":"write"})", R"({"mode":"write","path":"a"})", {}},
        {&content, R"({"content":""})", R"({"content":""})", {}},
        {&content, R"({})", "{}", {"missing required argument 'content'"}},
        {&data, R"({"value":"{\"k\":[1]}"})", R"({"value":{"k":[1]}})", {}},
        {&data, R"({"value":"42"})", R"({"value":42})", {}},
        {&data, R"({"value":"{nope"})", "{}", {"argument 'value' must be valid JSON"}},
        {&data, R"({"value":{"k":1}})", R"({"value":{"k":1}})", {}},
        {&choice, R"({"level":3})", R"({"level":3})", {}},
        {&choice, R"({"level":"A"})", "{}", {"argument 'level' must be one of a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto result = ArgumentCheck::normalize(Json::parse(c.raw), *c.tool);
        EXPECT_EQ(result.args, Json::parse(c.args));
        EXPECT_EQ(result.problems, c.problems);
    }
    // A tool without arguments gets an empty object, not null, whatever the model sent.
    EXPECT_EQ(ArgumentCheck::normalize(Json::parse(R"({"a":1})"), toolWith({})).args,
              Json::object());
}

TEST(Regex, PatternsUseUnicodeClassesAndInlineFlags) {
    const Regex digits(R"(^\d+[.)]\s)");
    EXPECT_TRUE(digits.findFirst("\u0663. item")); // Arabic-Indic digit three
    EXPECT_FALSE(digits.findFirst("x1. item"));
    const Regex tagged(R"((?i)<a>([\s\S]*?)</a>)");
    // The lazy group ends at the nearest closing tag, which gives two matches; a greedy one would
    // run from the first tag to the last. The flag at the start of the pattern makes the
    // mixed-case tags match.
    const auto matches = tagged.findAll("\u00e9<A>one</a><a>two</A>");
    ASSERT_EQ(matches.size(), 2u);
    // The accented letter before the first tag takes two bytes, so a character offset would be 1
    // here.
    EXPECT_EQ(matches[0].begin, 2u); // byte offsets into UTF-8
    EXPECT_EQ(matches[0].groupEnd - matches[0].groupBegin, 3u);
    // The whole match is removed, tags included, not just the text captured by the group.
    EXPECT_EQ(tagged.removeAll("x<a>1</a>y"), "xy");
    // A bad pattern does not throw. It reports itself as not compiled, and searching with it finds
    // nothing.
    EXPECT_FALSE(Regex("(").compiled());
    EXPECT_FALSE(Regex("(").findFirst("("));
}

} // namespace
