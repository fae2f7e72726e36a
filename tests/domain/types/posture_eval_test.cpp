// ctest-labels: s05
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/posture_eval.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::domain::types::CandidatePathResolver;
using dz::domain::types::evaluate_tool_posture;
using dz::domain::types::ExecutionPosture;
using dz::domain::types::posture_candidate_paths;
using dz::domain::types::PostureDecision;
using dz::domain::types::PostureDecisionKind;
using dz::domain::types::RepoConstitution;
using P = ExecutionPosture;
using K = PostureDecisionKind;

constexpr auto kAsk = P::Ask;
constexpr auto kEdits = P::AcceptEdits;
constexpr auto kPlan = P::Plan;
constexpr auto kReview = P::AutoReview;
constexpr auto kFull = P::FullAccess;
// Rows that spread kAll expect one and the same decision from all five postures. A posture added
// to the evaluator is not covered by those rows until it is listed here and the array size is
// raised to match.
constexpr std::array<P, 5> kAll = {kAsk, kEdits, kPlan, kReview, kFull};

// The `{}` is a plain marker inside the expected reason, filled in by plan_write, so this constant
// cannot serve as an expected text by itself.
constexpr const char* kPlanWrite = "Plan mode is read-only (`{}` blocked without mutating KV-cached tool schemas). "
                                   "Switch mode via `/mode next` to apply edits.";
// Expected for a high-impact command such as `git push` under Plan. An ordinary mutating command
// such as `mkdir a` gets a different Plan text that names the command.
constexpr const char* kPlanHighImpact =
    "Plan mode is read-only; switch posture (`/mode next` or `/mode accept-edits`) to run commands.";
constexpr const char* kSsh = "Access to protected credential store refused: SSH keys and config (~/.ssh)";

// Replaces the first `{}` with the tool name, so plan_write("use_skill") starts with "Plan mode is
// read-only (`use_skill` blocked". The marker has to stay in kPlanWrite: without it find returns
// npos and replace throws std::out_of_range.
std::string plan_write(const std::string& tool) {
    std::string text = kPlanWrite;
    return text.replace(text.find("{}"), 2, tool);
}

// One row of a test table. check evaluates the call once per posture in `postures` and wants the
// same `expected` each time, so a call whose outcome differs by posture needs several rows. Rows
// are filled by position: one that sets a constitution but no approvals has to write `{}` for
// `approved` first.
struct PostureCase {
    // Handed to the evaluator exactly as written, spaces included. " read_file " is expected to
    // come back under the key "read:view_file".
    std::string tool;
    std::string arguments;  // JSON text
    // The caller's own claim about the call, which the arguments can overrule: `skill_forge` with
    // action `lint` counts as reading although this is true, and with `forge` as writing although
    // it is false.
    bool mutating;
    // An empty list would make the row pass without evaluating anything.
    std::vector<P> postures;
    PostureDecision expected;
    // Approval keys already granted for the session. They have to match exactly: "EDIT:write_file"
    // and "edit:write_file " with a trailing space both leave the question standing.
    std::vector<std::string> approved = {};
    // No value means the evaluator gets a null constitution and no rules apply. That differs from
    // unusable text such as "{", which makes writes ask for approval.
    std::optional<std::string> constitution = std::nullopt;  // constitution.json text
};

// Fills PostureDecision by position: rule, reason, approval key, kind. The first three are all
// strings, so swapping two of them still compiles and shows up only as failing rows.
PostureDecision allow(std::string rule, std::string reason, std::string key) {
    return {std::move(rule), std::move(reason), std::move(key), K::Allow};
}
// The key given here is the one that has to appear in `approved` to lift this question. With
// "shell:mkdir" approved, `mkdir a` under Ask turns from a question into an allow.
PostureDecision ask(std::string rule, std::string reason, std::string key) {
    return {std::move(rule), std::move(reason), std::move(key), K::Ask};
}
// A refusal carries a key too, but approving it does not lift the refusal: the first row of
// ConstitutionRules approves "repolaw:write_file:src/a.rs" and still expects a deny.
PostureDecision deny(std::string rule, std::string reason, std::string key) {
    return {std::move(rule), std::move(reason), std::move(key), K::Deny};
}

