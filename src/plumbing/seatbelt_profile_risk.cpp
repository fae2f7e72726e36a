// The command risk classifier: statements, pipeline segments, wrapper commands, nested
// shell scripts, git and the transfer tools, failing closed on text it will not inspect.

#include <algorithm>
#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "plumbing/seatbelt_profile.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/shell_guard.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::seatbelt_profile {

namespace {

using plumbing::ascii_lower;

constexpr std::string_view kNestingCeilingText =
    "Subshell nesting depth exceeds 16-level inspection ceiling (fail-closed)";
constexpr std::string_view kSizeCeilingText = "Command exceeds 64 KiB inspection ceiling (fail-closed)";
constexpr std::string_view kShellMutation = "shell mutation";

using Words = std::vector<std::string>;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

using plumbing::contains;
bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

bool is_assignment(std::string_view word) { return contains(word, '=') && !word.starts_with('-'); }

std::string reduce_command_word(std::string_view word) {
    auto slash = word.rfind('/');
    return ascii_lower(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

bool is_short_option(std::string_view word) { return word.size() > 1 && word[0] == '-' && word[1] != '-'; }

// ---------------------------------------------------------------- segment verdicts

struct SegmentVerdict {
    enum class Kind : std::uint8_t { ReadOnly, NotReadOnly, Decided };
    Kind kind = Kind::ReadOnly;
    // For NotReadOnly: the reason to record (empty records nothing).
    std::string reason;
    // For Decided: the result of the whole call.
    CommandRisk decided;

    static SegmentVerdict read_only() { return {}; }
    static SegmentVerdict not_read_only(std::string reason) { return {Kind::NotReadOnly, std::move(reason), {}}; }
    static SegmentVerdict decide(CommandRisk risk) { return {Kind::Decided, {}, std::move(risk)}; }
};

// ---------------------------------------------------------------- rm

constexpr std::array<std::string_view, 8> kDestructiveRmTargets = {
    "/", "~", "/*", "~/*", "$HOME", "$HOME/*", "${HOME}", "${HOME}/*",
};

std::string_view strip_quote_runs(std::string_view word) {
    while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
    return word;
}

std::string normalise_rm_target(std::string_view stripped) {
    std::string out;
    out.reserve(stripped.size());
    for (char c : stripped) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    if (out.size() > 1 && out.ends_with("/.")) out.resize(out.size() - 2);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::optional<CommandRisk> destructive_rm(const Words& args) {
    for (const auto& arg : args) {
        const auto stripped = strip_quote_runs(arg);
        const auto normalised = normalise_rm_target(stripped);
        if (std::find(kDestructiveRmTargets.begin(), kDestructiveRmTargets.end(), normalised) !=
            kDestructiveRmTargets.end()) {
            return CommandRisk::blocked(fmt::format("Safety policy refused destructive `rm` target '{}'", stripped));
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- nested shells

bool is_script_flag(std::string_view word) {
    return word == "-c" || (is_short_option(word) && contains(word.substr(1), 'c'));
}

SegmentVerdict classify_shell(const std::string& command, const Words& args, std::uint32_t depth) {
    bool found_script = false;
    std::optional<std::string> nested_reason;
    std::optional<std::size_t> last_script;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (!is_script_flag(args[k])) continue;
        std::optional<std::size_t> script;
        for (std::size_t m = k + 1; m < args.size(); ++m) {
            if (args[m] == "--") {
                if (m + 1 < args.size()) script = m + 1;
                break;
            }
            if (!args[m].starts_with('-')) {
                script = m;
                break;
            }
        }
        if (!script) continue;
        found_script = true;
        // Several flags before one script name the same script; it is rated once.
        if (script == last_script) continue;
        last_script = script;
        auto risk = classify_command_risk(args[*script], depth + 1);
        switch (risk.level) {
        case CommandRisk::Level::HighImpact:
        case CommandRisk::Level::Blocked: return SegmentVerdict::decide(std::move(risk));
        case CommandRisk::Level::Mutating:
            if (!nested_reason) nested_reason = std::move(risk.reason);
            break;
        case CommandRisk::Level::ReadOnly: break;
        }
    }
    if (!found_script) return SegmentVerdict::not_read_only(command + " subshell");
    if (nested_reason) return SegmentVerdict::not_read_only(std::move(*nested_reason));
    return SegmentVerdict::read_only();
}

// ---------------------------------------------------------------- text markers

bool has_background_ampersand(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const auto past = shell_lexer::skip_quoted(text, i); past != i) {
            i = past - 1;
            continue;
        }
        if (text[i] != '&') continue;
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const char prev = i > 0 ? text[i - 1] : '\0';
        if (next == '&' || prev == '&' || next == '>' || prev == '<' || prev == '>') continue;
        return true;
    }
    return false;
}

bool has_mutation_marker(std::string_view segment) {
    return contains(segment, '>') || contains(segment, "$(") || contains(segment, '`') || contains(segment, "<(") ||
           has_background_ampersand(segment);
}

bool has_environment_assignment(const Words& words) {
    for (const auto& word : words) {
        if (is_assignment(word)) return true;
        const auto reduced = reduce_command_word(word);
        if (reduced == "env") return std::any_of(words.begin(), words.end(), [](const auto& w) { return is_assignment(w); });
        if (is_one_of(reduced, {"sudo", "doas", "time", "exec", "nice", "nohup", "builtin", "command"}) ||
            word.starts_with('-')) {
            continue;
        }
        return false;
    }
    return false;
}

// ---------------------------------------------------------------- git

// Index of the git subcommand among the words after "git": global options are stepped
// over, with the following word for those that take one.
std::optional<std::size_t> git_subcommand_index(const Words& args) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        const auto& w = args[k];
        if (is_one_of(w, {"-C", "-c", "--git-dir", "--work-tree", "--namespace"})) {
            ++k;
        } else if (!w.starts_with('-')) {
            return k;
        }
    }
    return std::nullopt;
}

// The git forms after which objects an undo would need may be gone for good: the refs a
// snapshot records are put back only while git still has their objects, and these remove
// unreachable objects (`prune`, `gc --prune`) or the reflog entries that keep dropped
// commits and stashes reachable (`reflog expire`, `reflog delete`). The form, as shown in
// the reason; none for every other git command.
std::optional<std::string> git_form_losing_objects(const Words& args) {
    const auto at = git_subcommand_index(args);
    if (!at) return std::nullopt;
    const std::string sub = ascii_lower(args[*at]);
    const Words rest(args.begin() + static_cast<std::ptrdiff_t>(*at) + 1, args.end());
    if (sub == "prune") return sub;
    if (sub == "reflog" && !rest.empty() && is_one_of(rest.front(), {"expire", "delete"})) {
        return sub + " " + rest.front();
    }
    if (sub == "gc" && std::any_of(rest.begin(), rest.end(), [](const std::string& w) {
            return w == "--prune" || (w.starts_with("--prune=") && w != "--prune=never");
        })) {
        return "gc --prune";
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- read-only list

bool passes_git_option_check(const Words& args) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        const auto& w = args[k];
        if (!w.starts_with('-')) return true;
        if ((w.size() >= 2 && w.starts_with("-c")) || w == "--config-env" || w.starts_with("--config-env=") ||
            w == "--exec-path" || w.starts_with("--exec-path=")) {
            return false;
        }
        if (is_one_of(w, {"-C", "--git-dir", "--work-tree", "--namespace"})) ++k;
    }
    return true;
}

bool writes_output_file(const Words& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& w) { return w == "--output" || w.starts_with("--output="); });
}

