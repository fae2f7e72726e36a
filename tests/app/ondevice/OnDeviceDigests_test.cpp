// ctest-labels: s24
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterDigests.hpp"
#include "AppTestSupport.hpp"

namespace {

using namespace vaveviv::core;

// The roomiest budget: 500 for the goal, 600 for the latest request and 8 steps. Tests that are
// not about trimming use it so that short inputs pass through whole.
const AgentScale& full = kAgentScales[0];
const AgentScale& smallest = kAgentScales[2];

using vaveviv::testing::repeated;

// The input must be a JSON array; any other kind makes the conversion throw and fails the test.
Json::array_t messages(const char* text) { return Json::parse(text).get<Json::array_t>(); }

Json userTurn(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }
// An assistant message with a single tool call. The arguments are passed as JSON text, which is
// how the digest usually meets them; result() with the same id answers the call.
Json call(const std::string& id, const std::string& name, const std::string& arguments) {
    return {
        {"role", "assistant"},
        {"content", ""},
        {"tool_calls", {{{"id", id}, {"function", {{"name", name}, {"arguments", arguments}}}}}}};
}
Json result(const std::string& id, std::string text) {
    return {{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(text)}};
}

TEST(AgentScales, BudgetsAreTheExactTables) {
    // Rows follow the order of the scales. The text budgets shrink to 60 and 35 percent of the
    // first row, for example 500, 300 and 175, while the steps halve from 8 to 4 to 2. A new scale
    // needs a new row, since the loop below runs over the scales.
    const struct {
        std::size_t goal, latest, steps, last, rules, catalogue;
    } expected[] = {{500, 600, 8, 900, 1500, 2400},
                    {300, 360, 4, 540, 900, 1440},
                    {175, 210, 2, 315, 525, 840}};
    for (std::size_t i = 0; i < kAgentScales.size(); ++i) {
        const auto& s = kAgentScales[i];
        EXPECT_EQ(s.goal, expected[i].goal);
        EXPECT_EQ(s.latestRequest, expected[i].latest);
        EXPECT_EQ(s.stepsKept, expected[i].steps);
        EXPECT_EQ(s.lastResult, expected[i].last);
        EXPECT_EQ(s.rules, expected[i].rules);
        EXPECT_EQ(s.catalogue, expected[i].catalogue);
    }
}

TEST(ConversationDigest, EmptyConversation) {
    const auto digest = ConversationDigest::build({}, full);
    EXPECT_EQ(digest, ConversationDigest{});
}

TEST(ConversationDigest, GoalLatestRequestAndNote) {
    auto d = ConversationDigest::build(messages(R"([{"role":"user","content":"only"}])"), full);
    EXPECT_EQ(d.goal, "only");
    // A single user message is the goal only; it is not repeated as the latest request.
    EXPECT_FALSE(d.latestRequest);

    // The role is matched without regard to case, and the message with no role is passed over.
    d = ConversationDigest::build(messages(R"([
        {"role":"user","content":"first"},{"content":""},{"role":"USER","content":"third"}])"),
                                  full);
    EXPECT_EQ(d.goal, "first");
    EXPECT_EQ(d.latestRequest, "third");

    // Text is taken from the parts with "text" or "input_text" and joined by a line break. The
    // picture part and the bare string add nothing, not even an empty line.
    d = ConversationDigest::build(messages(R"([{"role":"user","content":[
        {"type":"text","text":"a"},{"type":"image_url"},{"input_text":"b"},"loose"]}])"),
                                  full);
    EXPECT_EQ(d.goal, "a\nb");

    // The goal keeps its beginning and the latest request keeps its end. The lengths include the
    // ellipsis: 499 + 1 = 500 and 1 + 598 + 1 = 600. The final E shows that the tail survived.
    const std::string longText = repeated("x", 1999) + "E";
    d = ConversationDigest::build({userTurn(repeated("g", 2000)), userTurn(longText)}, full);
    EXPECT_EQ(d.goal, repeated("g", 499) + "\u2026");
    EXPECT_EQ(d.latestRequest, "\u2026" + repeated("x", 598) + "E");

    // A note survives tool results and empty user texts, not a new request.
    d = ConversationDigest::build(messages(R"([{"role":"user","content":"go"},
        {"role":"assistant","content":"working"},{"role":"tool","content":"ok"},
        {"role":"user","content":""}])"),
                                  full);
    EXPECT_EQ(d.assistantNote, "working");
    // A single space already counts as a new request and clears the note, unlike the empty text
    // above.
    d = ConversationDigest::build(messages(R"([{"role":"user","content":"go"},
        {"role":"assistant","content":"working"},{"role":"user","content":" "}])"),
                                  full);
    EXPECT_FALSE(d.assistantNote);
}

