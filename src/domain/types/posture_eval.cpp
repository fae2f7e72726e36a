/*
 * Decides whether one tool call may run, needs the user's consent or is refused, and says which
 * rule decided and under which approval key. evaluate_tool_posture gathers the paths the arguments
 * name and then applies its checks in a fixed order: credentials, read-only calls, shell commands,
 * Plan mode, the repository's constitution, protected paths, and last the posture itself. The
 * first check that decides ends the evaluation, so moving one changes what it can override. A
 * question carries a key, and a later call whose approvals contain that key passes the same check.
 * Nothing is remembered here between calls.
 */
#include "domain/types/builtin_tool_names.hpp"
#include "domain/types/posture_eval.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/seatbelt_profile.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain::types {

namespace {

namespace json = plumbing::json;
namespace utf8 = plumbing::utf8;
using Kind = PostureDecisionKind;

// ---------------------------------------------------------------- tables

constexpr std::array<std::string_view, 4> kPathKeys = {"path", "filePath", "file_path", "destination"};
// A move affects the file it takes away as well as the one it creates, so both ends are collected.
constexpr std::array<std::string_view, 4> kMovePathKeys = {"source", "target", "destination", "path"};
constexpr std::array<std::string_view, 4> kDiffFileMarkers = {"*** Update File:", "*** File:", "*** Add File:",
                                                              "*** Delete File:"};

// The tools that the registry does not mark mutating although some of their actions write.
struct SubActionTool {
    std::string_view tool;
    // Used when the arguments have no "action" string.
    std::string_view default_action;
    // An action missing from this list counts as writing, so a newly added action is handled as an
    // edit until it is listed here.
    std::span<const std::string_view> read_only_actions;
    // The action is trimmed and ASCII lower-cased before it is compared.
    bool folded;
};

constexpr std::array<std::string_view, 4> kSkillForgeReads = {"list_dag", "lint", "export", "soul_status"};
constexpr std::array<std::string_view, 8> kBrowserReads = {"snapshot", "validate_url", "cookies_get", "storage_get",
                                                           "query",    "console",      "network",     "dom"};
constexpr std::array<std::string_view, 16> kComputerReads = {
    "query",       "health",       "capture",      "metrics",       "snapshot",      "ax_query",
    "list_apps",   "screenshot",   "search_dsl",   "list_windows",  "lease_status",  "audit_health",
    "capture_frame", "list_elements", "clipboard_read", "read_window_below"};
// The spatial dispatcher runs a missing action, and every name it does not know, as a
// grounded "execute"; only the actions it treats as looking are read-only here.
constexpr std::array<std::string_view, 4> kSpatialReads = {"plan", "query", "ground", "reconcile"};

// Three of the defaults stand in their tool's read-only list. "execute" does not, so a spatial
// call without an action counts as writing. The list of a folded tool has to be in lower case, or
// its entries would not match.
constexpr std::array<SubActionTool, 4> kSubActionTools = {{
    {"skill_forge", "list_dag", kSkillForgeReads, false},
    {"browser_use", "snapshot", kBrowserReads, false},
    {"computer_use", "capture", kComputerReads, true},
    {"spatial_interact", "execute", kSpatialReads, false},
}};

constexpr std::string_view kRunCommand = "run_command";
constexpr std::string_view kUseSkill = "use_skill";
constexpr std::string_view kMaterializedSkillsFolder = ".agents/skills/";

// A null result means the tool has no sub-actions here, and the caller's `mutating` flag is used
// for it instead.
const SubActionTool* sub_action_tool(std::string_view tool) {
    for (const auto& entry : kSubActionTools) {
        if (entry.tool == tool) return &entry;
    }
    return nullptr;
}

// ---------------------------------------------------------------- candidates

void append_if_not_empty(std::vector<std::string>& out, std::string_view text) {
    if (!text.empty()) out.emplace_back(text);
}

// Every key present is collected, not just the first, because the tool may read any of them.
// Values that are not strings, or are blank, add nothing.
void collect_keyed_paths(const nlohmann::json& arguments, std::span<const std::string_view> keys,
                         std::vector<std::string>& out) {
    for (auto key : keys) {
        if (const std::string* text = json::string_of(json::member(arguments, key))) {
            append_if_not_empty(out, utf8::trim(*text));
        }
    }
}

// Returns a view into the line, or an empty one when the line names no file.
std::string_view diff_path_of_line(std::string_view line) {
    if (line.starts_with("+++ ") || line.starts_with("--- ")) {
        std::string_view rest = line.substr(4);
        // Diff tools may put a time stamp after a tab, so the path ends there. "+++ b/src/x.c"
        // followed by a tab and a stamp gives "src/x.c".
        rest = utf8::trim(rest.substr(0, rest.find('\t')));
        if (rest.size() >= 2 && (rest.starts_with("a/") || rest.starts_with("b/"))) rest.remove_prefix(2);
        return rest;
    }
    const std::string_view trimmed = utf8::trim(line);
    for (auto marker : kDiffFileMarkers) {
        if (trimmed.starts_with(marker)) return trimmed.substr(marker.size());
    }
    return {};
}

void collect_diff_paths(const nlohmann::json& arguments, std::vector<std::string>& out) {
    const nlohmann::json* value = json::member(arguments, "diff");
    if (value == nullptr) value = json::member(arguments, "patch");
    const std::string* diff = json::string_of(value);
    if (diff == nullptr) return;

    std::string_view rest = *diff;
    for (;;) {
        const auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view taken = utf8::trim(diff_path_of_line(line));
        // "/dev/null" stands for the absent side of an added or deleted file. Duplicates are
        // dropped because the "---" and "+++" lines of an edit usually name the same file.
        if (!taken.empty() && taken != "/dev/null" && std::ranges::find(out, taken) == out.end()) {
            out.emplace_back(taken);
        }
        // Tested after the line has been handled, so a last line without a newline still counts.
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
}

// A word's text outside its command substitutions ("$(...)", "`...`"), each substitution
// replaced by a blank, and the substitutions' bodies.
struct SubstitutionSplit {
    std::string outside;
    std::vector<std::string_view> bodies;
};

// The bodies are views into the word, which has to outlive them. In "a$(b)c" the body starts at 3
// and its closing bracket is at 4, so the bodies are "b", the outside is "a c", and reading goes
// on at 5.
SubstitutionSplit split_substitutions(std::string_view word) {
    namespace lexer = plumbing::shell_lexer;
    SubstitutionSplit out;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t body = 0;
        std::size_t end = 0;
        if (word.substr(i).starts_with("$(")) {
            body = i + 2;
            end = lexer::find_substitution_end(word, body);
        } else if (word[i] == '`') {
            body = i + 1;
            end = lexer::find_backquote_end(word, body);
        } else {
            out.outside.push_back(word[i++]);
            continue;
        }
        out.bodies.push_back(word.substr(body, end - body));
        // The blank keeps the text on both sides apart, so it is read as two words later.
        out.outside.push_back(' ');
        i = end + 1;
    }
    return out;
}

// The paths a command may name: the words the shell reads, each split at "=" (assignments and
// "--option=value"). A word the shell would read differently if it read it again (a script
// handed to a nested shell, "'q'" inside double quotes) is read again as a command in its
// place, and so is the body of every command substitution.
void collect_command_words(std::string_view command, std::vector<std::string>& out, std::uint32_t depth) {
    namespace lexer = plumbing::shell_lexer;
    for (const auto& word : lexer::words(command, lexer::Blanks::UnicodeWhiteSpace)) {
        auto split = split_substitutions(word);
        // In "sh -c 'cat x'" the last word is "cat x". Read again it gives two words, so it is
        // treated as a command and both "cat" and "x" become candidates.
        const bool reread = !split.bodies.empty() ||
                            lexer::words(word, lexer::Blanks::UnicodeWhiteSpace) != std::vector<std::string>{word};
        // The limit ends the recursion for deeply nested input. At the limit the word is not
        // dropped but handled as plain text below.
        if (reread && depth < plumbing::seatbelt_profile::kMaxScriptNesting) {
            collect_command_words(split.outside, out, depth + 1);
            for (auto body : split.bodies) collect_command_words(body, out, depth + 1);
            continue;
        }
        std::string_view rest = word;
        // "--out=a=b" gives "--out", "a" and "b", and "X=" gives just "X", because empty pieces
        // are left out.
        for (auto equals = rest.find('='); equals != std::string_view::npos; equals = rest.find('=')) {
            append_if_not_empty(out, rest.substr(0, equals));
            rest.remove_prefix(equals + 1);
        }
        append_if_not_empty(out, rest);
    }
}

void collect_command_words(const nlohmann::json& arguments, std::vector<std::string>& out) {
    const std::string* command = json::string_of(json::member(arguments, "command"));
    if (command == nullptr) return;
    collect_command_words(*command, out, 0);
}

bool materializes_skill(std::string_view tool, const nlohmann::json& arguments) {
    if (tool != kUseSkill) return false;
    const auto* flag = json::member(arguments, "materialize");
    // Only the JSON value true counts; the string "true" or the number 1 does not.
    return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// ---------------------------------------------------------------- sub-actions

std::string action_of(const SubActionTool& entry, const nlohmann::json& arguments) {
    const std::string* action = json::string_of(json::member(arguments, "action"));
    std::string out = action != nullptr ? *action : std::string(entry.default_action);
    // For a folded tool " Capture " is the same as "capture". For the others "Snapshot" differs
    // from "snapshot" and so counts as writing.
    if (entry.folded) out = plumbing::ascii_lower(utf8::trim(out));
    return out;
}

// A button, or a click count of two or more, makes any computer action a click.
bool computer_use_clicks(const nlohmann::json& arguments) {
    if (const std::string* button = json::string_of(json::member(arguments, "button"))) {
        if (!utf8::trim(*button).empty()) return true;
    }
    const auto count = json::non_negative_integer(json::member(arguments, "click_count"));
    return count && *count >= 2;
}

bool sub_action_is_read_only(const SubActionTool& entry, const nlohmann::json& arguments) {
    const std::string action = action_of(entry, arguments);
    if (std::ranges::find(entry.read_only_actions, action) == entry.read_only_actions.end()) return false;
    if (entry.tool == "computer_use" && computer_use_clicks(arguments)) return false;
    return true;
}

// ---------------------------------------------------------------- decisions

PostureDecision decide(Kind kind, std::string_view rule, std::string reason, std::string key) {
    // The fields are filled by position, and their order differs from the order of the parameters:
    // the kind comes last.
    return PostureDecision{std::string(rule), std::move(reason), std::move(key), kind};
}

// Keys are compared exactly, so a check has to build the same text on every call for an approval
// to be found.
bool is_approved(std::span<const std::string> keys, std::string_view key) {
    return std::ranges::find(keys, key) != keys.end();
}

// Skips empty words such as a leading pair of quotes, so the approval key names the first real
// word. The word can be moved out because the list is a temporary that ends with the loop.
std::string first_word(std::string_view command) {
    namespace lexer = plumbing::shell_lexer;
    for (auto& word : lexer::words(command, lexer::Blanks::UnicodeWhiteSpace)) {
        if (!word.empty()) return std::move(word);
    }
    return {};
}

PostureDecision evaluate_shell(ExecutionPosture posture, const nlohmann::json& arguments,
                               std::span<const std::string> approvals) {
    const std::string* command_text = json::string_of(json::member(arguments, "command"));
    // A missing command, or one that is no string, is classified as an empty command.
    const std::string_view command = command_text != nullptr ? std::string_view(*command_text) : std::string_view();
    auto risk = plumbing::seatbelt_profile::classify_command_risk(command, 0);
    const std::string_view label = posture.display_name();
    using Level = plumbing::seatbelt_profile::CommandRisk::Level;

    switch (risk.level) {
    case Level::ReadOnly:
        // Comes before any posture test, so read-only commands run in Plan mode too.
        return decide(Kind::Allow, "readonly_shell", "Verified read-only shell command", "shell:readonly");
    case Level::Mutating: {
        // Plan is tested before the approvals, so consent given earlier in another mode does not
        // let a command through here.
        if (posture == ExecutionPosture::Plan) {
            return decide(Kind::Deny, "plan_mode",
                          fmt::format("Plan mode blocks mutating command ({}); wire tool schema stays cached. "
                                      "Step mode with `/mode next`.",
                                      risk.reason),
                          "plan:block");
        }
        // The key holds the reason for the risk, not the command. One approval therefore covers
        // all mutating commands classified with the same reason.
        std::string key = "shell:" + risk.reason;
        if (posture == ExecutionPosture::AutoReview || posture == ExecutionPosture::FullAccess ||
            is_approved(approvals, key)) {
            return decide(Kind::Allow, "posture_shell", fmt::format("Authorized under {}", label), std::move(key));
        }
        return decide(Kind::Ask, "posture_ask_shell",
                      fmt::format("Shell command ({}) requires approval in {} mode", risk.reason, label),
                      std::move(key));
    }
    case Level::HighImpact: {
        if (posture == ExecutionPosture::Plan) {
            return decide(Kind::Deny, "plan_mode",
                          "Plan mode is read-only; switch posture (`/mode next` or `/mode accept-edits`) to run "
                          "commands.",
                          "plan:block");
        }
        const std::string word = first_word(command);
        // Here the key holds the first word, so consent to one high-impact command covers later
        // ones that begin with the same word. A command without a word uses "cmd".
        std::string key = fmt::format("shell:high_risk:{}", word.empty() ? std::string_view("cmd") : word);
        // AutoReview is enough for a mutating command but not here: only Full Access or an
        // approval lets the command run.
        if (posture == ExecutionPosture::FullAccess || is_approved(approvals, key)) {
            return decide(Kind::Allow, "authorized_high_risk", std::move(risk.reason), std::move(key));
        }
        return decide(Kind::Ask, "high_risk_command", std::move(risk.reason), std::move(key));
    }
    // A blocked command is refused in every posture, and approvals are not consulted.
    case Level::Blocked:
        break;
    }
    return decide(Kind::Deny, "command_safety", std::move(risk.reason), "deny:run_command");
}

// The forms in which a candidate is tested against the constitution and the protected
// paths: as the model wrote it, then as the file it resolves to (when that differs).
std::vector<std::string> candidate_forms(const std::string& candidate, const CandidatePathResolver& resolver) {
    std::vector<std::string> forms{candidate};
    if (resolver) {
        auto resolved = resolver(candidate);
        // Both sides are normalised before the comparison, so a mere difference in spelling does
        // not add a second form. A link to another file does add one, and the rules then see both
        // names.
        if (resolved && normalize_rule_path(*resolved) != normalize_rule_path(candidate)) {
            forms.push_back(std::move(*resolved));
        }
    }
    return forms;
}

std::optional<PostureDecision> evaluate_constitution(std::string_view tool, const RepoConstitution& constitution,
                                                     const std::vector<std::vector<std::string>>& forms,
                                                     std::span<const std::string> approvals) {
    // A refusal for any path of the call wins over a question about an earlier one: an answer
    // to the question must not carry the call into the refused path.
    std::optional<PostureDecision> first_ask;
    for (const auto& spellings : forms) {
        for (const auto& form : spellings) {
            auto verdict = constitution.evaluate_path(form);
            if (!verdict) continue;
            // The key names the tool and one path, so an approval does not extend to another file
            // or another tool.
            std::string key = fmt::format("repolaw:{}:{}", tool, normalize_rule_path(form));
            if (verdict->action == ConstitutionVerdict::Action::Deny) {
                return decide(Kind::Deny, "repo_constitution", std::move(verdict->message), std::move(key));
            }
            // The loop goes on after a question, looking for a refusal. If the first path asks and
            // the second is refused, the call is refused. If both ask, the first question is
            // returned, and once it is approved the next evaluation asks about the second.
            if (is_approved(approvals, key) || first_ask) continue;
            first_ask = decide(Kind::Ask, "repo_constitution", std::move(verdict->message), std::move(key));
        }
    }
    return first_ask;
}

// Whether one segment of the path is ".git": the entry itself (a folder, or a file naming a
// git folder elsewhere) or anything inside it. Every file there (commondir, config.worktree,
// info/attributes, modules/*/config, refs) can make git run a program or read another
// repository's setup, so none of them is an ordinary edit. ".gitignore" and ".github" are.
bool has_git_segment(std::string_view lowered) {
    for (;;) {
        const auto slash = lowered.find('/');
        if (lowered.substr(0, slash) == ".git") return true;
        if (slash == std::string_view::npos) return false;
        lowered.remove_prefix(slash + 1);
    }
}

bool is_protected_rule_path(std::string_view lowered) {
    // The two text searches also find folders whose name merely ends in ".git": "repo.git/hooks/x"
    // has no ".git" segment but contains ".git/hooks". A lone ".." needs its own test, as it has
    // no slash after it.
    return has_git_segment(lowered) || lowered.find(".git/hooks") != std::string_view::npos ||
           lowered.ends_with(".git/config") || lowered.find("../") != std::string_view::npos || lowered == "..";
}

std::optional<PostureDecision> evaluate_protected(std::string_view tool, const std::vector<std::string>& candidates,
                                                  const std::vector<std::vector<std::string>>& forms,
                                                  std::span<const std::string> approvals) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // `forms` runs parallel to `candidates`, one list for each path, so the index must mean
        // the same in both.
        for (const auto& form : forms[i]) {
            const std::string lowered = plumbing::ascii_lower(normalize_rule_path(form));
            if (!is_protected_rule_path(lowered)) continue;
            std::string key = fmt::format("protected_write:{}:{}", tool, lowered);
            // An approved form does not end the search; the remaining forms and paths still need
            // their own approval.
            if (is_approved(approvals, key)) continue;
            // The message shows the path as the model wrote it, while the key holds the form that
            // matched.
            return decide(Kind::Ask, "protected_subpath",
                          fmt::format("Write to protected path '{}' requires explicit approval", candidates[i]),
                          std::move(key));
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> posture_candidate_paths(std::string_view tool, const nlohmann::json& arguments) {
    std::vector<std::string> out;
    // Arguments that are not an object name no paths, so the path checks have nothing to refuse.
    if (!arguments.is_object()) return out;
    // Both arrays hold four keys, which gives the two spans the same type. With different sizes
    // this conditional expression would not compile.
    collect_keyed_paths(arguments, tool == "move_file" ? std::span(kMovePathKeys) : std::span(kPathKeys), out);
    if (tool == "apply_unified_diff") collect_diff_paths(arguments, out);
    if (tool == kRunCommand) collect_command_words(arguments, out);
    if (materializes_skill(tool, arguments)) {
        const std::string* name = json::string_of(json::member(arguments, "name"));
        // A skill is written to a folder that no argument states, so its path is put together
        // here. Without a name the candidate is the skills folder itself.
        out.push_back(std::string(kMaterializedSkillsFolder) +
                      std::string(name != nullptr ? utf8::trim(*name) : std::string_view()));
    }
    return out;
}

PostureDecision evaluate_tool_posture(ExecutionPosture posture, std::string_view tool_name,
                                      const nlohmann::json& arguments, bool mutating,
                                      const RepoConstitution* constitution,
                                      std::span<const std::string> session_approval_keys,
                                      const CandidatePathResolver& resolver) {
    // Tables, comparisons and approval keys below use the canonical name, so an alias meets the
    // same rules and shares its approvals.
    const std::string tool(canonical_tool_name(tool_name));
    const std::vector<std::string> candidates = posture_candidate_paths(tool, arguments);

    // Credential stores are refused for every tool in every posture; Full Access only drops
    // the name-based classes.
    const bool strict = posture != ExecutionPosture::FullAccess;
    // Stands before the read-only answer because reading a credential store is refused as well.
    // One matching path is enough to refuse the call.
    for (const auto& candidate : candidates) {
        if (auto label = plumbing::DeterministicSecretRedactor::classify_sensitive_path(candidate, strict)) {
            return decide(Kind::Deny, "credential_guard",
                          fmt::format("Access to protected credential store refused: {}", *label),
                          fmt::format("deny:{}", tool));
        }
    }

    const SubActionTool* sub_action = sub_action_tool(tool);
    const bool writes_by_action = sub_action != nullptr && !sub_action_is_read_only(*sub_action, arguments);
    // For a tool with sub-actions the action decides and `mutating` is ignored. Any other tool
    // must be unmarked and neither the shell nor a skill being written to disk.
    const bool read_only = sub_action != nullptr
                               ? !writes_by_action
                               : !mutating && tool != kRunCommand && !materializes_skill(tool, arguments);
    if (read_only) {
        return decide(Kind::Allow, "readonly_baseline", "Read-only inspection tool", fmt::format("read:{}", tool));
    }

    // Has to come before the general Plan refusal, because Plan still allows shell commands that
    // only read.
    if (tool == kRunCommand) return evaluate_shell(posture, arguments, session_approval_keys);

    if (posture == ExecutionPosture::Plan) {
        return decide(Kind::Deny, "plan_mode",
                      fmt::format("Plan mode is read-only (`{}` blocked without mutating KV-cached tool schemas). "
                                  "Switch mode via `/mode next` to apply edits.",
                                  tool),
                      "plan:block");
    }

    // Built once for both path checks. Calls decided above never reach the resolver.
    std::vector<std::vector<std::string>> forms;
    forms.reserve(candidates.size());
    for (const auto& candidate : candidates) forms.push_back(candidate_forms(candidate, resolver));

    // Applies in Full Access too, unlike the protected paths below.
    if (constitution != nullptr && !candidates.empty()) {
        if (auto decision = evaluate_constitution(tool, *constitution, forms, session_approval_keys)) return *decision;
    }
    // Stands before the posture's own answer. Otherwise an approval of "edit:apply_unified_diff"
    // in Ask mode would also cover a patch to a file under ".git".
    if (posture != ExecutionPosture::FullAccess) {
        if (auto decision = evaluate_protected(tool, candidates, forms, session_approval_keys)) return *decision;
    }

    // This key names only the tool, so one approval in Ask mode covers its later edits to any path
    // that passed the checks above.
    std::string key = fmt::format("edit:{}", tool);
    if (posture == ExecutionPosture::Ask) {
        if (is_approved(session_approval_keys, key)) {
            return decide(Kind::Allow, "session_allowlist", "Approved for session", std::move(key));
        }
        return decide(Kind::Ask, "ask_mode", fmt::format("Tool `{}` requires confirmation in Ask mode", tool),
                      std::move(key));
    }
    return decide(Kind::Allow, "posture_allow", fmt::format("Authorized under {}", posture.display_name()),
                  std::move(key));
}

} // namespace dz::domain::types
