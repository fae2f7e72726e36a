// ctest-labels: s24
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterRunner.hpp"

namespace {

using namespace vaveviv::core;
using Runner = OnDeviceAgentRunner;

// The argument list stays empty, and so does the description unless a test gives one, so a tool
// made here shows up in a catalogue as its bare name.
AgentTool tool(std::string name, std::string description = "") {
    return AgentTool{std::move(name), std::move(description), {}};
}

std::vector<std::string> names(const std::vector<AgentTool>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.name);
    return out;
}

TEST(AgentPrompts, OrdersListedToolsFirstThenRequestOrder) {
    // Names with a known rank are sorted by it, so write_file moves ahead of view_file although it
    // came third. A and B have no rank of their own and keep the order of the request behind them.
    const auto ordered =
        Runner::orderedTools({tool("view_file"), tool("A"), tool("write_file"), tool("B")});
    EXPECT_EQ(names(ordered), (std::vector<std::string>{"write_file", "view_file", "A", "B"}));
}

TEST(AgentPrompts, CatalogueStopsAtTheFirstLineThatDoesNotFit) {
    // Lines of 20, 12 and 3 characters.
    const std::vector<AgentTool> tools = {tool("abc", "Reads a file. More."), tool("tenchars12"),
                                          tool("x")};
    // Only the first sentence of the description reaches the line, so "More." is gone and the
    // length is 7 + 13 = 20 characters.
    EXPECT_EQ(Runner::catalog(tools, 200).entries.at(0).line, "- abc: Reads a file.");
    const auto small = Runner::catalog(tools, 30);
    // The first line takes 20 of the 30 characters and the second would need 12 more. Filling
    // stops there: the 3-character line for x would still fit but is not tried, so the catalogue
    // is a prefix of the ordered tools.
    ASSERT_EQ(small.entries.size(), 1u);
    // A line is charged one character more than its own length, for its line break. The
    // 20-character line therefore fails at a limit of 20 and fits at 21.
    EXPECT_EQ(Runner::catalog(tools, 20).entries.size(), 0u);
    EXPECT_EQ(Runner::catalog(tools, 21).entries.size(), 1u);
    EXPECT_EQ(Runner::catalog({tool("bare")}, 100).lines({}), "- bare");
    const auto all = Runner::catalog(tools, 200);
    EXPECT_EQ(all.lines({}), "- abc: Reads a file.\n- tenchars12\n- x");
    // The names passed to lines() are left out while the text is built. The catalogue keeps its
    // entries, so one catalogue can be printed again with other exclusions.
    EXPECT_EQ(all.lines({"tenchars12"}), "- abc: Reads a file.\n- x");
    EXPECT_EQ(all.lines({"abc", "tenchars12", "x"}), "");
    EXPECT_TRUE(all.contains("x"));
    // A tool cut off by the limit counts as not contained, even though it was in the list handed
    // to catalog().
    EXPECT_FALSE(small.contains("x"));
}

TEST(AgentPrompts, PersonaByModel) {
    EXPECT_EQ(Runner::persona("apple-playground-fast"),
              "You are a concise assistant working in the user's workspace through tools.");
    EXPECT_TRUE(Runner::persona("apple-playground-coding").starts_with("You are an expert"));
    // Model names are matched with case, so this spelling misses the fast persona and gets the
    // general one.
    EXPECT_EQ(Runner::persona("Apple-Playground-Fast"),
              "You are a capable assistant working in the user's workspace through tools.");
}

TEST(AgentPrompts, RoutingInstructions) {
    const std::string pick =
        "Pick the single next action. If the goal requires creating, changing or deleting files, "
        "running commands or reading the workspace, pick the matching tool. Pick answer only when "
        "the goal is complete, nothing needs a tool, or you must ask the user a question.";
    // Empty rules drop their whole block, heading included. An empty catalogue keeps its heading
    // and leaves a blank line before the answer entry, which is present in both forms.
    EXPECT_EQ(Runner::decisionInstructions("P", "", ""),
              "P\n\nTools:\n\n- answer: reply to the user in text\n\n" + pick);
    EXPECT_EQ(Runner::decisionInstructions("P", "R", "- a"),
              "P\n\nOperating rules:\nR\n\nTools:\n- a\n- answer: reply to the user in text\n\n" +
                  pick);
}

