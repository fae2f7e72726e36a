#pragma once
// The one reading of shell quoting, after the POSIX sh rules, for every check that looks at
// a command without running it (the terminal and heredoc advisories, the command risk
// classifier, the read-only test of the batch planner). Nothing is expanded.
//
// Quote rules:
// - inside single quotes every byte is literal up to the next single quote;
// - inside double quotes a backslash escapes only "$", "`", "\"", "\\" and a line break and
//   otherwise stays in the word; the quotes end at the next unescaped double quote;
// - outside quotes a backslash takes the next byte literally, and a backslash before a line
//   break joins the lines;
// - an unclosed quote runs to the end of the text.
// "#" starts no comment here: a reader that sees more of a command than the shell runs
// errs on the careful side.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dz::plumbing::shell_lexer {

// If `i` starts a quoted run ('...' or "...") or an escape (a backslash and the byte after
// it), the index just past that run; otherwise `i`. A scanner that looks for operators
// calls this first and handles the byte itself only when nothing was skipped.
std::size_t skip_quoted(std::string_view text, std::size_t i);

// The same step as `skip_quoted`, appending the run's bytes with the quotes removed to
// `word`. Returns `i` (appending nothing) when no quoted run or escape starts there.
std::size_t append_unquoted(std::string_view text, std::size_t i, std::string& word);

// Whether the quoted run or escape that starts at `i` is closed inside the text (a single
// or double quote is matched, a backslash has a byte after it).
bool quoted_run_closed(std::string_view text, std::size_t i);

// Index of the ")" that closes a substitution whose text starts at `i` (just past "$(",
// "<(" or ">("), or the text's length when it is never closed. Quotes, escapes and nested
// parentheses are honoured.
std::size_t find_substitution_end(std::string_view text, std::size_t i);

// Index of the backquote that closes one opened just before `i`, or the text's length.
// A backslash takes the next byte along.
std::size_t find_backquote_end(std::string_view text, std::size_t i);

// ---------------------------------------------------------------- tokens

enum class TokenKind : std::uint8_t { Word, Operator };

struct Token {
    TokenKind kind = TokenKind::Word;
    // Words: the word with its quotes removed; substitutions ("$(...)", "`...`", "${...}")
    // stay as written. Operators: the operator ("&&", "|", ";", "\n", ">>", "2>" ...).
    std::string text;
    // The bytes of the source the token covers.
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct Tokens {
    std::vector<Token> tokens;
    // False when a quote or a substitution is still open at the end of the text.
    bool complete = true;
};

// Words and operators of a command line. Blanks (space, tab) separate words; a line break
// is an operator of its own. Control operators: "&&", "||", ";;", ";", "&", "|", "|&",
// "(", ")". Redirections: "<", ">", ">>", ">|", "<>", "<&", ">&", "<<", "<<-", "<<<", "&>",
// "&>>", with a leading file descriptor number as part of the operator ("2>").
//
// `Blanks::UnicodeWhiteSpace` also separates words at any other Unicode white space outside
// quotes (as the classifier's word splitter does), so that readers which share that wider
// split see the same words.
enum class Blanks : std::uint8_t { Posix, UnicodeWhiteSpace };
Tokens tokenize(std::string_view text, Blanks blanks = Blanks::Posix);

// The words of `tokenize` in order, operators left out: what a check that looks for a
// command name or an argument reads, so that `r'm'`, `"rm"`, `\rm` and `r""m` are all `rm`.
// A quoted empty argument ('' or "") is a word of its own, as the shell passes it.
std::vector<std::string> words(std::string_view text, Blanks blanks = Blanks::Posix);

// `text` as one single-quoted sh word that the shell reads back byte for byte: a single
// quote inside is written as '\''.
std::string quote(std::string_view text);

} // namespace dz::plumbing::shell_lexer
