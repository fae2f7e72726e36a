// ctest-labels: s08
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/shell_lexer.hpp"

namespace {

namespace lx = dz::plumbing::shell_lexer;

// Tokens written as "w:<word>" and "o:<operator>", for tables that read at a glance.
std::vector<std::string> shown(const lx::Tokens& lexed) {
    std::vector<std::string> out;
    for (const auto& token : lexed.tokens) {
        // Every kind other than Word gets the "o:" prefix. An empty word from '' shows as "w:", so
        // it stays visible in a comparison instead of vanishing.
        out.push_back((token.kind == lx::TokenKind::Word ? "w:" : "o:") + token.text);
    }
    return out;
}

using Shown = std::vector<std::string>;

// Each row compares the whole token list, so a stray or lost token fails it as surely as a wrong
// letter. An escaped line break disappears completely: a, backslash, newline, b reads as the one
// word ab.
TEST(ShellLexer, QuoteRemovalFollowsPosixSh) {
    struct Row {
        std::string text;
        Shown tokens;
    };
    const std::vector<Row> rows = {
        // A backslash inside double quotes escapes only $ ` " \ and a line break.
        {R"(cat "a\"b")", {"w:cat", R"(w:a"b)"}},
        {R"(cat "a\\" b)", {"w:cat", R"(w:a\)", "w:b"}},
        {R"(cat "a\b")", {"w:cat", R"(w:a\b)"}},
        {R"(echo "\$x \`y\`")", {"w:echo", "w:$x `y`"}},
        {"echo \"a\\\nb\"", {"w:echo", "w:ab"}},
        // Inside single quotes nothing escapes; outside quotes a backslash takes anything.
        {R"(echo 'a\'b)", {"w:echo", R"(w:a\b)"}},
        {R"(echo a\ b \" \\)", {"w:echo", "w:a b", R"(w:")", R"(w:\)"}},
        {"echo a\\\nb", {"w:echo", "w:ab"}},
        {R"(a'b'"c"d '' "")", {"w:abcd", "w:", "w:"}},
        {"# not a comment", {"w:#", "w:not", "w:a", "w:comment"}},
    };
    for (const auto& row : rows) {
        const auto lexed = lx::tokenize(row.text);
        EXPECT_TRUE(lexed.complete) << row.text;
        EXPECT_EQ(shown(lexed), row.tokens) << row.text;
    }
}

// Digits belong to a redirection only when they start the token: "2>&1" gives the operator 2>& and
// the word 1, while "a2>b" keeps a2 as a word before a plain >. Substitutions stay in the word as
// written, with their inner quotes, blanks and semicolons. A quoted or escaped operator character
// is an ordinary word.
TEST(ShellLexer, OperatorsRedirectionsAndSubstitutions) {
    struct Row {
        std::string text;
        Shown tokens;
    };
    const std::vector<Row> rows = {
        {"a&&b||c;d&e|f", {"w:a", "o:&&", "w:b", "o:||", "w:c", "o:;", "w:d", "o:&", "w:e", "o:|", "w:f"}},
        {"(a)\nb;;", {"o:(", "w:a", "o:)", "o:\n", "w:b", "o:;;"}},
        {"a 2>&1 >>log <in 3<>f &>all", {"w:a", "o:2>&", "w:1", "o:>>", "w:log", "o:<", "w:in", "o:3<>", "w:f",
                                         "o:&>", "w:all"}},
        {"cat <<-EOF <<<here a2>b", {"w:cat", "o:<<-", "w:EOF", "o:<<<", "w:here", "w:a2", "o:>", "w:b"}},
        {"echo $(a; b \")\") `c | d` ${x:-;} && e",
         {"w:echo", R"x(w:$(a; b ")"))x", "w:`c | d`", "w:${x:-;}", "o:&&", "w:e"}},
        {"a '&&' \"|\" \\;", {"w:a", "w:&&", "w:|", "w:;"}},
    };
    for (const auto& row : rows) {
        const auto lexed = lx::tokenize(row.text);
        EXPECT_TRUE(lexed.complete) << row.text;
        EXPECT_EQ(shown(lexed), row.tokens) << row.text;
    }
}

TEST(ShellLexer, TokensCoverTheirSourceBytes) {
    const std::string text = "ls  'a b'&&x";
    const auto lexed = lx::tokenize(text);
    ASSERT_EQ(lexed.tokens.size(), 4u);
    // begin and end are byte offsets into the source, with end exclusive, and they include the
    // quotes that the token text drops. Here 'a b' spans 4 to 9 and && spans 9 to 11, so
    // neighbours without a blank between them share an offset.
    EXPECT_EQ(text.substr(lexed.tokens[1].begin, lexed.tokens[1].end - lexed.tokens[1].begin), "'a b'");
    EXPECT_EQ(text.substr(lexed.tokens[2].begin, lexed.tokens[2].end - lexed.tokens[2].begin), "&&");
}

TEST(ShellLexer, OpenQuotesAndSubstitutionsAreIncomplete) {
    // Each text is the word a followed by something left open. The unfinished part still comes out
    // as a second token, so a caller has to look at complete, not at the token count, to notice
    // the open end.
    for (const char* text : {"a 'b", "a \"b", "a \"b\\\"", "a \\", "a $(b", "a `b", "a ${b"}) {
        const auto lexed = lx::tokenize(text);
        EXPECT_FALSE(lexed.complete) << text;
        EXPECT_EQ(lexed.tokens.size(), 2u) << text;
    }
    // The lexer sees "b\\" here: the first backslash escapes the second, so the last quote closes
    // the word. With a single backslash, as in the list above, that quote would be escaped and the
    // word would stay open.
    EXPECT_TRUE(lx::tokenize("a \"b\\\\\"").complete);
}

TEST(ShellLexer, UnicodeWhiteSpaceSplitsOnlyWhenAsked) {
    // The literal is split before b because b is a hexadecimal digit and would otherwise be read
    // as part of the \xA0 escape. The bytes C2 A0 are one no-break space; the quoted one must
    // survive in both modes.
    const std::string text = "a\xC2\xA0" "b '\xC2\xA0'";
    EXPECT_EQ(shown(lx::tokenize(text)), (Shown{"w:a\xC2\xA0" "b", "w:\xC2\xA0"}));
    EXPECT_EQ(shown(lx::tokenize(text, lx::Blanks::UnicodeWhiteSpace)), (Shown{"w:a", "w:b", "w:\xC2\xA0"}));
}

TEST(ShellLexer, SkipAndAppendAgreeOnEveryRun) {
    const std::string text = R"(x'a b'"c\"d\e"\ y)";
    // Starts at 1 because byte 0 is the plain x, where the loop would stop at once. The quoted
    // runs cover bytes 1 to 6, 6 to 14 and 14 to 16, which leaves i on the y.
    std::size_t i = 1;
    std::string word;
    while (i < text.size()) {
        const auto skipped = lx::skip_quoted(text, i);
        const auto appended = lx::append_unquoted(text, i, word);
        ASSERT_EQ(skipped, appended) << i;
        // An unchanged position means that no quoting starts at i. Without this exit the loop
        // would spin on the plain y.
        if (skipped == i) break;
        i = skipped;
    }
    EXPECT_EQ(word, R"(a bc"d\e )");
    EXPECT_EQ(text.substr(i), "y");
    // The result is the index of the closing parenthesis itself, not the one after it. The nested
    // pair, both quoted parentheses and the escaped one at 15 are passed over, which leaves the
    // one at 18.
    EXPECT_EQ(lx::find_substitution_end("a (b) \")\" ')' \\) c) d", 0), 18u);
    // The backquote at 3 is escaped, so the one at 6 ends the substitution.
    EXPECT_EQ(lx::find_backquote_end("a \\` b` c", 0), 6u);
}

TEST(ShellLexer, WordsLeaveOperatorsOutAndReadEveryQuotingOfANameAlike) {
    using Words = std::vector<std::string>;
    // All five spellings must give the same three words, so code that compares the first word with
    // a command name need not handle quoting itself.
    for (const std::string text : {"r'm' -rf /", "\"rm\" -rf /", "\\rm -rf /", "r\"\"m -rf /", "rm -rf /"}) {
        EXPECT_EQ(lx::words(text), (Words{"rm", "-rf", "/"})) << text;
    }
    // Only the operators go; the target of a redirection stays as an ordinary word, and so does
    // the empty word from ''.
    EXPECT_EQ(lx::words("a&&b >out '' x|y"), (Words{"a", "b", "out", "", "x", "y"}));
    EXPECT_EQ(lx::words("a\xC2\xA0" "b", lx::Blanks::UnicodeWhiteSpace), (Words{"a", "b"}));
}

TEST(ShellLexer, QuoteIsReadBackAsTheSameOneWord) {
    for (const std::string text : {"", "plain", "it's", "a b\tc", "''\\\"$x`y`", "line\nbreak"}) {
        const auto quoted = lx::quote(text);
        EXPECT_TRUE(quoted.starts_with('\'') && quoted.ends_with('\'')) << quoted;
        // Comparing with a list of exactly one word also catches text that splits or disappears.
        // The empty string must become '' because an empty quoting would be read back as no word
        // at all.
        EXPECT_EQ(lx::words(quoted), std::vector<std::string>{text}) << quoted;
    }
    // A single quote can't be escaped inside single quotes, so the quoting closes, adds an escaped
    // quote and opens again.
    EXPECT_EQ(lx::quote("it's"), R"('it'\''s')");
}

} // namespace
