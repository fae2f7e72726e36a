#pragma once
// Advisories for shell commands that bypass the engine's own file tools: heredocs written
// into files, and files dumped to the terminal. The guard never blocks, rewrites or runs a
// command; it only names the better tool.
//
// The statement and pipeline splitters here are the shell parsing the command risk
// classifier builds on as well.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz::plumbing::shell_guard {

// Deepest level of nested substitutions the splitter descends into, and of nested shell
// scripts the terminal-read check follows. Text below stays unsplit, so that no input can
// exhaust the stack.
inline constexpr std::size_t kMaxNestingLevels = 16;

struct StatementSplit {
    std::vector<std::string> statements;
    // Some substitution was nested deeper than kMaxNestingLevels and left unsplit.
    bool nesting_exceeded = false;
};

// Splits a command into its statements (trimmed, none empty): at line breaks, ";", "(",
// ")", "&&", "||" and a background "&", outside quotes. The statements of a command or
// process substitution come before the statement that encloses them, which keeps the
// substitution's text.
std::vector<std::string> split_top_level_statements(std::string_view text);
// The same, also telling whether the nesting bound cut the split short.
StatementSplit split_statements_checked(std::string_view text);

// Cuts a statement at every "|" outside quotes that is not part of "||"; pieces trimmed,
// empty ones dropped. The pieces point into `statement`.
std::vector<std::string_view> split_pipeline_segments(std::string_view statement);

class ShellCommandGuard {
public:
    // The advisory for a heredoc whose text is redirected into a file, or none.
    static std::optional<std::string> detect_heredoc_file_redirection(std::string_view command);
    // The advisory for a command that dumps a file to the terminal (cat, head, a pager, or
    // through xargs, find -exec or a nested shell), or none.
    static std::optional<std::string> detect_terminal_file_read(std::string_view command);
};

} // namespace dz::plumbing::shell_guard
