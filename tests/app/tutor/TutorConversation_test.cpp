// ctest-labels: s25
// The mentor conversation against a fake host: the prompt's layout and history, the cuts of the
// file start and the diff in UTF-16 units, the pending state, answers, failures, a missing host,
// a late answer after dispose, and the texts of the page and of the chat hand-off.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/tutor/TutorConversation.hpp"
#include "VavevivCodeCore/tutor/TutorOutlineModel.hpp"

namespace {

using namespace vaveviv::core;

// Records every question; answers only when told to.
struct FakeTutorHost {
    // Both vectors grow together, so answers[i] is the callback that belongs to prompts[i]. A
    // question that never reaches the host takes no index.
    std::vector<std::string> prompts;
    std::vector<TutorConversation::Answer> answers;
    // The returned function holds a pointer to this host, so the host has to outlive the
    // conversation; the tests declare it first for that reason. Storing the callback instead of
    // calling it lets send() return with the question still pending.
    TutorConversation::Ask ask() {
        return [this](const std::string& prompt, TutorConversation::Answer answer) {
            prompts.push_back(prompt);
            answers.push_back(std::move(answer));
        };
    }
};

// By default there is neither a focus nor a diff, which are the two parts of the prompt that
// change shape when empty. The other fields stay fixed, so expected texts can spell them out.
TutorPromptContext context(std::optional<std::string> focus = std::nullopt,
                           std::string diff = "") {
    TutorPromptContext c;
    c.filePath = "src/lib.rs";
    c.zoneTitle = "Source File";
    c.focus = std::move(focus);
    c.snippet = "fn a() {}";
    c.diffText = std::move(diff);
    return c;
}

TEST(TutorConversation, PromptLayoutOfAFirstQuestion) {
    // The whole text is compared so that the order of the blocks and the blank lines between them
    // are pinned too. The diff passed in has no final newline, yet its closing fence must stand on
    // a line of its own.
    EXPECT_EQ(TutorConversation::prompt(context("parse (Line 1)", "@@ -1 +1 @@\n-a\n+b"), {},
                                        "Why?"),
              "You are a clear, precise senior engineering mentor guiding a junior developer "
              "through `src/lib.rs` (Source File), focusing on `parse (Line 1)`.\n"
              "Help them build solid ground: explain *why* the design or recent pass is viable, "
              "what the code is attempting to achieve, and how to infer the reasoning\u2014never "
              "condescending, never vague.\n"
              "\n"
              "Focused code snippet:\n"
              "```\n"
              "fn a() {}\n"
              "```\n"
              "\n"
              "Recent Git changes in this file:\n"
              "```diff\n"
              "@@ -1 +1 @@\n-a\n+b\n"
              "```\n"
              "\n"
              "Developer's question: Why?");
    // Without a focus the phrase goes away with its comma, leaving the full stop right after the
    // bracket. An empty diff keeps its fenced block but puts a sentence in it, and an empty
    // history leaves out its heading as well.
    const auto clean = TutorConversation::prompt(context(), {}, "Q");
    EXPECT_NE(clean.find("(Source File).\n"), std::string::npos);
    EXPECT_EQ(clean.find(", focusing on "), std::string::npos);
    EXPECT_NE(clean.find("```diff\nNo uncommitted Git changes in this file.\n```"),
              std::string::npos);
    EXPECT_EQ(clean.find("Prior 1-on-1"), std::string::npos);
}

TEST(TutorConversation, HistoryCarriesTheLastSixTurnsWithFailuresAsMentorLines) {
    FakeTutorHost host;
    TutorConversation conversation(host.ask());
    // The shown question and the full instruction differ on purpose: history lines must repeat the
    // short "q1", while only the closing line of a prompt carries "full q1".
    const auto ask = [&](const std::string& q) { conversation.send(q, "full " + q, context()); };
    ask("q1");
    host.answers[0]("a1");
    ask("q2");
    // A failure is stored as a mentor turn, so questions and replies keep alternating and later
    // prompts include the failure text.
    host.answers[1](std::unexpected(std::string("down")));
    ask("q3");
    host.answers[2]("a3");
    ask("q4");
    host.answers[3]("a4");
    ask("q5");
    ASSERT_EQ(host.prompts.size(), 5u);
    EXPECT_EQ(host.prompts[0].find("Prior 1-on-1"), std::string::npos);
    // Before q4 there are three questions and three replies, exactly six turns, so nothing is cut.
    // The question being asked is not part of the history; otherwise q4 would appear twice in its
    // own prompt.
    const std::string fourth = "\nPrior 1-on-1 mentor conversation:\n"
                               "Junior Dev: q1\nMentor: a1\n"
                               "Junior Dev: q2\nMentor: **Tutor unavailable:** down\n"
                               "Junior Dev: q3\nMentor: a3\n"
                               "\nDeveloper's question: full q4";
    EXPECT_TRUE(host.prompts[3].ends_with(fourth)) << host.prompts[3];
    // Before q5 there are eight turns. Keeping the last six drops q1 and a1, so the history still
    // opens with a question rather than a stray reply.
    const std::string fifth = "\nPrior 1-on-1 mentor conversation:\n"
                              "Junior Dev: q2\nMentor: **Tutor unavailable:** down\n"
                              "Junior Dev: q3\nMentor: a3\n"
                              "Junior Dev: q4\nMentor: a4\n"
                              "\nDeveloper's question: full q5";
    EXPECT_TRUE(host.prompts[4].ends_with(fifth)) << host.prompts[4];
    // Four answered questions give eight turns and the unanswered q5 adds the ninth. The limit of
    // six shortens the prompt only, not the stored conversation.
    EXPECT_EQ(conversation.turns().size(), 9u);
}

TEST(TutorConversation, WithoutSelectionTheFileStartIsCutAt800UnitsAndTheDiffAt2000) {
    // 799 ASCII letters then an emoji: the pair would straddle unit 800, so it is left out.
    const std::string source = std::string(799, 'a') + "\U0001F600" + "tail";
    TutorOutlineModel outline("lib.rs", "src/lib.rs", source, {});
    const auto c = TutorPromptContext::of(outline);
    EXPECT_FALSE(c.focus.has_value());
    EXPECT_EQ(c.snippet, std::string(799, 'a'));

    // The emoji takes two UTF-16 units, so 798 letters plus the pair make exactly 800: it is kept
    // whole and "tail" is cut off.
    const std::string exact = std::string(798, 'a') + "\U0001F600" + "tail";
    EXPECT_EQ(TutorPromptContext::of(TutorOutlineModel("a", "a", exact, {})).snippet,
              std::string(798, 'a') + "\U0001F600");

    // The same rule at the larger limit: 1999 signs plus a pair would reach 2001 units, so the
    // pair is left out, and the letters behind it do not fill the free unit.
    const std::string diff = std::string(1999, '+') + "\U0001F600" + std::string(50, 'z');
    const auto prompt = TutorConversation::prompt(context(std::nullopt, diff), {}, "Q");
    EXPECT_NE(prompt.find("```diff\n" + std::string(1999, '+') + "\n```"), std::string::npos);
    // Half a surrogate pair has no valid UTF-8 form, so a cut through the emoji would show up
    // here.
    EXPECT_TRUE(isValidUtf8(prompt));
    // 1998 signs plus the pair fill the 2000 units exactly. The emoji stays and the two letters
    // after it go.
    const std::string whole = std::string(1998, '+') + "\U0001F600" + "zz";
    EXPECT_NE(TutorConversation::prompt(context(std::nullopt, whole), {}, "Q")
                  .find("```diff\n" + std::string(1998, '+') + "\U0001F600\n```"),
              std::string::npos);
}

TEST(TutorConversation, ASelectionFocusesThePromptOnItsSnippet) {
    const std::string source = "pub fn parse() {}\nx\n";
    TutorOutlineModel outline("lib.rs", "src/lib.rs", source,
                              CodeOutline::declarations(source, "src/lib.rs"));
    // The focus below relies on the model selecting its first row by itself, as no row is chosen
    // here; with no declaration found there would be no focus at all.
    ASSERT_EQ(outline.filtered().size(), 1u);
    const auto c = TutorPromptContext::of(outline);
    EXPECT_EQ(c.focus, "parse (Line 1)");
    // Twelve lines from the declaration: here the whole file, the empty last line included.
    EXPECT_EQ(c.snippet, source);
}

TEST(TutorConversation, PendingQuestionDropsOthersUntilItsAnswer) {
    FakeTutorHost host;
    TutorConversation conversation(host.ask());
    int changes = 0;
    // Counts notifications. The total of 1 after the first answer shows that neither the accepted
    // send nor the dropped one fired onChange, so the caller of send() has to refresh its own
    // view.
    conversation.onChange = [&] { ++changes; };
    EXPECT_EQ(conversation.status(), TutorConversation::kInitialStatus);
    EXPECT_EQ(conversation.send("q1", "q1", context("a (Line 2)")), TutorConversation::Sent::sent);
    EXPECT_TRUE(conversation.pending());
    EXPECT_EQ(conversation.status(), "Your mentor is preparing an explanation\u2026");
    // A dropped question leaves no trace: the host gets no prompt and no turn is added, so it is
    // lost unless the caller sends it again.
    EXPECT_EQ(conversation.send("q2", "q2", context()), TutorConversation::Sent::dropped);
    EXPECT_EQ(host.prompts.size(), 1u);
    // The focus is stored with the question when it is sent, so a later change of selection does
    // not relabel it.
    EXPECT_EQ(conversation.turns(), (std::vector<TutorTurn>{{true, "q1", "a (Line 2)"}}));

    // An answer of nothing but whitespace is empty once trimmed, and a fixed sentence takes its
    // place so that the mentor's turn is never blank. Its focus stays empty.
    host.answers[0]("  \n\t ");
    EXPECT_FALSE(conversation.pending());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(conversation.turns().back(), (TutorTurn{false, "No response received.", {}}));
    EXPECT_EQ(conversation.status(),
              "Ask a follow-up question, or switch files in the top bar to keep exploring.");

    conversation.send("q3", "q3", context());
    // Index 1 belongs to q3, because q2 never reached the host. On failure the turn gets the bold
    // prefix while the status carries the bare reason.
    host.answers[1](std::unexpected(std::string("The tutor did not return an answer.")));
    EXPECT_EQ(conversation.turns().back().text,
              "**Tutor unavailable:** The tutor did not return an answer.");
    EXPECT_EQ(conversation.status(), "The tutor did not return an answer.");

    // This send can only go through if the failure before it cleared the pending state; otherwise
    // answers[2] would not exist.
    conversation.send("q4", "q4", context());
    host.answers[2]("  Because.\n");
    EXPECT_EQ(conversation.turns().back().text, "Because.");
}

TEST(TutorConversation, WithoutAHostOnlyTheStatusChanges) {
    // A null function stands for the missing host. send() has to test for it before recording a
    // turn, or the question would stay pending with nobody to answer it.
    TutorConversation conversation(nullptr);
    EXPECT_EQ(conversation.send("q", "q", context()), TutorConversation::Sent::noHost);
    EXPECT_TRUE(conversation.turns().empty());
    EXPECT_FALSE(conversation.pending());
    EXPECT_EQ(conversation.status(),
              "Connect to ZIVI in the workspace to chat 1-on-1 with your mentor.");
}

TEST(TutorConversation, AnAnswerAfterDisposeIsIgnored) {
    FakeTutorHost host;
    TutorConversation conversation(host.ask());
    int changes = 0;
    conversation.onChange = [&] { ++changes; };
    conversation.send("q", "q", context());
    conversation.dispose();
    host.answers[0]("late");
    EXPECT_EQ(changes, 0);
    // The one turn is the question itself; the late text is not added to it.
    EXPECT_EQ(conversation.turns().size(), 1u);
    // After dispose() a send is refused as if there were no host, although the fake host still
    // exists and the earlier question was never answered.
    EXPECT_EQ(conversation.send("q2", "q2", context()), TutorConversation::Sent::noHost);
    EXPECT_EQ(conversation.status(), TutorConversation::kNoHostStatus);

    // A conversation that is gone is not touched by its late answer either.
    TutorConversation::Answer late;
    {
        // The callback is moved out to a variable that outlives the conversation. When it runs
        // after the block, it must notice that its owner is gone before touching any member; a
        // bare pointer to the conversation would dangle.
        TutorConversation gone([&](const std::string&, TutorConversation::Answer a) {
            late = std::move(a);
        });
        gone.send("q", "q", context());
    }
    late("after");
}

TEST(TutorConversation, TextsOfThePageAndTheChatHandOff) {
    EXPECT_EQ(TutorConversation::chipInstruction(0, "lib.rs"),
              "As a clear, precise senior mentor, explain what made the recent change in "
              "`lib.rs` viable, what invariant it protects, and how I can infer that reasoning "
              "myself.");
    EXPECT_EQ(TutorConversation::chipInstruction(1, "lib.rs"),
              "Explain what this class/function is attempting to do in the broader architecture "
              "of `lib.rs` in plain English.");
    // An index outside the known chips gives an empty result instead of falling back to some other
    // instruction.
    EXPECT_FALSE(TutorConversation::chipInstruction(4, "lib.rs").has_value());
    EXPECT_FALSE(TutorConversation::chipInstruction(-1, "lib.rs").has_value());
    EXPECT_EQ(TutorConversation::discussQuestion("lib.rs"),
              "Explain `lib.rs` & why its pass is viable");
    // The badge is passed in both calls but appears only when the diff text is not empty, and a
    // missing focus takes its separator with it.
    EXPECT_EQ(TutorConversation::contextLabel("lib.rs", std::nullopt, "", "badge"),
              "Mentoring on lib.rs");
    EXPECT_EQ(TutorConversation::contextLabel("lib.rs", "parse (Line 1)", "diff", "badge"),
              "Mentoring on lib.rs \u00B7 parse (Line 1) \u00B7 badge");

    // The name is left empty, so the text has to fall back to the title. The space after the
    // closing colon is part of the expected text.
    CodeDeclaration unnamed;
    unnamed.title = "impl Thing";
    unnamed.line = 7;
    EXPECT_EQ(fileGuideChatText("src/a.rs", unnamed),
              "Help me customize `impl Thing` (line 7 in `src/a.rs`): ");
    EXPECT_EQ(fileGuideChatText("src/a.rs", std::nullopt), "Help me customize `src/a.rs`: ");
}

TEST(TutorConversation, TranscriptHeadersNameTheSpeakerAndTheFocus) {
    FakeTutorHost host;
    TutorConversation conversation(host.ask());
    const auto welcome = utf8(conversation.transcript("lib.rs").text());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // without pinning the rest of the welcome text.
    EXPECT_EQ(welcome.rfind("1-on-1 Code Mentor \u2014", 0), 0u) << welcome;
    EXPECT_NE(welcome.find("lib.rs"), std::string::npos);
    EXPECT_NE(welcome.find("Recently Changed Files"), std::string::npos);
    conversation.send("Why?", "Why?", context("parse (Line 1)"));
    host.answers[0]("Because **safe**.");
    const auto shown = utf8(conversation.transcript("lib.rs").text());
    // Equality shows that the welcome text is gone once there are turns. The bold marks are
    // rendered rather than printed, one blank line separates the turns, and only the question's
    // header carries a focus.
    EXPECT_EQ(shown, "YOU \u00B7 parse (Line 1)\nWhy?\n\nMENTOR\nBecause safe.");
}

} // namespace