TEST(AgentPrompts, DecisionPromptBlocks) {
    ConversationDigest d;
    d.goal = "do it";
    // The goal block is printed even for an empty goal, as the next check shows; the other blocks
    // appear only when they have something to say.
    EXPECT_EQ(Runner::decisionPrompt(d, std::nullopt), "Goal:\ndo it\n\nDecide the next action.");
    EXPECT_EQ(Runner::decisionPrompt(ConversationDigest{}, std::nullopt),
              "Goal:\n\n\nDecide the next action.");

    d.latestRequest = "do it"; // equal to the goal: not repeated
    d.assistantNote = "note";
    d.lastResult = ConversationDigest::LastResult{"view_file", ""};
    // The result of view_file has an empty body, so its block is left out along with the repeated
    // request. The hint comes last before the closing line.
    EXPECT_EQ(
        Runner::decisionPrompt(d, std::string("careful")),
        "Goal:\ndo it\n\nYour last message:\nnote\n\nNote: careful\n\nDecide the next action.");

    d.latestRequest = "now this";
    d.lastResult = ConversationDigest::LastResult{"view_file", "body"};
    d.omittedSteps = 1;
    // One omitted step is enough to print the steps block, even with no step listed under it.
    EXPECT_EQ(Runner::decisionPrompt(d, std::nullopt),
              "Goal:\ndo it\n\nLatest user message:\nnow this\n\nSteps so far:\n"
              "(1 earlier steps omitted)\n\nLatest result (view_file):\nbody\n\n"
              "Decide the next action.");
}

TEST(AgentPrompts, AnswerAndVerifierRewriteEveryDecideLine) {
    ConversationDigest d;
    d.goal = "Decide the next action. twice";
    // The answer prompt is the decision prompt with its closing line exchanged. The exchange works
    // on the whole text, so the same sentence inside the goal changes too, which is why the goal
    // here contains it.
    const auto plan = Runner::answerPlan("P", "R", d, std::nullopt);
    EXPECT_EQ(plan.prompt, "Goal:\nWrite your reply. twice\n\nWrite your reply.");
    EXPECT_EQ(plan.instructions,
              "P\n\nOperating rules:\nR\n\nReply to the user now in plain text or Markdown. Be "
              "brief and concrete. Report what was actually done based on the steps and results; "
              "never claim an action that is not in the steps.");
    const std::string question =
        "Has every part of the goal been completed successfully by the steps above? Answer true "
        "only if each requested item has a successful step; answer false if anything is still "
        "missing or failed.";
    // The verifier prompt is derived the same way, with the question put in both places.
    EXPECT_EQ(Runner::verifierPrompt(d), "Goal:\n" + question + " twice\n\n" + question);
    EXPECT_EQ(Runner::verifierInstructions("P", ""),
              "P\n\nYou are checking progress. Judge only from the goal, the steps so far and the "
              "latest result.");
    EXPECT_EQ(Runner::answerPlan("P", "", d, std::string("h")).prompt,
              "Goal:\nWrite your reply. twice\n\nNote: h\n\nWrite your reply.");
}

TEST(AgentPrompts, FillInstructions) {
    AgentTool t{"write_file",
                "Write a file. Creates folders.",
                {{"path", "Where.", ArgKind{ArgKind::String{}}, true},
                 {"content", "", ArgKind{ArgKind::String{}}, true}}};
    const std::string exact = "Use exact, complete values (full file content, real paths relative "
                              "to the workspace). Never use placeholders.";
    // The content argument has no description and gets no line of its own. The tool description is
    // cut to its first sentence, so "Creates folders." does not appear.
    EXPECT_EQ(Runner::fillInstructions(t, "P", "", {}),
              "P\nFill in the arguments for the write_file tool: Write a file.\n- path: Where.\n" +
                  exact);
    // Problems from an earlier attempt are joined with "; " and added after the fixed closing
    // text. An empty list, as in the call above, adds nothing.
    EXPECT_EQ(Runner::fillInstructions(tool("bare"), "P", "R\nR", {"a", "b"}),
              "P\nOperating rules:\nR\nFill in the arguments for the bare tool: \n" + exact +
                  "\nYour previous attempt was invalid: a; b. Fix it.");
}

TEST(AgentPrompts, RulesComeFromSystemAndDeveloperTexts) {
    const auto messages = Json::parse(R"([
        {"role":"System","content":"one"},{"role":"user","content":"no"},
        {"content":"no role"},{"role":"developer","content":[{"text":"two"}]},
        {"role":"system","content":""}])")
                              .get<Json::array_t>();
    // Roles are compared without case, so "System" counts. User messages and messages without a
    // role are skipped, content given as parts is read through its text, and the empty system
    // message adds no blank line.
    EXPECT_EQ(Runner::rules(messages, 1500), "one\ntwo");
}

} // namespace