// Evaluates each row under each of its postures. EXPECT_EQ does not stop the test, so one run
// reports all mismatching rows, and the message names the tool, arguments and posture because the
// line number is the same for all of them. With the default resolver, paths are judged as written.
void check(const std::vector<PostureCase>& cases, const CandidatePathResolver& resolver = {}) {
    for (const auto& c : cases) {
        std::optional<RepoConstitution> constitution;
        // The rows with the text "{" expect a decision from the evaluator, so parse_strict has to
        // hand back a usable object for malformed text instead of throwing. The optional lives
        // outside the posture loop because the evaluator receives a pointer into it.
        if (c.constitution) constitution = RepoConstitution::parse_strict(*c.constitution);
        // Malformed JSON in a row throws here, which fails the test and skips the rows after it.
        const auto arguments = nlohmann::json::parse(c.arguments);
        for (P posture : c.postures) {
            const auto got = evaluate_tool_posture(posture, c.tool, arguments, c.mutating,
                                                   constitution ? &*constitution : nullptr, c.approved, resolver);
            EXPECT_EQ(got, c.expected) << c.tool << " " << c.arguments << " under " << posture.display_name()
                                       << "\n got: " << got.rule << " | " << got.reason << " | " << got.approval_key
                                       << " | " << static_cast<int>(got.kind);
        }
    }
}

