/*
 * Splits shell command text into statements and pipeline segments, and produces an advisory when a
 * heredoc writes to a file or a command dumps a file to the terminal. The heredoc check scans the
 * raw text for `<<` operators and runs regular expressions over the text around each one. The
 * terminal-read check splits into statements, then pipeline segments, parses each segment into
 * facts and lets the last segment decide. It calls itself for `sh -c` text, with a depth that
 * bounds the recursion. No state passes between calls except the fixed patterns, compiled on first
 * use.
 */
#include "plumbing/shell_guard.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "plumbing/regex.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::shell_guard {

namespace {

using plumbing::ascii_lower;

using shell_lexer::find_backquote_end;
using shell_lexer::find_substitution_end;
using shell_lexer::skip_quoted;

// Reading past the end gives NUL, so the scanners can look one or two characters ahead without a
// bounds check.
char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

// ---------------------------------------------------------------- statement splitting

void split_level(std::string_view text, std::size_t depth, StatementSplit& out) {
    const std::size_t n = text.size();
    std::size_t start = 0;

    // Adds the text from `start` up to `end` as a statement. Clamping, trimming and the emptiness
    // test mean that `;;` or a trailing newline adds nothing.
    auto flush = [&](std::size_t end) {
        end = std::min(end, n);
        if (start < end) {
            auto statement = utf8::trim(text.substr(start, end - start));
            if (!statement.empty()) out.statements.emplace_back(statement);
        }
    };
    // Splits a nested text and moves past it; the enclosing statement keeps its text.
    auto nested = [&](std::size_t inner_begin, std::size_t inner_end) {
        // An unclosed substitution is clamped to the end of the text, so the index returned below
        // is at most one past it and the main loop simply ends.
        inner_end = std::min(inner_end, n);
        // Text nested too deeply is still skipped but not split. The flag tells the caller that
        // the list of statements is incomplete.
        if (depth + 1 > kMaxNestingLevels) {
            out.nesting_exceeded = true;
        } else if (inner_begin < inner_end) {
            // The recursion runs before the enclosing statement is flushed, so inner statements
            // come first: `echo $(ls; pwd)` gives `ls`, `pwd`, then `echo $(ls; pwd)`.
            split_level(utf8::trim(text.substr(inner_begin, inner_end - inner_begin)), depth + 1, out);
        }
        return inner_end + 1;
    };

    std::size_t i = 0;
    while (i < n) {
        // Quoted text is passed over whole, so a separator inside it does not split; an unchanged
        // index means nothing quoted starts here.
        if (const auto past = skip_quoted(text, i); past != i) {
            i = past;
            continue;
        }
        const char c = text[i];
        const char next = at(text, i + 1);
        switch (c) {
        case '$':
            if (next == '(' && at(text, i + 2) != '(') {
                i = nested(i + 2, find_substitution_end(text, i + 2));
            } else {
                ++i;
            }
            break;
        case '<':
        case '>':
            // Process substitution, `<(...)` or `>(...)`, holds commands of its own; any other
            // angle bracket is a plain redirection and stays in the statement.
            if (next == '(') {
                i = nested(i + 2, find_substitution_end(text, i + 2));
            } else {
                ++i;
            }
            break;
        case '`': i = nested(i + 1, find_backquote_end(text, i + 1)); break;
        case '\n':
        case '\r':
        case ';':
        case '(':
        case ')':
            // Parentheses end a statement just as `;` does, so the commands of a subshell are
            // listed without their brackets.
            flush(i);
            start = ++i;
            break;
        case '&':
            if (next == '&') {
                flush(i);
                // `start` and `i` both move past the two-character operator, so neither `&` ends
                // up in a statement.
                start = i += 2;
            } else if (next == '>' || (i > 0 && (text[i - 1] == '<' || text[i - 1] == '>'))) {
                // In `&>file`, `2>&1` or `<&3` the ampersand belongs to a redirection; splitting
                // there would cut the command in two.
                ++i;
            } else {
                flush(i);
                start = ++i;
            }
            break;
        case '|':
            if (next == '|') {
                flush(i);
                start = i += 2;
            } else {
                // A single pipe does not separate statements: the pipeline stays whole here and is
                // cut later by `split_pipeline_segments`.
                ++i;
            }
            break;
        default: ++i; break;
        }
    }
    flush(n);
}

// ---------------------------------------------------------------- shared word helpers

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_word_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The command word form: the text after the last "/", lower-cased in ASCII.
std::string reduce_command_word(std::string_view word) {
    // `/usr/bin/Cat` becomes `cat`, so the command tables need only bare lower-case names.
    auto slash = word.rfind('/');
    return ascii_lower(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// Looser than the shell's own rule: a word with `=` anywhere counts unless it starts with a dash,
// which keeps `--lines=5` out.
bool is_assignment(std::string_view word) {
    return word.find('=') != std::string_view::npos && !word.starts_with('-');
}

// ---------------------------------------------------------------- heredoc check

constexpr std::string_view kTargetGroups =
    R"re((?:"([^"\r\n]+)"|'([^'\r\n]+)'|([^\s'"><;&|\r\n]+)))re";

// Matches a redirection before the heredoc operator, as in `cat > out.txt <<EOF`. A bare target
// cannot contain `&`, so `2>&1` yields none. The pattern lives on the heap and is never destroyed,
// so it stays usable during process exit; the next three do the same.
const Regex& redirect_target_pattern() {
    static const auto* re = new Regex(Regex::fixed(fmt::format(R"re((?:&>>|&>|[0-9]*>>|[0-9]*>)\s*{})re", kTargetGroups)));
    return *re;
}

// Requires the start, a separator or white space before `tee`, so a longer word ending in those
// letters does not match. Options are skipped and only the first file name is captured.
const Regex& tee_target_pattern() {
    static const auto* re = new Regex(Regex::fixed(
        fmt::format(R"re((?:^|[;&|\s])(?:sudo\s+|doas\s+)?tee\s+(?:(?:--[A-Za-z-]*|-[A-Za-z]+)\s+)*{})re", kTargetGroups)));
    return *re;
}

// Anchored at the heredoc operator: in `<<EOF > out.txt` it passes the delimiter and captures
// `out.txt`. The gap excludes `;`, `|` and `&`, which keeps the match from crossing into another
// command.
const Regex& heredoc_line_target_pattern() {
    static const auto* re = new Regex(Regex::fixed(fmt::format(
        R"re(<<-?\s*\\?(?:"[^"\r\n]+"|'[^'\r\n]+'|[A-Za-z0-9_-]+)[^\r\n;|&]*?(?:&>>|&>|[0-9]*>>|[0-9]*>)\s*{})re",
        kTargetGroups)));
    return *re;
}

// Covers a heredoc whose text is piped on to a writer, as in `<<EOF | tee out.txt` or `<<EOF | cat
// > out.txt`. The shell and `cat` forms need a redirection; `tee` names its file directly.
const Regex& pipe_target_pattern() {
    static const auto* re = new Regex(Regex::fixed(fmt::format(
        R"re(\|\s*(?:sudo\s+|doas\s+)?(?:tee\s+(?:(?:--[A-Za-z-]*|-[A-Za-z]+)\s+)*|(?:cat|sh|bash)(?:\s+-[A-Za-z0-9-]+)*\s*(?:&>>|&>|[0-9]*>>|[0-9]*>)\s*){})re",
        kTargetGroups)));
    return *re;
}

// Both positions are indexes into the text given to `find_heredocs`, so they may be used only to
// slice that same text. The delimiter is a copy without its quotes.
struct Heredoc {
    std::string delimiter;
    std::size_t operator_pos;
    std::size_t statement_start;
};

// Index just past an arithmetic expression whose "((" ends at `i` (depth two is open).
std::size_t skip_arithmetic(std::string_view text, std::size_t i) {
    // Counts every parenthesis without regard to quotes, and stops at the end of the text when the
    // expression is not closed.
    int depth = 2;
    while (i < text.size() && depth > 0) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            --depth;
        }
        ++i;
    }
    return i;
}

// The same characters as the unquoted delimiter in `heredoc_line_target_pattern`; the two must
// agree or a heredoc found here could fail to match there.
bool is_bare_delimiter_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Finds each heredoc operator outside quotes and arithmetic, together with the start of the
// statement that holds it. The scan does not skip heredoc bodies.
std::vector<Heredoc> find_heredocs(std::string_view text) {
    std::vector<Heredoc> found;
    const std::size_t n = text.size();
    std::size_t statement_start = 0;
    std::size_t i = 0;
    while (i < n) {
        if (const auto past = skip_quoted(text, i); past != i) {
            i = past;
            continue;
        }
        const char c = text[i];
        const char next = at(text, i + 1);
        // Arithmetic is passed over first because `<<` is a left shift there: `$((1 << 4))` must
        // not be read as a heredoc with delimiter `4`.
        if (c == '$' && next == '(' && at(text, i + 2) == '(') {
            i = skip_arithmetic(text, i + 3);
            continue;
        }
        if (c == '(' && next == '(') {
            i = skip_arithmetic(text, i + 2);
            continue;
        }
        switch (c) {
        case '\n':
        case '\r':
        case ';':
            ++i;
            // Takes the second character of a two-character separator such as `;&`, so that the
            // next statement does not begin with it.
            if (at(text, i) == '&' || at(text, i) == '|') ++i;
            statement_start = i;
            continue;
        case '&':
        case '|':
            // Only a doubled operator starts a new statement. After a single `|` the start stays
            // where it was, so the prefix later searched for targets covers the earlier pipeline
            // segments too.
            if (next == c) {
                i += 2;
                statement_start = i;
                continue;
            }
            ++i;
            continue;
        case '<':
            if (next != '<') break;
            if (at(text, i + 2) == '<') {
                i += 3; // a here-string, not a heredoc
                continue;
            }
            if (i > 0 && text[i - 1] == '<') break;
            {
                // Steps over the optional dash, blanks and backslash, so `<<-EOF`, `<< EOF` and
                // `<<\EOF` all give the delimiter `EOF`.
                std::size_t j = i + 2;
                if (at(text, j) == '-') ++j;
                while (j < n && is_blank(text[j])) ++j;
                if (at(text, j) == '\\') ++j;
                std::string_view delimiter;
                if (at(text, j) == '\'' || at(text, j) == '"') {
                    auto close = text.find(text[j], j + 1);
                    // With no closing quote, the rest of the text is taken as the delimiter.
                    if (close == std::string_view::npos) close = n;
                    delimiter = text.substr(j + 1, close - (j + 1));
                } else {
                    std::size_t k = j;
                    while (k < n && is_bare_delimiter_char(text[k])) ++k;
                    delimiter = text.substr(j, k - j);
                }
                // Without a delimiter there is nothing to look for in the body, so the operator is
                // not recorded.
                if (!delimiter.empty()) found.push_back({std::string(delimiter), i, statement_start});
            }
            i += 2;
            continue;
        default: break;
        }
        ++i;
    }
    return found;
}

// Appends each new target once, in the order found; the caller reports the first usable one, so
// the order of calls and matches decides which file is named.
void collect_targets(const Regex& pattern, std::string_view subject, std::vector<std::string>& targets) {
    std::size_t start = 0;
    while (start <= subject.size()) {
        auto match = pattern.find(subject, start);
        if (!match) return;
        // The target alternatives are groups 1 to 3 and just one of them takes part in a match,
        // hence the stop after the first group that is set.
        for (std::size_t g = 1; g <= 3 && g < match->size(); ++g) {
            auto group = match->group(g);
            if (!group) continue;
            std::string target(utf8::trim(*group));
            if (!target.empty() && std::find(targets.begin(), targets.end(), target) == targets.end()) {
                targets.push_back(std::move(target));
            }
            break;
        }
        // An empty match would be found again at the same place for ever, so the search then moves
        // on by one character.
        start = match->end() > match->begin() ? match->end() : match->end() + 1;
    }
}

// Matches a line made of the delimiter followed by a redirection, such as `EOF > out.txt`. The
// delimiter comes from the command and is escaped so that its characters match literally. If
// compilation fails the caller skips this search.
std::optional<Regex> delimiter_line_pattern(std::string_view delimiter) {
    auto compiled = Regex::compile(fmt::format(R"re((?m)^[ \t]*{}[ \t]*(?:[0-9]*>>|[0-9]*>)[ \t]*{})re",
                                               Regex::escape(delimiter), kTargetGroups));
    if (!compiled) return std::nullopt;
    return std::move(*compiled);
}

// ---------------------------------------------------------------- terminal-read check

constexpr std::array<std::string_view, 13> kDumpCommands = {
    "cat", "tac", "bat", "nl", "pr", "pg", "head", "tail", "more", "less", "fold", "view", "most",
};

// Expects a word already reduced by `reduce_command_word`; a path or upper-case letters would not
// match.
bool is_dump_command(std::string_view word) {
    return std::find(kDumpCommands.begin(), kDumpCommands.end(), word) != kDumpCommands.end();
}

// Commands that hand their input on, so a file read earlier in the pipeline still reaches the end
// of it.
bool is_pass_through(std::string_view word) { return is_dump_command(word) || word == "tee"; }

// Standard input, device and kernel files and system release files such as `/etc/os-release` are
// not worth an advisory; `/etc/hosts` still counts as a file.
bool is_pseudo_file(std::string_view text) {
    auto t = utf8::trim(text);
    if (t.empty() || t == "-") return true;
    if (t.starts_with("/dev/") || t.starts_with("/proc/") || t.starts_with("/sys/")) return true;
    return t.starts_with("/etc/") && (t.ends_with("-release") || t == "/etc/version" || t == "/etc/issue");
}

// Filled in two steps: `parse_segment` sets the words, input targets and the output, heredoc and
// here-string flags, then `derive_facts` works out the rest from them. `files` holds only files
// whose content the segment would print or pass on.
struct SegmentFacts {
    std::vector<std::string> words;
    std::vector<std::string> input_targets;
    std::optional<std::string> command_word;
    std::vector<std::string> arguments;
    std::vector<std::string> files;
    std::optional<std::string> xargs_target;
    std::optional<std::string> find_target;
    std::optional<std::string> nested_advisory;
    bool output_redirected = false;
    bool heredoc = false;
    bool here_string = false;
    bool follow = false;
};

// Reads the word after a redirection operator, its quotes removed; `i` ends just past it.
std::string read_redirection_word(std::string_view text, std::size_t& i) {
    const std::size_t n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    std::string word;
    while (i < n) {
        // Quoted parts are joined to the bare text around them, so `my" file".txt` is one word and
        // its space does not end it.
        if (const auto past = shell_lexer::append_unquoted(text, i, word); past != i) {
            i = past;
            continue;
        }
        const char c = text[i];
        if (is_blank(c) || c == '&' || c == ';' || c == '<' || c == '>' || c == '|') break;
        word.push_back(c);
        ++i;
    }
    return word;
}

// Words, redirections and their flags of one pipeline segment.
void parse_segment(std::string_view text, SegmentFacts& facts) {
    const std::size_t n = text.size();
    std::string current;
    bool building = false;
    // Closes the word being built; an empty one, such as from `""`, is dropped.
    auto end_word = [&] {
        if (building && !current.empty()) facts.words.push_back(current);
        current.clear();
        building = false;
    };

    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (is_word_separator(c)) {
            end_word();
            ++i;
            continue;
        }
        // A brace standing at the start of a word is taken as grouping and ignored, so `{ cat
        // a.txt` still has `cat` as its command. Inside a word it is kept.
        if (!building && (c == '{' || c == '}')) {
            ++i;
            continue;
        }
        if (const auto past = shell_lexer::append_unquoted(text, i, current); past != i) {
            building = true;
            i = past;
            continue;
        }
        switch (c) {
        case '<':
            if (at(text, i + 1) == '<') {
                end_word();
                if (at(text, i + 2) == '<') {
                    // The word after `<<<` is text, not a file, and is read away so that it does
                    // not become an argument.
                    facts.here_string = true;
                    i += 3;
                    (void)read_redirection_word(text, i);
                } else {
                    facts.heredoc = true;
                    i += 2;
                }
                continue;
            }
            if (building && current == "0") {
                current.clear();
                building = false;
            } else {
                end_word();
            }
            ++i;
            if (auto target = read_redirection_word(text, i); !target.empty()) {
                facts.input_targets.push_back(std::move(target));
            }
            continue;
        case '&':
            // Only `&>` and `&>>` are handled here, and both count as output sent to a file. Any
            // other ampersand becomes part of a word.
            if (at(text, i + 1) != '>') break;
            end_word();
            i += 2;
            if (at(text, i) == '>') ++i;
            (void)read_redirection_word(text, i);
            facts.output_redirected = true;
            continue;
        case '>': {
            char stream = '\0';
            // A lone `1` or `2` directly before the operator is a stream number, not an argument.
            if (building && (current == "1" || current == "2")) {
                stream = current[0];
                current.clear();
                building = false;
            } else {
                end_word();
            }
            bool duplicate = false;
            if (at(text, i + 1) == '>') {
                i += 2;
            } else if (at(text, i + 1) == '&') {
                duplicate = true;
                i += 2;
            } else {
                ++i;
            }
            const std::string target = read_redirection_word(text, i);
            // Only standard output matters: after `2>err.txt` the content still reaches the
            // terminal. `>&2` and `1>&2` copy a stream and are not counted as a file, whereas
            // `>&out.txt` is.
            bool to_file = stream != '2';
            if (duplicate && (stream == '1' || stream == '2' ||
                              (stream == '\0' && (target == "1" || target == "2" || target == "-")))) {
                to_file = false;
            }
            if (to_file) facts.output_redirected = true;
            continue;
        }
        default: break;
        }
        building = true;
        current.push_back(c);
        ++i;
    }
    end_word();
}