bool git_is_read_only(const Words& args) {
    if (!passes_git_option_check(args)) return false;
    auto sub = git_subcommand(args);
    if (!sub) return false;
    if (is_one_of(*sub, {"blame", "status", "ls-files", "rev-parse"})) return true;
    // --output writes the diff, log or patch to a file.
    if (is_one_of(*sub, {"log", "diff", "show"})) return !writes_output_file(args);
    if (*sub != "branch") return false;
    const bool changes_branches = std::any_of(args.begin(), args.end(), [](const std::string& w) {
        return is_one_of(w, {"-d", "-D", "-m", "-M", "-c", "-C", "-f", "--move", "--copy", "--force", "--delete",
                             "--unset-upstream", "--set-upstream-to"});
    });
    if (changes_branches) return false;
    // "git branch NAME" creates a branch; only listing forms are read-only.
    const Words rest(args.begin() + static_cast<std::ptrdiff_t>(*git_subcommand_index(args)) + 1, args.end());
    const bool lists = std::any_of(rest.begin(), rest.end(), [](const auto& w) { return w == "--list" || w == "-l"; });
    return lists || std::all_of(rest.begin(), rest.end(), [](const auto& w) { return w.starts_with('-'); });
}

bool sort_is_read_only(const Words& args) {
    return std::none_of(args.begin(), args.end(), [](const std::string& w) {
        return w == "-o" || w == "--output" || w.starts_with("--output=") || (is_short_option(w) && contains(w, 'o'));
    });
}