TEST(ConversationDigest, PairsResultsWithCalls) {
    const auto d = ConversationDigest::build(messages(R"([
        {"role":"assistant","tool_calls":[
            {"id":"c1","function":{"name":"view_file","arguments":"{\"path\":\"a\"}"}},
            {"function":{"name":"list_dir","arguments":"{\"path\":\".\"}"}}]},
        {"role":"tool","tool_call_id":"c1","content":"text of a"},
        {"role":"tool","tool_call_id":"zz","name":"list_dir","content":"a b"},
        {"role":"tool","name":"lonely","content":"Error: nope"},
        {"role":"tool","content":"x"}])"),
                                             full);
    ASSERT_EQ(d.steps.size(), 4u);
    EXPECT_EQ(d.steps[0], (ConversationDigest::Step{"view_file", "path=a", "text of a", false,
                                                    R"(view_file{"path":"a"})"}));
    EXPECT_EQ(d.steps[1].tool, "list_dir");
    EXPECT_EQ(d.steps[1].argsSummary, "path=.");
    EXPECT_EQ(d.steps[2],
              (ConversationDigest::Step{"lonely", "", "Error: nope", true, "lonely{}"}));
    EXPECT_EQ(d.steps[3].tool, "tool");
    EXPECT_TRUE(d.endsWithToolResult);
    // Refers to the last step, whose outcome is "x"; the failure just before it does not count.
    EXPECT_FALSE(d.lastStepFailed);
    EXPECT_EQ(d.lastResult, (ConversationDigest::LastResult{"tool", "x"}));
}

TEST(ConversationDigest, UnansweredCallsComeLastInTheOrderMade) {
    const auto d = ConversationDigest::build(messages(R"([
        {"role":"assistant","tool_calls":[
            {"id":"z","function":{"name":"second","arguments":"{}"}},
            {"id":"a","function":{"name":"third","arguments":{"k":1}}}]},
        {"role":"assistant","tool_calls":[{"id":"b","function":{"name":"fourth","arguments":"[1]"}}]},
        {"role":"tool","tool_call_id":"none","name":"answered","content":"done"},
        {"role":"system","content":"x"}])"),
                                             full);
    std::vector<std::string> names;
    for (const auto& step : d.steps) names.push_back(step.tool);
    // Answered steps come first, then the open calls in the order they were made. Sorting by the
    // ids z, a and b would put third before second.
    EXPECT_EQ(names, (std::vector<std::string>{"answered", "second", "third", "fourth"}));
    // Starts at 1 to skip the answered step. A call without a result counts as failed, which is
    // also why lastStepFailed holds below.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(d.steps[i].outcome, "no result");
        EXPECT_TRUE(d.steps[i].failed);
        EXPECT_EQ(d.steps[i].argsSummary, ""); // object and array arguments read as none
    }
    EXPECT_EQ(d.steps[2].signature, "third{}");
    EXPECT_TRUE(d.lastStepFailed);
    EXPECT_FALSE(d.endsWithToolResult); // the system message came last
}