// Declared early because the calls form a circle: this function reaches `derive_facts` through
// `statement_advisory`, and `derive_facts` calls back for `sh -c` text.
std::optional<std::string> terminal_read_at(std::string_view text, std::size_t depth);

void derive_facts(SegmentFacts& facts, std::size_t depth) {
    const auto& words = facts.words;
    std::size_t i = 0;
    while (i < words.size() && is_assignment(words[i])) ++i;
    // Peels off wrappers until the real command appears: `env -u HOME A=1 nohup cat f` leaves
    // `cat` with the argument `f`. If the words run out, `command_word` stays empty.
    while (i < words.size()) {
        const std::string word = reduce_command_word(words[i]);
        if (word == "env") {
            ++i;
            while (i < words.size()) {
                const auto& w = words[i];
                if (w == "-u" || w == "--unset") {
                    // This option takes the next word as its value. The index may pass the end
                    // here, which the loop conditions allow for.
                    i += 2;
                } else if (w.starts_with('-') || w.find('=') != std::string::npos) {
                    ++i;
                } else {
                    break;
                }
            }
            continue;
        }
        if (word == "sudo" || word == "doas" || word == "time" || word == "exec" || word == "nohup" ||
            word == "builtin") {
            ++i;
            continue;
        }
        if (word == "command") {
            ++i;
            while (i < words.size() && words[i].starts_with('-')) ++i;
            continue;
        }
        facts.command_word = word;
        facts.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
        break;
    }

    auto add_input_files = [&] {
        for (const auto& target : facts.input_targets) {
            if (!is_pseudo_file(target)) facts.files.push_back(target);
        }
    };

    // A segment such as `< notes.txt` has no command, but its input file is still recorded.
    if (!facts.command_word) {
        add_input_files();
        return;
    }
    const std::string& command = *facts.command_word;
    const auto& args = facts.arguments;

    if (is_dump_command(command)) {
        if (command == "tail") {
            facts.follow = std::any_of(args.begin(), args.end(), [](const std::string& a) {
                return a == "--follow" || a == "-F" || a.starts_with("-f");
            });
        }
        // Following a growing file is not a plain dump, so no files are recorded and
        // `statement_advisory` raises nothing for it.
        if (facts.follow) return;
        const bool counts = command == "head" || command == "tail";
        for (std::size_t k = 0; k < args.size(); ++k) {
            const auto& arg = args[k];
            // The count is a word of its own and must not be taken for a file: `head -n 20 a.txt`
            // records only `a.txt`. With `-n20` the leading dash is enough.
            if (counts && (arg == "-n" || arg == "-c")) {
                ++k;
                continue;
            }
            if (!arg.starts_with('-') && !is_pseudo_file(arg)) facts.files.push_back(arg);
        }
        add_input_files();
        return;
    }
    if (command == "xargs") {
        std::size_t k = 0;
        while (k < args.size() && args[k].starts_with('-')) {
            const auto& a = args[k];
            const bool takes_value = a == "-I" || a == "-n" || a == "-L" || a == "-P" || a == "-s" || a == "-E" ||
                                     a == "-d";
            // Skips option values as well, so `xargs -n 1 cat` looks at `cat` and not at `1`.
            k += takes_value ? 2 : 1;
        }
        if (k < args.size()) {
            auto target = reduce_command_word(args[k]);
            if (is_dump_command(target)) facts.xargs_target = std::move(target);
        }
        return;
    }
    if (command == "find") {
        // The bound leaves room for the word after `-exec`; the first dump command found this way
        // wins.
        for (std::size_t k = 0; k + 1 < args.size(); ++k) {
            if (args[k] != "-exec" && args[k] != "-execdir") continue;
            auto target = reduce_command_word(args[k + 1]);
            if (is_dump_command(target)) {
                facts.find_target = std::move(target);
                return;
            }
        }
        return;
    }
    if (command == "sh" || command == "bash" || command == "zsh" || command == "ksh" || command == "dash") {
        for (std::size_t k = 0; k + 1 < args.size(); ++k) {
            const auto& a = args[k];
            // Combined options such as `-lc` count too. The word after the option is checked as a
            // command text of its own, one level deeper.
            if (a == "-c" || (a.starts_with('-') && a.find('c') != std::string::npos)) {
                facts.nested_advisory = terminal_read_at(args[k + 1], depth + 1);
                return;
            }
        }
    }
}