bool is_read_only_command(const std::string& command, const Words& args) {
    static constexpr std::array<std::string_view, 26> kAlways = {
        "ls",   "wc",   "du",   "df",    "id",    "tr",     "pwd",    "cat",     "cut",      "date",
        "type", "stat", "file", "true",  "echo",  "grep",   "head",   "tail",    "uname",    "which",
        "false", "whoami", "printf", "dirname", "basename", "realpath",
    };
    if (std::find(kAlways.begin(), kAlways.end(), command) != kAlways.end()) return true;
    if (command == "uniq") {
        // "uniq IN OUT" writes OUT.
        return std::count_if(args.begin(), args.end(), [](const auto& w) { return !w.starts_with('-'); }) <= 1;
    }
    if (command == "rg" || command == "ripgrep") {
        return std::none_of(args.begin(), args.end(),
                            [](const std::string& w) { return w == "--pre" || w.starts_with("--pre="); });
    }
    if (command == "sort") return sort_is_read_only(args);
    if (command == "find") {
        return std::none_of(args.begin(), args.end(), [](const std::string& w) {
            return is_one_of(w, {"-delete", "-exec", "-execdir", "-ok", "-okdir", "-fls", "-fprint", "-fprint0",
                                 "-fprintf"});
        });
    }
    if (command == "git") return git_is_read_only(args);
    return false;
}

// ---------------------------------------------------------------- one segment

SegmentVerdict classify_segment(std::string_view segment, std::string_view statement, std::uint32_t depth) {
    const Words words = split_shell_words(segment);
    std::size_t i = 0;
    while (i < words.size() && is_assignment(words[i])) ++i;
    if (i >= words.size()) return SegmentVerdict::read_only();

    std::string command;
    for (;;) {
        command = reduce_command_word(words[i]);
        if (command == "env") {
            ++i;
            while (i < words.size()) {
                const auto& w = words[i];
                if (is_one_of(w, {"-u", "-C", "--unset"})) {
                    i += 2;
                } else if (w.starts_with('-') || is_assignment(w)) {
                    ++i;
                } else {
                    break;
                }
            }
        } else if (is_one_of(command, {"sudo", "doas", "time", "exec", "nice", "nohup", "builtin"})) {
            ++i;
            while (i < words.size()) {
                const auto& w = words[i];
                if (is_one_of(w, {"-u", "-g", "-C", "-p", "-n"})) {
                    i += 2;
                } else if (w.starts_with('-')) {
                    ++i;
                } else {
                    break;
                }
            }
        } else if (command == "command") {
            ++i;
            while (i < words.size() && words[i].starts_with('-')) ++i;
        } else {
            break;
        }
        if (i >= words.size()) return SegmentVerdict::read_only();
    }
    const Words args(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());

    if (command == "rm" && !args.empty()) {
        if (auto blocked = destructive_rm(args)) return SegmentVerdict::decide(std::move(*blocked));
    }
    if (is_one_of(command, {"sh", "bash", "zsh", "ksh", "dash"})) return classify_shell(command, args, depth);
    if (is_one_of(command, {"nc", "ncat", "scp", "curl", "wget", "rsync"})) {
        if (auto verdict = classify_transfer_command(command, args, statement)) {
            return SegmentVerdict::decide(std::move(*verdict));
        }
        return SegmentVerdict::not_read_only(fmt::format("network command `{}`", command));
    }
    if (command == "git") {
        auto sub = git_subcommand(args);
        const bool forced = std::any_of(args.begin(), args.end(), [](const std::string& w) {
            return w.starts_with("-f") || w == "--force" || w == "--hard";
        });
        if (sub && (*sub == "push" || ((*sub == "reset" || *sub == "clean") && forced))) {
            return SegmentVerdict::decide(CommandRisk::high_impact(fmt::format("High-impact git operation (`git {}`)", *sub)));
        }
        if (auto form = git_form_losing_objects(args)) {
            return SegmentVerdict::decide(CommandRisk::high_impact(fmt::format(
                "High-impact git operation (`git {}`): it deletes unreachable commits and stashes for good, so no "
                "undo can bring them back",
                *form)));
        }
    }
    if (has_mutation_marker(segment) || has_environment_assignment(words) || !is_read_only_command(command, args)) {
        return SegmentVerdict::not_read_only(command);
    }
    return SegmentVerdict::read_only();
}