TEST(ConversationDigest, KeepsTheNewestStepsByScale) {
    Json::array_t conversation{userTurn("go")};
    // Twelve answered calls exceed the largest limit of 8 steps, and results of 1000 characters
    // exceed the largest result budget of 900, so all three scales have to cut both.
    for (int i = 0; i < 12; ++i) {
        const auto id = "c" + std::to_string(i);
        conversation.push_back(call(id, "view_file", R"({"path":")" + std::to_string(i) + "\"}"));
        conversation.push_back(result(id, repeated("r", 1000)));
    }
    const struct {
        const AgentScale* scale;
        std::size_t kept;
        std::size_t lastResult;
    } cases[] = {
        {&kAgentScales[0], 8, 900}, {&kAgentScales[1], 4, 540}, {&kAgentScales[2], 2, 315}};
    for (const auto& c : cases) {
        const auto d = ConversationDigest::build(conversation, *c.scale);
        EXPECT_EQ(d.steps.size(), c.kept);
        // Steps that were dropped are still counted: 12 - 8 = 4 at the full scale, 10 at the
        // smallest.
        EXPECT_EQ(d.omittedSteps, 12 - c.kept);
        EXPECT_EQ(d.steps.back().argsSummary, "path=11");
        // The outcome inside a step is cut to 140 at all three scales. Only the separate copy of
        // the last result grows and shrinks with the scale.
        EXPECT_EQ(graphemeCount(d.steps.back().outcome), 140u);
        EXPECT_EQ(graphemeCount(d.lastResult->text), c.lastResult);
    }
}