std::string dump_text(std::string_view command, std::string_view file) {
    return fmt::format(
        "[ADR-0016 Advisory] Terminal file dump `{} {}` detected. Prefer `view_file` or `grep_search` for "
        "line-numbered, token-governed inspection.",
        command, file);
}

// Gives the advisory for one statement, or none. Apart from the `cat > file` case, the last
// segment decides, because only its output reaches the terminal.
std::optional<std::string> statement_advisory(std::string_view statement, std::size_t depth) {
    std::vector<SegmentFacts> segments;
    for (auto piece : split_pipeline_segments(statement)) {
        SegmentFacts facts;
        parse_segment(piece, facts);
        derive_facts(facts, depth);
        segments.push_back(std::move(facts));
    }
    if (segments.empty()) return std::nullopt;

    if (segments.size() == 1) {
        const auto& only = segments.front();
        // `cat` with no file operand and no redirected input waits for typed text. `cat > out.txt`
        // qualifies because the test over no arguments holds, and so does `cat - > out.txt`.
        if (only.command_word == "cat" && only.output_redirected && !only.heredoc && !only.here_string &&
            only.input_targets.empty() &&
            std::all_of(only.arguments.begin(), only.arguments.end(),
                        [](const std::string& a) { return a.starts_with('-'); })) {
            return std::string(
                "[ADR-0016 Advisory] Interactive `cat > file` without stdin will deadlock non-interactive execution. "
                "Prefer `write_file`.");
        }
    }

    const auto& last = segments.back();
    // Output that goes to a file shows nothing on the terminal; this must come before the tests
    // below, which all assume that it does.
    if (last.output_redirected) return std::nullopt;
    if (last.xargs_target) {
        return fmt::format(
            "[ADR-0016 Advisory] Terminal file dump `xargs {}` detected. Prefer `view_file` or `grep_search` for "
            "token-governed inspection.",
            *last.xargs_target);
    }
    if (last.find_target) {
        return fmt::format(
            "[ADR-0016 Advisory] Terminal file dump `find -exec {}` detected. Prefer `view_file` or `find_files`.",
            *last.find_target);
    }
    if (last.nested_advisory) return last.nested_advisory;
    if (!last.command_word) {
        if (last.files.empty()) return std::nullopt;
        return fmt::format("[ADR-0016 Advisory] Bare input redirection `< {}` detected. Prefer `view_file`.",
                           last.files.front());
    }
    if (!is_dump_command(*last.command_word) || last.follow) return std::nullopt;
    if (!last.files.empty()) return dump_text(*last.command_word, last.files.front());
    if (segments.size() < 2) return std::nullopt;
    // Walks back from the segment before the last to find where the content came from: `cat a.txt
    // | head -n 5` names `a.txt`. The walk ends at a command that is not a pass-through, so `cat
    // a.txt | grep x | head` gives no advisory.
    for (std::size_t k = segments.size() - 1; k-- > 0;) {
        const auto& segment = segments[k];
        if (!segment.files.empty()) {
            // A segment like `< a.txt` has no command of its own, so the message borrows the name
            // of the last one.
            const std::string& word = segment.command_word ? *segment.command_word : *last.command_word;
            return fmt::format(
                "[ADR-0016 Advisory] Terminal file dump `{} {}` piped to `{}` detected. Prefer `view_file` with "
                "`start_line`/`end_line`.",
                word, segment.files.front(), *last.command_word);
        }
        if (k == 0 || !segment.command_word || !is_pass_through(*segment.command_word)) break;
    }
    return std::nullopt;
}