// ---------------------------------------------------------------- transfer tools

bool is_upload_option(std::string_view command, std::string_view word) {
    if (command == "curl") {
        if (is_one_of(word, {"-d", "-F", "-T", "--data", "--form", "--json", "--data-raw", "--data-binary",
                             "--form-string", "--upload-file", "--data-urlencode"}) ||
            word.starts_with("--data") || word.starts_with("--form") || word.starts_with("--json=") ||
            word.starts_with("--upload-file=")) {
            return true;
        }
        if (is_short_option(word)) {
            auto cluster = word.substr(1);
            return contains(cluster, 'd') || contains(cluster, 'F') || contains(cluster, 'T');
        }
        return false;
    }
    if (command == "wget") {
        for (std::string_view option : {"--post-data", "--post-file", "--body-data", "--body-file"}) {
            if (word == option || (word.starts_with(option) && word.size() > option.size() && word[option.size()] == '=')) {
                return true;
            }
        }
    }
    return false;
}

std::string_view clean_upload_value(std::string_view value) {
    auto strip_leading = [](std::string_view text, char c) {
        while (!text.empty() && text.front() == c) text.remove_prefix(1);
        return text;
    };
    value = strip_leading(strip_leading(value, '@'), '<');
    value = value.substr(0, value.find(';'));
    if (auto eq = value.find('='); eq != std::string_view::npos) value = strip_leading(value.substr(eq + 1), '@');
    return value;
}