// The path is a bare folder name without a wildcard. It is expected to cover `src/a.rs` but not
// `srcx/a.rs`, so it matches whole path segments and not a text prefix.
const std::string kDenySrc = R"({"rules":[{"id":"r1","description":"Guarded","action":"deny","paths":["src"]}]})";
// This rule names no action, and the rows using it expect a question, so leaving the action out
// means ask.
const std::string kAskSrc = R"({"rules":[{"id":"r2","description":"Review","paths":["src/**"]}]})";

// Most rows run under Plan because Plan refuses writes: an allow there shows that the call was
// classed as reading. For `computer_use`, a blank button, a click count of 1 or -4 and a count
// given as the string "2" all leave the call a read, and the action name is trimmed and compared
// without regard to case.
TEST(PostureEvaluation, ReadOnlyToolsAndActions) {
    // The key is built from the name the evaluator settles on, not from the spelling in the row,
    // which is why the ` read_file ` row passes "view_file" here.
    const auto read = [](const std::string& tool) {
        return allow("readonly_baseline", "Read-only inspection tool", "read:" + tool);
    };
    check({
        {"view_file", R"({"path":"src/a.rs"})", false, {kAll.begin(), kAll.end()}, read("view_file")},
        {" read_file ", R"({"path":"src/a.rs"})", false, {kPlan}, read("view_file")},
        {"grep_search", R"("not an object")", false, {kPlan}, read("grep_search")},
        {"skill_forge", R"({})", false, {kPlan}, read("skill_forge")},
        {"skill_forge", R"({"action":"lint"})", true, {kPlan}, read("skill_forge")},
        {"browser_use", R"({})", false, {kPlan}, read("browser_use")},
        {"browser_use", R"({"action":7})", false, {kPlan}, read("browser_use")},
        {"computer_use", R"({"action":"  SCREENSHOT "})", false, {kPlan}, read("computer_use")},
        {"computer_use", R"({"action":"capture","button":"  ","click_count":1})", false, {kPlan},
         read("computer_use")},
        {"computer_use", R"({"click_count":"2"})", false, {kPlan}, read("computer_use")},
        {"computer_use", R"({"click_count":-4})", false, {kPlan}, read("computer_use")},
        {"spatial_interact", R"({"action":"query"})", false, {kPlan}, read("spatial_interact")},
        {"spatial_interact", R"({"action":"reconcile"})", false, {kPlan}, read("spatial_interact")},
        {"use_skill", R"({"name":"deploy"})", false, {kPlan}, read("use_skill")},
        {"use_skill", R"({"name":"deploy","materialize":"true"})", false, {kPlan}, read("use_skill")},
        {"use_skill", R"({"name":"deploy","materialize":false})", false, {kPlan}, read("use_skill")},
    });
}

// Each row passes mutating as false, so the write classification has to come from the arguments. A
// click count of 2 or a real button turns a `computer_use` capture into a write, while the count
// of 1 in the read-only table does not.
TEST(PostureEvaluation, WriteActionsOfReadOnlyTools) {
    check({
        {"skill_forge", R"({"action":"forge"})", false, {kPlan},
         deny("plan_mode", plan_write("skill_forge"), "plan:block")},
        {"skill_forge", R"({"action":"forge"})", false, {kAsk},
         ask("ask_mode", "Tool `skill_forge` requires confirmation in Ask mode", "edit:skill_forge")},
        {"skill_forge", R"({"action":"forge"})", false, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:skill_forge")},
        {"browser_use", R"({"action":"navigate","url":"https://example.test"})", false, {kAsk},
         ask("ask_mode", "Tool `browser_use` requires confirmation in Ask mode", "edit:browser_use")},
        {"browser_use", R"({"action":"Snapshot"})", false, {kPlan},
         deny("plan_mode", plan_write("browser_use"), "plan:block")},
        {"computer_use", R"({"action":"screenshot","button":"left"})", false, {kPlan},
         deny("plan_mode", plan_write("computer_use"), "plan:block")},
        {"computer_use", R"({"action":"capture","click_count":2})", false, {kPlan},
         deny("plan_mode", plan_write("computer_use"), "plan:block")},
        {"computer_use", R"({"action":"click"})", false, {kReview},
         allow("posture_allow", "Authorized under Auto-Review", "edit:computer_use")},
        // A missing action, and any name the spatial dispatcher does not know, executes.
        {"spatial_interact", R"({})", false, {kPlan}, deny("plan_mode", plan_write("spatial_interact"), "plan:block")},
        {"spatial_interact", R"([])", false, {kPlan}, deny("plan_mode", plan_write("spatial_interact"), "plan:block")},
        {"spatial_interact", R"({"action":"inspect"})", false, {kPlan},
         deny("plan_mode", plan_write("spatial_interact"), "plan:block")},
        {"spatial_interact", R"({"action":"observe"})", false, {kPlan},
         deny("plan_mode", plan_write("spatial_interact"), "plan:block")},
        // Materialising a skill writes its scripts into the workspace.
        {"use_skill", R"({"name":"deploy","materialize":true})", false, {kPlan},
         deny("plan_mode", plan_write("use_skill"), "plan:block")},
        {"use_skill", R"({"name":"deploy","materialize":true})", false, {kAsk},
         ask("ask_mode", "Tool `use_skill` requires confirmation in Ask mode", "edit:use_skill")},
        {"use_skill", R"({"name":" deploy ","materialize":true})", false, {kFull},
         deny("repo_constitution", "RepoLaw [skills]: Protected path", "repolaw:use_skill:.agents/skills/deploy"),
         {},
         R"({"rules":[{"id":"skills","action":"deny","paths":[".agents/**"]}]})"},
    });
}

// The credential check has to come before the other decisions. A write to `~/.ssh` under Plan
// expects credential_guard and not plan_mode, and a plain read is refused as well.
TEST(PostureEvaluation, CredentialStoresAreRefusedEverywhere) {
    // In the shell rows the path has to be found inside the command, behind quotes, a pipe or a
    // semicolon. The `bash` row expects the key "deny:run_command", so both tool names lead to one
    // key.
    check({
        {"write_file", R"({"path":"~/.ssh/id_rsa","content":"x"})", true, {kAll.begin(), kAll.end()},
         deny("credential_guard", kSsh, "deny:write_file")},
        {"view_file", R"({"path":" ~/.ssh/config "})", false, {kPlan, kFull},
         deny("credential_guard", kSsh, "deny:view_file")},
        {"run_command", R"({"command":"cat \"~/.ssh/id_rsa\"|wc -l"})", true, {kFull},
         deny("credential_guard", kSsh, "deny:run_command")},
        {"bash", R"({"command":"ls -la; cp x ~/.ssh/authorized_keys"})", true, {kReview},
         deny("credential_guard", kSsh, "deny:run_command")},
        // Full Access tests the key stores only; the name-based classes need strictness.
        {"write_file", R"({"path":"app/.env"})", true, {kEdits},
         deny("credential_guard", "Access to protected credential store refused: Environment secret file (.env)",
              "deny:write_file")},
        {"write_file", R"({"path":"app/.env"})", true, {kFull},
         allow("posture_allow", "Authorized under Full Access", "edit:write_file")},
    });
}

// An ordinary mutating command is refused under Plan, asks under Ask and Accept Edits, and runs
// under Auto-Review and Full Access. A high-impact one also asks under Auto-Review. The
// destructive `rm` is refused in every posture, and that check comes before Plan's own refusal.
TEST(PostureEvaluation, ShellCommandsByRisk) {
    // A missing command counts as read-only, so `{}` passes even under Plan. The key holds just
    // the command name: `mkdir a` gives "shell:mkdir", so approving it covers other `mkdir` calls
    // too. The Auto-Review row passes mutating as false and still expects "shell:mkdir", so the
    // command text decides and not the flag.
    check({
        {"run_command", R"({"command":"ls -la | grep foo"})", true, {kAll.begin(), kAll.end()},
         allow("readonly_shell", "Verified read-only shell command", "shell:readonly")},
        {"run_command", R"({})", true, {kPlan},
         allow("readonly_shell", "Verified read-only shell command", "shell:readonly")},
        {"run_command", R"({"command":"mkdir a"})", true, {kPlan},
         deny("plan_mode",
              "Plan mode blocks mutating command (mkdir); wire tool schema stays cached. Step mode with `/mode "
              "next`.",
              "plan:block")},
        {"run_command", R"({"command":"mkdir a"})", true, {kAsk},
         ask("posture_ask_shell", "Shell command (mkdir) requires approval in Ask mode", "shell:mkdir")},
        {"run_command", R"({"command":"mkdir a"})", true, {kEdits},
         ask("posture_ask_shell", "Shell command (mkdir) requires approval in Accept Edits mode", "shell:mkdir")},
        {"run_command", R"({"command":"mkdir a"})", false, {kReview},
         allow("posture_shell", "Authorized under Auto-Review", "shell:mkdir")},
        {"run_command", R"({"command":"mkdir a"})", true, {kFull},
         allow("posture_shell", "Authorized under Full Access", "shell:mkdir")},
        {"run_command", R"({"command":"mkdir a"})", true, {kAsk},
         allow("posture_shell", "Authorized under Ask", "shell:mkdir"), {"shell:mkdir"}},
        {"run_command", R"({"command":"git push"})", true, {kPlan}, deny("plan_mode", kPlanHighImpact, "plan:block")},
        {"run_command", R"({"command":"git push origin"})", true, {kAsk, kEdits, kReview},
         ask("high_risk_command", "High-impact git operation (`git push`)", "shell:high_risk:git")},
        {"run_command", R"({"command":"  git push"})", true, {kFull},
         allow("authorized_high_risk", "High-impact git operation (`git push`)", "shell:high_risk:git")},
        {"run_command", R"({"command":"git push"})", true, {kReview},
         allow("authorized_high_risk", "High-impact git operation (`git push`)", "shell:high_risk:git"),
         {"shell:high_risk:git"}},
        {"run_command", R"({"command":"rm ~/"})", true, {kAll.begin(), kAll.end()},
         deny("command_safety", "Safety policy refused destructive `rm` target '~/'", "deny:run_command")},
        // Shell commands never meet the constitution or the protected paths.
        {"run_command", R"({"command":"touch .git/hooks/pre-commit"})", true, {kReview},
         allow("posture_shell", "Authorized under Auto-Review", "shell:touch"), {}, kDenySrc},
    });
}

// Plan refuses before the rules are read, so its row expects plan_mode. In the other postures the
// rules come first, even under Full Access. Approving a rule's key removes that one question and
// evaluation goes on: Accept Edits then allows the write, while Ask still puts its own question
// under "edit:write_file".
TEST(PostureEvaluation, ConstitutionRules) {
    // Reason expected for each write when the constitution text cannot be parsed. It takes the
    // place of a rule's id and description.
    const std::string failed = "Malformed constitution JSON (fail-closed: all writes require human approval)";
    // In the `move_file` row the source matches an asking rule and the target a denying one. The
    // evaluator therefore cannot return at the first question; it has to check the remaining paths
    // for a refusal, and the key names the refused path, `vendor/a.rs`.
    check({
        {"write_file", R"({"path":"src/a.rs"})", true, {kAsk, kEdits, kReview, kFull},
         deny("repo_constitution", "RepoLaw [r1]: Guarded", "repolaw:write_file:src/a.rs"),
         {"repolaw:write_file:src/a.rs", "edit:write_file"}, kDenySrc},
        {"write_file", R"({"path":"./src\\a.rs"})", true, {kFull},
         deny("repo_constitution", "RepoLaw [r1]: Guarded", "repolaw:write_file:src/a.rs"), {}, kDenySrc},
        {"write_file", R"({"path":"src/a.rs"})", true, {kPlan},
         deny("plan_mode", plan_write("write_file"), "plan:block"), {}, kDenySrc},
        {"write_file", R"({"path":"srcx/a.rs"})", true, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:write_file"), {}, kDenySrc},
        {"write_file", R"({"path":"src/a.rs"})", true, {kAsk, kEdits, kReview, kFull},
         ask("repo_constitution", "RepoLaw [r2]: Review", "repolaw:write_file:src/a.rs"), {}, kAskSrc},
        {"write_file", R"({"path":"src/a.rs"})", true, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:write_file"), {"repolaw:write_file:src/a.rs"},
         kAskSrc},
        {"write_file", R"({"path":"src/a.rs"})", true, {kAsk},
         ask("ask_mode", "Tool `write_file` requires confirmation in Ask mode", "edit:write_file"),
         {"repolaw:write_file:src/a.rs"}, kAskSrc},
        // A tool that names no path skips the rules.
        {"rollback_last_mutation", R"({})", true, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:rollback_last_mutation"), {},
         R"({"rules":[{"action":"deny","paths":["*"]}]})"},
        // A file that cannot be used asks for every path of a write, and only for writes.
        {"write_file", R"({"path":"docs/x.md"})", true, {kEdits, kFull},
         ask("repo_constitution", failed, "repolaw:write_file:docs/x.md"), {}, "{"},
        {"view_file", R"({"path":"docs/x.md"})", false, {kEdits},
         allow("readonly_baseline", "Read-only inspection tool", "read:view_file"), {}, "{"},
        {"run_command", R"({"command":"mkdir docs"})", true, {kReview},
         allow("posture_shell", "Authorized under Auto-Review", "shell:mkdir"), {}, "{"},
        // A refusal for a later path of the call wins over a question about an earlier one.
        {"move_file", R"({"source":"src/a.rs","target":"vendor/a.rs"})", true, {kEdits},
         deny("repo_constitution", "RepoLaw [v]: Vendored", "repolaw:move_file:vendor/a.rs"), {},
         R"({"rules":[{"id":"a","description":"Sources","paths":["src"]},)"
         R"({"id":"v","description":"Vendored","action":"deny","paths":["vendor"]}]})"},
    });
}

// The reason shows the path as the caller wrote it, while the key holds the normalised, lower-case
// form, so different spellings share one approval. In `a/../../outside.txt` the first `..` cancels
// `a` and the second is left over, giving `../outside.txt`, which leaves the workspace and asks.
// `a/../b.txt` reduces to `b.txt` and passes.
TEST(PostureEvaluation, ProtectedPathsAndPostures) {
    check({
        {"move_file", R"({"source":".git/hooks/pre-commit","target":"hook.sh"})", true, {kAsk, kEdits, kReview},
         ask("protected_subpath", "Write to protected path '.git/hooks/pre-commit' requires explicit approval",
             "protected_write:move_file:.git/hooks/pre-commit")},
        {"move_file", R"({"source":".git/hooks/pre-commit","target":"hook.sh"})", true, {kFull},
         allow("posture_allow", "Authorized under Full Access", "edit:move_file")},
        {"write_file", R"({"path":"Sub/.GIT/Config"})", true, {kEdits},
         ask("protected_subpath", "Write to protected path 'Sub/.GIT/Config' requires explicit approval",
             "protected_write:write_file:sub/.git/config")},
        {"write_file", R"({"path":"a/../../outside.txt"})", true, {kEdits},
         ask("protected_subpath", "Write to protected path 'a/../../outside.txt' requires explicit approval",
             "protected_write:write_file:../outside.txt")},
        {"write_file", R"({"path":"a/../b.txt"})", true, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:write_file")},
        {"write_file", R"({"path":".git/config.bak"})", true, {kEdits},
         ask("protected_subpath", "Write to protected path '.git/config.bak' requires explicit approval",
             "protected_write:write_file:.git/config.bak")},
        {"write_file", R"({"path":"x.git/configs/a"})", true, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:write_file")},
        {"write_file", R"({"path":".git/hooks/x"})", true, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:write_file"),
         {"protected_write:write_file:.git/hooks/x"}},
        // The session approval of the tool does not cover a protected path: its key differs.
        {"write_file", R"({"path":"src/a.rs"})", true, {kAsk},
         allow("session_allowlist", "Approved for session", "edit:write_file"), {"edit:write_file"}},
        {"write_file", R"({"path":".git/hooks/x"})", true, {kAsk},
         ask("protected_subpath", "Write to protected path '.git/hooks/x' requires explicit approval",
             "protected_write:write_file:.git/hooks/x"),
         {"edit:write_file"}},
        {"write_file", R"({"path":"src/a.rs"})", true, {kAsk},
         ask("ask_mode", "Tool `write_file` requires confirmation in Ask mode", "edit:write_file"),
         {"edit:write_file ", "EDIT:write_file"}},
        {"write_file", R"({"path":"src/a.rs"})", true, {kEdits},
         allow("posture_allow", "Authorized under Accept Edits", "edit:write_file")},
        {"write_file", R"({"path":"src/a.rs"})", true, {kReview},
         allow("posture_allow", "Authorized under Auto-Review", "edit:write_file")},
        {"write_file", R"({"path":"src/a.rs"})", true, {kPlan},
         deny("plan_mode", plan_write("write_file"), "plan:block")},
    });
}

// Everything at or below a ".git" entry is git's own setup: writing there asks in every
// posture but Full Access, whichever file tool writes and however the path is spelled.
TEST(PostureEvaluation, EveryPathThroughAGitEntryIsProtected) {
    // Takes the written path and the key path separately, because the reason repeats the caller's
    // spelling while the key uses the normalised one.
    const auto protected_write = [](const std::string& tool, const std::string& shown, const std::string& key) {
        return ask("protected_subpath", "Write to protected path '" + shown + "' requires explicit approval",
                   "protected_write:" + tool + ":" + key);
    };
    // Building the arguments through the JSON library escapes the path where needed, so the loops
    // can pass plain strings.
    const auto write = [](const std::string& path) { return nlohmann::json{{"path", path}}.dump(); };
    std::vector<PostureCase> cases;
    // The list mixes files below `.git`, the entry itself, nested entries and another letter case.
    // A check based on a list of known file names would miss some of them.
    for (const std::string path : {".git/commondir", ".git/config.worktree", ".git/info/attributes",
                                   ".git/modules/x/config", ".git/refs/heads/main", ".git/objects/info/alternates",
                                   "sub/.git", ".git", "vendor/lib/.GIT/commondir"}) {
        // Lower-cased in a copy, since the reason still needs the original:
        // `vendor/lib/.GIT/commondir` is shown as written but keyed as
        // `vendor/lib/.git/commondir`.
        std::string key = path;
        // std::tolower is undefined for negative values other than EOF, and plain char may be
        // signed, hence the cast to unsigned char first.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Ask is listed with the other two because the protected-path question comes before the
        // general ask_mode question and has its own key.
        cases.push_back({"write_file", write(path), true, {kAsk, kEdits, kReview},
                         protected_write("write_file", path, key)});
    }
    // The `..` cancels `a`, leaving `.git/config`. A check on the first segment as written would
    // see `a` and let the write through.
    cases.push_back({"write_file", write("a/../.git/config"), true, {kEdits},
                     protected_write("write_file", "a/../.git/config", ".git/config")});
    cases.push_back({"write_file", write("./.git/./commondir"), true, {kEdits},
                     protected_write("write_file", "./.git/./commondir", ".git/commondir")});
    // The other writing tools meet the same rule.
    cases.push_back({"replace_file_content", write(".git/commondir"), true, {kEdits},
                     protected_write("replace_file_content", ".git/commondir", ".git/commondir")});
    cases.push_back({"delete_file", write("sub/.git"), true, {kEdits},
                     protected_write("delete_file", "sub/.git", "sub/.git")});
    cases.push_back({"batch_replace_regex", R"({"target":"x","path":".git"})", true, {kEdits},
                     protected_write("batch_replace_regex", ".git", ".git")});
    // The source is an ordinary file, so the evaluator has to look past the first path of the call
    // and report the target.
    cases.push_back({"move_file", R"({"source":"notes.txt","target":".git/commondir"})", true, {kEdits},
                     protected_write("move_file", ".git/commondir", ".git/commondir")});
    // The patch route: a new-file header naming commondir asks as a hook does.
    for (const std::string header : {"+++ b/.git/commondir", "+++ b/.git/hooks/pre-commit"}) {
        // Drops the six characters of "+++ b/", leaving the path as it should appear in both the
        // reason and the key.
        const std::string file = header.substr(6);
        // The old side is `/dev/null`, so the `+++` header is the sole place in this diff that
        // names the file.
        const std::string diff = "--- /dev/null\n" + header + "\n@@ -0,0 +1 @@\n+x\n";
        cases.push_back({"apply_unified_diff", nlohmann::json{{"diff", diff}}.dump(), true, {kAsk, kEdits, kReview},
                         protected_write("apply_unified_diff", file, file)});
    }
    // The other patch format names its file in an "*** Add File:" line and has no `+++` header.
    // The `\n` sequences are JSON escapes that become line breaks when check parses the arguments.
    cases.push_back({"apply_unified_diff", R"({"diff":"*** Begin Patch\n*** Add File: sub/.git\n+gitdir: gd\n"})",
                     true, {kEdits}, protected_write("apply_unified_diff", "sub/.git", "sub/.git")});
    // Full Access writes there without asking; reading stays allowed everywhere.
    cases.push_back({"write_file", write(".git/commondir"), true, {kFull},
                     allow("posture_allow", "Authorized under Full Access", "edit:write_file")});
    cases.push_back({"view_file", write(".git/commondir"), false, {kAll.begin(), kAll.end()},
                     allow("readonly_baseline", "Read-only inspection tool", "read:view_file")});
    // Names that only begin like git's are ordinary files.
    for (const std::string path : {".gitignore", ".gitattributes", ".github/workflows/ci.yml", "docs/.gitkeep",
                                   "a.git", "x.git/configs/a", ".gitmodules"}) {
        // Protection depends on a segment being exactly `.git`. `.gitignore` starts with it and
        // `a.git` ends with it, and neither counts.
        cases.push_back({"write_file", write(path), true, {kEdits},
                         allow("posture_allow", "Authorized under Accept Edits", "edit:write_file")});
    }
    // Up to here the rows are only collected. This call evaluates them, so a row pushed after it
    // would go untested.
    check(cases);
}

// A link that leads into ".git" is judged by where it leads.
TEST(PostureEvaluation, ALinkIntoAGitFolderIsProtectedByItsTarget) {
    // Knows a single path and returns no value for the rest, which leaves them judged as written.
    const CandidatePathResolver resolver = [](std::string_view candidate) -> std::optional<std::string> {
        if (candidate == "shortcut/commondir") return ".git/commondir";
        return std::nullopt;
    };
    // The reason keeps the link path the caller used, while the key names the target, so an
    // approval belongs to the file that is really written.
    check({{"write_file", R"({"path":"shortcut/commondir"})", true, {kEdits},
            ask("protected_subpath", "Write to protected path 'shortcut/commondir' requires explicit approval",
                "protected_write:write_file:.git/commondir")}},
          resolver);
}

TEST(PostureCandidates, CollectsPathsDiffHeadersAndCommandWords) {
    using V = std::vector<std::string>;
    const auto of = [](const char* tool, const char* arguments) {
        return posture_candidate_paths(tool, nlohmann::json::parse(arguments));
    };
    // The values spell the expected order: `path`, `filePath`, `file_path`, `destination`. The
    // order in the JSON text plays no part, the value " c " is trimmed, and the unknown field `x`
    // is ignored.
    EXPECT_EQ(of("write_file", R"({"destination":"d","file_path":" c ","filePath":"b","path":"a","x":"y"})"),
              (V{"a", "b", "c", "d"}));
    // Blank and non-string values are skipped. Equal values from two argument fields are both
    // kept, unlike repeated files in a diff.
    EXPECT_EQ(of("write_file", R"({"path":"  ","filePath":3,"destination":"a","file_path":"a"})"), (V{"a", "a"}));
    // `move_file` has its own order, with `source` and `target` ahead of `destination` and `path`.
    EXPECT_EQ(of("move_file", R"({"path":"p","target":"t","source":"s","destination":"d"})"),
              (V{"s", "t", "d", "p"}));
    EXPECT_EQ(of("write_file", R"(["a"])"), V{});

    // Each line covers one header form. The tab with its timestamp and the carriage return are cut
    // off, the a/ and b/ headers and the delete line name `src/x.rs` but yield it once, and
    // `/dev/null` and the empty `+++ a/` yield nothing. An indented `---` is diff content, whereas
    // an indented `*** Add File:` still counts.
    const char* diff = "--- a/src/x.rs\t2020-01-01 00:00\n"
                       "+++ b/src/x.rs\r\n"
                       "--- /dev/null\n"
                       "+++ b/new.rs\n"
                       "+++ a/\n"
                       " --- c/ignored\n"
                       "+ --- ignored\n"
                       "*** Update File: lib/y.rs\n"
                       "  *** Add File:  z.rs \n"
                       "*** Delete File: src/x.rs\n"
                       "*** File:\n";
    // The plain `path` argument comes first, followed by the files of the diff in order of first
    // appearance.
    EXPECT_EQ(of("apply_unified_diff", (R"({"path":"p","diff":)" + nlohmann::json(diff).dump() + "}").c_str()),
              (V{"p", "src/x.rs", "new.rs", "lib/y.rs", "z.rs"}));
    EXPECT_EQ(of("apply_unified_diff", R"({"patch":"+++ b/only.rs"})"), V{"only.rs"});
    // `patch` is read when `diff` is absent. A `diff` of the wrong type does not fall back to it
    // and yields no paths.
    EXPECT_EQ(of("apply_unified_diff", R"({"diff":5,"patch":"+++ b/only.rs"})"), V{});
    EXPECT_EQ(of("write_file", R"({"diff":"+++ b/only.rs"})"), V{});

    // Words end at whitespace, including the no-break space, and at `>`, `|`, `;`, `&`, `=` and
    // parentheses. The empty quotes yield no word, and the single quotes inside the double quotes
    // come off too, which leaves `q`.
    EXPECT_EQ(of("run_command", R"({"command":"cat \"~/.ssh/id_rsa\">out.txt|wc\u00a0-l;X=1 (cd a&&b) '' \"'q'\""})"),
              (V{"cat", "~/.ssh/id_rsa", "out.txt", "wc", "-l", "X", "1", "cd", "a", "b", "q"}));
    EXPECT_EQ(of("run_command", R"({"command":["ls"]})"), V{});
    EXPECT_EQ(of("use_skill", R"({"name":" deploy ","materialize":true})"), V{".agents/skills/deploy"});
}

TEST(PostureCandidates, CommandWordsAreTheWordsTheShellReads) {
    using V = std::vector<std::string>;
    const auto of = [](const std::string& command) {
        return posture_candidate_paths("run_command", nlohmann::json{{"command", command}});
    };
    // r'm', "rm", \rm and r""m.
    const auto spellings = [](const std::string& name) {
        const std::string head = name.substr(0, 1);
        const std::string tail = name.substr(1);
        return std::vector<std::string>{head + "'" + tail + "'", "\"" + name + "\"", "\\" + name,
                                        head + "\"\"" + tail};
    };
    // All four spellings have to yield `rm`. If the quotes stayed in the word, a check that
    // compares command names would not recognise it.
    for (const auto& spelling : spellings("rm")) {
        EXPECT_EQ(of(spelling + " -rf /"), (V{"rm", "-rf", "/"})) << spelling;
    }
    // The key that approves a high-impact command names the command, however it is quoted.
    for (const auto& spelling : spellings("git")) {
        check({{"run_command", nlohmann::json{{"command", spelling + " push"}}.dump(), true, {kAsk},
                ask("high_risk_command", "High-impact git operation (`git push`)", "shell:high_risk:git")}});
    }
    // Scripts for a nested shell and command substitutions are read for the paths they name.
    EXPECT_EQ(of("sh -c \"cat '~/.ssh/id_rsa'\""), (V{"sh", "-c", "cat", "~/.ssh/id_rsa"}));
    // Both forms of command substitution are opened up, so a path named inside `$(...)` or
    // backquotes is a candidate like one in the outer command.
    EXPECT_EQ(of("echo $(cat ~/.aws/credentials) `ls x`"), (V{"echo", "cat", "~/.aws/credentials", "ls", "x"}));
    // The word is split at each `=`, not just the first, so a path after an option name is found
    // wherever it stands.
    EXPECT_EQ(of("--out=a=b"), (V{"--out", "a", "b"}));
}

// The fix for another spelling of a path: a candidate is also judged as the file it resolves to.
TEST(PostureResolver, AbsolutePathMeetsTheRuleForItsWorkspaceForm) {
    const std::map<std::string, std::string> table = {{"/home/u/ws/src/a.rs", "src/a.rs"}};
    // Holds the table by reference, so it must not outlive this test. The view is copied into a
    // std::string because the map's default comparison offers no lookup by string_view.
    const CandidatePathResolver resolver = [&](std::string_view candidate) -> std::optional<std::string> {
        auto found = table.find(std::string(candidate));
        if (found == table.end()) return std::nullopt;
        return found->second;
    };
    // The rule is written for `src`, so it can match only after the absolute path is resolved. The
    // key then carries the resolved form `src/a.rs`, as if the caller had written it that way.
    const PostureCase refused{"write_file", R"({"path":"/home/u/ws/src/a.rs"})", true, {kFull, kEdits},
                       deny("repo_constitution", "RepoLaw [r1]: Guarded", "repolaw:write_file:src/a.rs"), {}, kDenySrc};
    check({refused}, resolver);
    // Without a resolver the path is judged as written.
    check({{"write_file", R"({"path":"/home/u/ws/src/a.rs"})", true, {kFull},
            allow("posture_allow", "Authorized under Full Access", "edit:write_file"), {}, kDenySrc}});
    // Approving the key of the resolved form lets an asking rule pass.
    check({{"write_file", R"({"path":"/home/u/ws/src/a.rs"})", true, {kEdits},
            allow("posture_allow", "Authorized under Accept Edits", "edit:write_file"),
            {"repolaw:write_file:src/a.rs"}, kAskSrc}},
          resolver);
}

TEST(PostureResolver, LinkedFolderIntoGitHooksIsProtected) {
    dz::testing::TempDir root;
    fs::create_directories(root / ".git/hooks");
    // A relative link target is read from the folder that holds the link, so `.git/hooks` here
    // means the one just created under root.
    fs::create_directory_symlink(".git/hooks", root / "hooks");
    // weakly_canonical resolves links in the paths below, so the base has to be resolved as well.
    // If the temporary folder were itself reached through a link, the relative path would
    // otherwise begin with `..` and the resolver would reject it.
    const fs::path base = fs::canonical(root.path());
    const CandidatePathResolver resolver = [&](std::string_view candidate) -> std::optional<std::string> {
        std::error_code ec;
        // The file to be written does not exist yet. weakly_canonical resolves the part that does
        // exist and appends the rest, so `hooks/pre-commit` becomes `.git/hooks/pre-commit` under
        // the base. The error_code overload reports failure without throwing.
        const fs::path full = fs::weakly_canonical(base / fs::path(candidate), ec);
        if (ec) return std::nullopt;
        const fs::path relative = full.lexically_relative(base);
        // A relative path that is empty or starts with `..` lies outside the workspace. No value
        // is returned for it, so the candidate has no workspace form.
        if (relative.empty() || *relative.begin() == "..") return std::nullopt;
        return relative.generic_string();
    };
    check({{"write_file", R"({"path":"hooks/pre-commit","content":"#!/bin/sh"})", true, {kEdits},
            ask("protected_subpath", "Write to protected path 'hooks/pre-commit' requires explicit approval",
                "protected_write:write_file:.git/hooks/pre-commit")}},
          resolver);
    // The same write without a resolver is allowed, which shows that the question above comes from
    // following the link and not from the name `hooks`.
    check({{"write_file", R"({"path":"hooks/pre-commit"})", true, {kEdits},
            allow("posture_allow", "Authorized under Accept Edits", "edit:write_file")}});
    // A path that crosses no link resolves to itself, so having a resolver does not make ordinary
    // writes ask.
    check({{"write_file", R"({"path":"notes/a.md"})", true, {kEdits},
            allow("posture_allow", "Authorized under Accept Edits", "edit:write_file")}},
          resolver);
}

} // namespace