TEST(ConversationDigest, SummariesAndFailureWords) {
    const Json arguments = {{"path", "src/a.txt"},
                            {"content", repeated("\U0001F600", 5000)},
                            {"mode", "w"},
                            {"zeta", 1}};
    // Keys come in sorted order and only three are shown, so zeta is left out. The long content is
    // replaced by its size, counted in visible characters: 5000 emoji are 5000, not 20000 bytes.
    EXPECT_EQ(ConversationDigest::summarize(arguments),
              "content=<5000 chars>, mode=w, path=src/a.txt");
    const Json mixed = {
        {"a", {{"y", 1}, {"x", "  two\n words "}}}, {"b", true}, {"c", repeated("v", 60)}};
    // Nested values are written as JSON, then runs of spaces shrink to one; the line break
    // survives because JSON has already turned it into a backslash and an n. A long value is cut
    // to 47 characters plus the ellipsis, 48 in all.
    EXPECT_EQ(ConversationDigest::summarize(mixed),
              R"(a={"x":" two\n words ","y":1}, b=true, c=)" + repeated("v", 47) + "\u2026");
    EXPECT_EQ(ConversationDigest::summarize(Json::object()), "");
    EXPECT_EQ(ConversationDigest::summarize(Json{{"content", 5}}), "content=5");

    // Case does not matter, and the words may stand inside the text. "no errors" shows that
    // finding the letters of "error" somewhere is not enough.
    const struct {
        const char* text;
        bool failed;
    } cases[] = {{"ERROR: disk", true},    {"error", true},      {"x ENOENT y", true},
                 {"Build failed", true},   {"Not Found", true},  {"permission denied", true},
                 {"wrote 3 bytes", false}, {"no errors", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ConversationDigest::looksFailed(c.text), c.failed) << c.text;
}

TEST(ConversationDigest, SignatureIgnoresKeyOrder) {
    // The keys are sorted before writing, so two calls with the same arguments in a different
    // order compare as equal.
    EXPECT_EQ(ConversationDigest::signature("t", Json::parse(R"({"b":1,"a":[2]})")),
              R"(t{"a":[2],"b":1})");
    // Invalid UTF-8 cannot be written as JSON; the same fallback is used every time.
    const Json broken = {{"p", std::string("\xFF")}};
    EXPECT_EQ(ConversationDigest::signature("t", broken),
              ConversationDigest::signature("t", broken));
}

TEST(ConversationDigest, LedgerDropsOldestLinesFirst) {
    ConversationDigest d;
    // Numbering continues after the omitted steps, so the first line kept is number 3.
    d.omittedSteps = 2;
    d.steps = {{"read_file", "path=src/app.txt", "error: no such file", true, ""},
               {"list_dir", "path=.", "a b", false, ""}};
    const std::string first = "3. read_file(path=src/app.txt) \u2192 FAILED: error: no such file";
    const std::string second = "4. list_dir(path=.) \u2192 a b";
    const std::string all = "(2 earlier steps omitted)\n" + first + "\n" + second;
    EXPECT_EQ(d.ledgerText(1200), all);
    EXPECT_EQ(d.ledgerText(graphemeCount(all)), all);
    // One character short is enough to lose the line about omitted steps, which goes first as the
    // oldest. Step numbers stay as they were.
    EXPECT_EQ(d.ledgerText(graphemeCount(all) - 1), first + "\n" + second);
    EXPECT_EQ(d.ledgerText(graphemeCount(second)), second);
    // When not even the last line fits, its end is kept: the ellipsis and the four characters " a
    // b" make exactly 5.
    EXPECT_EQ(d.ledgerText(5), "\u2026 a b");
    EXPECT_EQ(ConversationDigest{}.ledgerText(10), "");
}

TEST(InstructionDigest, CompactsWithinBudget) {
    EXPECT_EQ(InstructionDigest::compact("```\ncode\n```", 100), "");
    EXPECT_EQ(InstructionDigest::compact(
                  "Keep\n<available_skills a=1>\nskill\n</available_skills>\nthis", 100),
              "Keep\nthis");
    // Spaces and tabs are squeezed before lines are compared, and case is ignored, so the three
    // variants are one line and the first spelling stays.
    EXPECT_EQ(InstructionDigest::compact("Use  tabs\n\r\nuse tabs\nUSE\tTABS\nother", 100),
              "Use tabs\nother");
    // A single line is limited to 220 characters, ellipsis included, even when the budget has room
    // for all 300.
    EXPECT_EQ(InstructionDigest::compact(repeated("w", 300), 1000), repeated("w", 219) + "\u2026");
    EXPECT_EQ(InstructionDigest::compact("a\u2028b\u0085c\vd\fe", 100), "a\nb\nc\nd\ne");
}

TEST(InstructionDigest, ScoresLines) {
    // The first six lines earn 6 minus their position, so position 5 gives 1 and position 6 gives
    // 0. The later rows use position 9 to show the other rules alone. A list mark needs the space
    // after it, and the length penalty begins at 161 characters.
    const struct {
        std::string line;
        std::size_t position;
        double score;
    } cases[] = {
        {"plain", 0, 6},
        {"plain", 5, 1},
        {"plain", 6, 0},
        {"# Heading", 9, 4},
        {"You MUST NOT and NEVER", 9, 6},
        {"don't do that", 9, 3},
        {"- item", 9, 1},
        {"* item", 9, 1},
        {"12) item", 9, 1},
        {"3. item", 9, 1},
        {"3.item", 9, 0},
        {"For example this", 9, -2},
        {"Examples follow", 9, -2},
        {"see e.g. here", 9, -2},
        {repeated("y", 161), 9, -1.5},
        {repeated("y", 160), 9, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(InstructionDigest::score(c.line, c.position), c.score) << c.line;
}

TEST(InstructionDigest, KeepsFirstLineAndBestLinesInInputOrder) {
    std::vector<std::string> lines = {"First line",
                                      "two",
                                      "three",
                                      "four",
                                      "five",
                                      "six",
                                      "late plain",
                                      "# Late heading",
                                      "for example late",
                                      "ALWAYS late"};
    std::string text;
    // Each line costs its length plus one for the line break. The break after the last line is not
    // part of the digest, which is why the whole-text check below drops it.
    for (const auto& line : lines) text += line + "\n";
    // By score: two 5, three 4, "# Late heading" 4, four 3, "ALWAYS late" 3, five 2, six 1.
    // 11 + 4 + 6 + 15 + 5 = 41; "ALWAYS late" (12) is passed over, and so are the shorter
    // five (5) and six (4), which no longer fit either.
    EXPECT_EQ(InstructionDigest::compact(text, 42), "First line\ntwo\nthree\nfour\n# Late heading");
    // After the 41 already used, five would need 5 more and reach 46, but six needs 4 and reaches
    // exactly 45. A lower score can therefore get in where a higher one does not fit.
    EXPECT_EQ(InstructionDigest::compact(text, 45),
              "First line\ntwo\nthree\nfour\nsix\n# Late heading");
    // The first line is kept whole even though its 10 characters exceed the budget of 5.
    EXPECT_EQ(InstructionDigest::compact(text, 5), "First line");
    // The whole text needs 90; just below it, zero and negative scores never enter.
    EXPECT_EQ(InstructionDigest::compact(text, 90), text.substr(0, text.size() - 1));
    // "late plain" scores 0 and "for example late" scores below it, so both stay out. The result
    // has only 61 characters, and the 28 left over are not filled with them.
    EXPECT_EQ(InstructionDigest::compact(text, 89),
              "First line\ntwo\nthree\nfour\nfive\nsix\n# Late heading\nALWAYS late");
}

} // namespace