std::optional<std::string> terminal_read_at(std::string_view text, std::size_t depth) {
    // Ends the recursion through nested shell texts; anything deeper gets no advisory.
    if (depth > kMaxNestingLevels) return std::nullopt;
    auto trimmed = utf8::trim(text);
    if (trimmed.empty()) return std::nullopt;
    // The first statement with an advisory wins. Commands inside a substitution are listed as
    // statements too, so `x=$(cat a.txt)` is examined as `cat a.txt`.
    for (const auto& statement : split_top_level_statements(trimmed)) {
        if (auto advisory = statement_advisory(statement, depth)) return advisory;
    }
    return std::nullopt;
}

} // namespace

StatementSplit split_statements_checked(std::string_view text) {
    StatementSplit out;
    split_level(text, 0, out);
    return out;
}

std::vector<std::string> split_top_level_statements(std::string_view text) {
    // Drops the nesting flag; a caller that must know whether the list is complete needs
    // `split_statements_checked`.
    return split_statements_checked(text).statements;
}

// The pieces are views into `statement`, which must outlive them. Empty pieces are left out.
std::vector<std::string_view> split_pipeline_segments(std::string_view statement) {
    std::vector<std::string_view> pieces;
    const std::size_t n = statement.size();
    std::size_t start = 0;
    auto cut = [&](std::size_t end) {
        auto piece = utf8::trim(statement.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(piece);
    };
    for (std::size_t i = 0; i < n;) {
        if (const auto past = skip_quoted(statement, i); past != i) {
            i = past;
            continue;
        }
        // Both neighbours are tested so that neither half of `||` is taken for a pipe.
        if (statement[i] == '|' && at(statement, i + 1) != '|' && (i == 0 || statement[i - 1] != '|')) {
            cut(i);
            start = i + 1;
        }
        ++i;
    }
    if (start < n) cut(n);
    return pieces;
}

std::optional<std::string> ShellCommandGuard::detect_heredoc_file_redirection(std::string_view command) {
    // A cheap test that spares commands without a heredoc operator the scan and the patterns.
    if (command.find("<<") == std::string_view::npos) return std::nullopt;
    std::vector<std::string> targets;
    for (const auto& heredoc : find_heredocs(command)) {
        // The statement is searched in parts: the text before the operator, the rest of its line,
        // and then the lines after it, each with the patterns that fit there.
        const auto prefix = command.substr(heredoc.statement_start, heredoc.operator_pos - heredoc.statement_start);
        auto line_end = command.find('\n', heredoc.operator_pos);
        const auto operator_line = command.substr(
            heredoc.operator_pos, (line_end == std::string_view::npos ? command.size() : line_end) - heredoc.operator_pos);
        collect_targets(redirect_target_pattern(), prefix, targets);
        collect_targets(tee_target_pattern(), prefix, targets);
        collect_targets(heredoc_line_target_pattern(), operator_line, targets);
        collect_targets(pipe_target_pattern(), operator_line, targets);
        if (line_end != std::string_view::npos) {
            if (auto pattern = delimiter_line_pattern(heredoc.delimiter)) {
                collect_targets(*pattern, command.substr(line_end), targets);
            }
        }
    }
    for (const auto& target : targets) {
        // These are not files to write, so the search goes on to the next target; `cat <<EOF >
        // /dev/null` alone gives no advisory.
        if (target.starts_with("/dev/null") || target.starts_with('&') || target == "-") continue;
        return fmt::format(
            "[ADR-0015 Advisory] Heredoc file-write to '{}' detected. Prefer `write_file` or `replace_file_content` "
            "for atomic VFS journaling and rollback.",
            target);
    }
    return std::nullopt;
}

std::optional<std::string> ShellCommandGuard::detect_terminal_file_read(std::string_view command) {
    return terminal_read_at(command, 0);
}

} // namespace dz::plumbing::shell_guard