bool pipes_environment(std::string_view statement) {
    if (contains(statement, "printenv") || contains(statement, "env ")) return true;
    std::size_t pos = 0;
    while (pos < statement.size()) {
        // One white-space separated word at a time.
        while (pos < statement.size()) {
            auto step = utf8::decode_at(statement, pos);
            if (!(step.valid && utf8::is_white_space(step.code_point))) break;
            pos += step.length;
        }
        std::size_t end = pos;
        while (end < statement.size()) {
            auto step = utf8::decode_at(statement, end);
            if (step.valid && utf8::is_white_space(step.code_point)) break;
            end += step.length;
        }
        std::string_view word = statement.substr(pos, end - pos);
        pos = end;
        auto strip = [](char c) { return c == '"' || c == '\'' || c == '&' || c == ';' || c == '<' || c == '>' || c == '|'; };
        while (!word.empty() && strip(word.front())) word.remove_prefix(1);
        while (!word.empty() && strip(word.back())) word.remove_suffix(1);
        if (word.empty()) continue;
        if (word == ".env" || word.ends_with("/.env") ||
            DeterministicSecretRedactor::classify_sensitive_path(word, true)) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- public operations

std::vector<std::string> split_shell_words(std::string_view segment) {
    // A segment's redirections ("<", "2>", ...) stay in line as words of their own, where
    // they were written.
    std::vector<std::string> words;
    for (auto& token : shell_lexer::tokenize(segment, shell_lexer::Blanks::UnicodeWhiteSpace).tokens) {
        if (!token.text.empty()) words.push_back(std::move(token.text));
    }
    return words;
}

std::optional<std::string> git_subcommand(const std::vector<std::string>& words_after_git) {
    auto index = git_subcommand_index(words_after_git);
    if (!index) return std::nullopt;
    return ascii_lower(words_after_git[*index]);
}

std::optional<CommandRisk> classify_transfer_command(std::string_view command_word,
                                                     const std::vector<std::string>& arguments,
                                                     std::string_view statement) {
    if (is_one_of(command_word, {"nc", "ncat", "scp"})) {
        return CommandRisk::high_impact(
            fmt::format("Outbound transfer tool `{}` requires explicit human approval", command_word));
    }
    const bool piped_into = contains(statement, '|') && !utf8::trim_start(statement).starts_with(command_word);

    std::optional<std::string> remembered;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const auto& word = arguments[k];
        const bool header_upload = (word == "-H" || word == "--header") && k + 1 < arguments.size() &&
                                   (contains(arguments[k + 1], '@') || contains(arguments[k + 1], '$'));
        if (!header_upload && !is_upload_option(command_word, word)) continue;

        std::string_view value;
        if (auto eq = word.find('='); eq != std::string::npos) {
            value = std::string_view(word).substr(eq + 1);
        } else if (command_word == "curl" && word.size() > 2 &&
                   (word.starts_with("-d") || word.starts_with("-F") || word.starts_with("-T"))) {
            value = std::string_view(word).substr(2);
        } else if (k + 1 < arguments.size()) {
            value = arguments[++k];
        }
        const auto cleaned = clean_upload_value(value);
        if (auto category = DeterministicSecretRedactor::classify_sensitive_path(cleaned, true)) {
            return CommandRisk::blocked(fmt::format("Blocked `{}` upload targeting protected credential store: {}",
                                                    command_word, *category));
        }
        remembered = word;
    }
    if (piped_into && pipes_environment(statement)) {
        return CommandRisk::blocked(fmt::format("Blocked piping environment/credential data into `{}`", command_word));
    }
    if (remembered) {
        return CommandRisk::high_impact(fmt::format(
            "`{}` data/file upload (`{}`) requires explicit user approval outside Full Access", command_word, *remembered));
    }
    return std::nullopt;
}

CommandRisk classify_command_risk(std::string_view command, std::uint32_t depth) {
    if (depth > kMaxScriptNesting) return CommandRisk::blocked(std::string(kNestingCeilingText));
    if (command.size() > kMaxInspectedCommandBytes) return CommandRisk::blocked(std::string(kSizeCeilingText));
    if (auto refusal = SafetyPolicy::check_command(command)) return CommandRisk::blocked(std::move(*refusal));
    if (auto findings = SafetyPolicy::scan_for_threats(command, "strict"); !findings.empty()) {
        return CommandRisk::blocked(fmt::format("Threat scanner blocked command ({})", fmt::join(findings, ", ")));
    }
    const auto trimmed = utf8::trim(command);
    if (trimmed.empty()) return CommandRisk::read_only();

    const auto split = shell_guard::split_statements_checked(trimmed);
    // Substitutions below the splitter's bound were not looked at: fail closed.
    if (split.nesting_exceeded) return CommandRisk::blocked(std::string(kNestingCeilingText));
    if (split.statements.empty()) return CommandRisk::mutating(std::string(kShellMutation));

    bool all_read_only = true;
    std::optional<std::string> reason;
    for (const auto& statement : split.statements) {
        for (auto segment : shell_guard::split_pipeline_segments(statement)) {
            auto verdict = classify_segment(segment, statement, depth);
            switch (verdict.kind) {
            case SegmentVerdict::Kind::Decided: return std::move(verdict.decided);
            case SegmentVerdict::Kind::NotReadOnly:
                all_read_only = false;
                if (!reason && !verdict.reason.empty()) reason = std::move(verdict.reason);
                break;
            case SegmentVerdict::Kind::ReadOnly: break;
            }
        }
    }
    if (all_read_only) return CommandRisk::read_only();
    return CommandRisk::mutating(reason.value_or(std::string(kShellMutation)));
}

} // namespace dz::plumbing::seatbelt_profile
