// ctest-labels: s05 s08
// The terminal-read advisory, the command risk classifier and the batch planner's read-only
// test read shell quoting through one lexer. Each row is a command on which their earlier
// private scanners disagreed (a backslash inside double quotes); all three must now read it
// as /bin/sh does.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/meow_schedule.hpp"
#include "plumbing/seatbelt_profile.hpp"
#include "plumbing/shell_guard.hpp"
#include "plumbing/shell_lexer.hpp"

namespace {

namespace lx = dz::plumbing::shell_lexer;
namespace sp = dz::plumbing::seatbelt_profile;
using Level = sp::CommandRisk::Level;
using Words = std::vector<std::string>;

std::string dump_advisory(std::string_view file) {
    return "[ADR-0016 Advisory] Terminal file dump `cat " + std::string(file) +
           "` detected. Prefer `view_file` or `grep_search` for line-numbered, token-governed inspection.";
}

// The words of the first pipeline segment as the lexer reads them, and that segment's text.
std::pair<Words, std::string> first_segment(const std::string& command) {
    const auto lexed = lx::tokenize(command);
    Words words;
    std::size_t end = command.size();
    for (const auto& token : lexed.tokens) {
        if (token.kind == lx::TokenKind::Operator) {
            end = token.begin;
            break;
        }
        words.push_back(token.text);
    }
    return {words, command.substr(0, end)};
}

TEST(ShellReadingAgreement, BackslashInsideDoubleQuotes) {
    struct Row {
        std::string command;
        Words words;  // of the first segment, as /bin/sh reads them
        Level risk;
        bool planner_read_only;
    };
    const std::vector<Row> rows = {
        // An escaped quote does not end the quotes: the "&&" is part of the file name.
        {R"(cat "notes\" && touch b")", {"cat", R"(notes" && touch b)"}, Level::ReadOnly, true},
        // An escaped backslash leaves the closing quote active: "&&" runs rm.
        {R"(cat "notes\\" && touch b)", {"cat", R"(notes\)"}, Level::Mutating, false},
        // Before any other byte the backslash stays in the word.
        {R"(cat "notes\b" && cat c)", {"cat", R"(notes\b)"}, Level::ReadOnly, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const auto [lexed_words, segment] = first_segment(row.command);
        EXPECT_EQ(lexed_words, row.words);
        EXPECT_EQ(sp::split_shell_words(segment), row.words);
        EXPECT_EQ(dz::plumbing::shell_guard::ShellCommandGuard::detect_terminal_file_read(row.command),
                  dump_advisory(row.words[1]));
        EXPECT_EQ(sp::classify_command_risk(row.command, 0).level, row.risk);
        EXPECT_EQ(dz::domain::types::is_provably_readonly_shell_command(row.command), row.planner_read_only);
    }
}

// A redirection target is a word like any other: its quotes are removed the same way.
TEST(ShellReadingAgreement, RedirectionTargetsLoseTheirQuotesLikeWords) {
    const std::string command = R"(cat < "notes\"b")";
    const auto lexed = lx::tokenize(command);
    ASSERT_EQ(lexed.tokens.size(), 3u);
    EXPECT_EQ(lexed.tokens[2].text, R"(notes"b)");
    EXPECT_EQ(sp::split_shell_words(command), (Words{"cat", "<", R"(notes"b)"}));
    EXPECT_EQ(dz::plumbing::shell_guard::ShellCommandGuard::detect_terminal_file_read(command),
              dump_advisory(R"(notes"b)"));
    EXPECT_EQ(dz::plumbing::shell_guard::ShellCommandGuard::detect_terminal_file_read(R"(< "a\\b\c")"),
              std::optional<std::string>(
                  R"([ADR-0016 Advisory] Bare input redirection `< a\b\c` detected. Prefer `view_file`.)"));
    // The planner refuses every redirection, however it is quoted.
    EXPECT_FALSE(dz::domain::types::is_provably_readonly_shell_command(command));
}

} // namespace
