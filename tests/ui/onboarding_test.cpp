// ctest-labels: s06
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "ui/onboarding.hpp"
#include "support/test_text.hpp"
#include "ui/onboarding_support.hpp"

namespace {

namespace ob = dz::ui::onboarding;
using dz::testing::ScopedEnv;
using dz::testing::env_of;
using dz::testing::Colour;
using dz::testing::kEsc;

// The environment arrives as a map through env_of, so the process's own variables play no part. A
// non-empty NO_COLOR beats the rest: with NO_COLOR=1 and TERM=xterm at a terminal, colour is still
// off.
TEST(TerminalColour, SwitchReadsNoColorThenTheTerminalThenTerm) {
    struct Case {
        // A name left out is unset, which differs from a name mapped to an empty string; the rows
        // cover both for NO_COLOR and TERM.
        std::map<std::string, std::string> vars;
        bool terminal;
        bool on;
    };
    // TERM turns colour off only for "dumb", in either case of letters; empty, unset and non-UTF-8
    // values leave it on. The "\xff" rows show that a byte which is not valid text still counts as
    // a value.
    const std::vector<Case> cases = {
        {{}, true, true},
        // An empty NO_COLOR does not count, as its convention says; any other value does.
        {{{"NO_COLOR", ""}}, true, true},
        {{{"NO_COLOR", "1"}, {"TERM", "xterm"}}, true, false},
        {{{"NO_COLOR", "\xff"}}, true, false},
        {{{"TERM", "DUMB"}}, true, false},
        {{{"TERM", "dumb"}}, true, false},
        {{{"TERM", "xterm-256color"}}, true, true},
        {{{"TERM", "\xff"}}, true, true},
        {{{"TERM", ""}}, true, true},
        // A pipe or a file never gets colour.
        {{}, false, false},
        {{{"TERM", "xterm-256color"}}, false, false},
        {{{"NO_COLOR", ""}}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ob::is_color_enabled(env_of(c.vars), c.terminal), c.on) << c.vars.size() << " " << c.terminal;
    }
}

// The environment is fixed to allow colour here, so the terminal pretence alone decides whether
// the wrappers add codes.
TEST(TerminalColour, WrappersFollowTheStreamTheyColourFor) {
    // nullopt unsets the variable, so a NO_COLOR in the shell that runs the tests cannot turn
    // colour off and break the later expectations.
    dz::testing::ScopedEnv no_color("NO_COLOR", std::nullopt);
    dz::testing::ScopedEnv term("TERM", "xterm");
    {
        // The braces end this pretence before the opposite one below is built, so the two do not
        // overlap.
        dz::ui::console::ScopedTerminalPretence piped(false);
        EXPECT_EQ(ob::red("x"), "x");
        // Redirecting the wrappers to the error stream must not bring colour back, because the
        // pretence marks that stream as piped as well.
        const ob::ColourFor for_stderr(dz::ui::console::Stream::Err);
        EXPECT_EQ(ob::red("x"), "x");
    }
    dz::ui::console::ScopedTerminalPretence terminal(true);
    EXPECT_EQ(ob::red("x"), kEsc + "[31mx" + kEsc + "[0m");
    // Out is the target while no ColourFor is alive. An earlier guard was built and destroyed
    // above, so this also shows that it left nothing behind.
    EXPECT_EQ(ob::colour_target(), dz::ui::console::Stream::Out);
    {
        const ob::ColourFor for_stderr(dz::ui::console::Stream::Err);
        EXPECT_EQ(ob::colour_target(), dz::ui::console::Stream::Err);
    }
    // The guard's destructor has to put the old target back, or later text for standard output
    // would be judged by the error stream.
    EXPECT_EQ(ob::colour_target(), dz::ui::console::Stream::Out);
}

TEST(TerminalColour, WrappersUseSgrCodesOnlyWhenOn) {
    {
        // Both Colour objects change the same two variables, so this one is confined to a block
        // and undone before the next is made.
        Colour on(true);
        EXPECT_EQ(ob::bold("x"), kEsc + "[1mx" + kEsc + "[0m");
        EXPECT_EQ(ob::dim("x"), kEsc + "[2mx" + kEsc + "[0m");
        EXPECT_EQ(ob::red("x"), kEsc + "[31mx" + kEsc + "[0m");
        EXPECT_EQ(ob::green("x"), kEsc + "[32mx" + kEsc + "[0m");
        EXPECT_EQ(ob::yellow("x"), kEsc + "[33mx" + kEsc + "[0m");
        // Empty text still gets its opening code and reset; the wrappers have no shortcut for it.
        EXPECT_EQ(ob::cyan(""), kEsc + "[36m" + kEsc + "[0m");
    }
    Colour off(false);
    // A braced list in a range-for needs one common element type, so the six wrappers must keep
    // the same signature and stay free of overloads for this line to compile.
    for (auto wrap : {ob::bold, ob::dim, ob::red, ob::green, ob::yellow, ob::cyan}) EXPECT_EQ(wrap("plain"), "plain");
}

// ---------------------------------------------------------------- banner and notice

TEST(TerminalBanner, BadgeByRouteAndCredential) {
    // With colour on, codes would sit between the separator and the badge, and the plain search
    // string below would not match.
    Colour off(false);
    struct Case {
        const char* provider;
        bool credential;
        const char* badge;
    };
    // The route is judged before the credential: a retired or local route shows its own badge
    // whether or not a key exists, as "ollama" with true does. Only the remaining routes, unknown
    // ones included, depend on the flag. "Scripted" shows that capitals in the route do not
    // matter.
    const std::vector<Case> cases = {
        {"antigravity", true, "[RETIRED PROVIDER — SWITCH TO GEMINI]"},
        {"agy", false, "[RETIRED PROVIDER — SWITCH TO GEMINI]"},
        {"ollama", true, "[LOCAL AI — ZERO KEY NEEDED]"},
        {"Scripted", false, "[LOCAL AI — ZERO KEY NEEDED]"},
        {"openai", true, "[AUTHENTICATED]"},
        {"openai", false, "[SETUP REQUIRED — NO API KEY DETECTED]"},
        {"no-such-route", false, "[SETUP REQUIRED — NO API KEY DETECTED]"},
    };
    for (const auto& c : cases) {
        const auto banner = ob::welcome_banner("/w", c.provider, "m", c.credential);
        // The search string runs from the left border to the line feed, so the badge must be the
        // last thing on its line, with no right border after it.
        EXPECT_NE(banner.find(std::string("║  Workspace: /w │ ") + c.badge + "\n"), std::string::npos) << c.provider;
    }
}

TEST(TerminalBanner, WholeBoxWithoutColour) {
    Colour off(false);
    // The bar character takes several bytes in UTF-8, so the string constructor that repeats one
    // char cannot build it. With its two corners the border is 80 columns wide.
    const std::string bar78 = [] {
        std::string s;
        for (int i = 0; i < 78; ++i) s += "═";
        return s;
    }();
    // This is an exact match, so a change to the banner's version, counts, spacing or leading
    // blank line has to be made here too.
    EXPECT_EQ(ob::welcome_banner("/work/ws", "openai", "gpt-6-luna", true),
              "\n╔" + bar78 + "╗\n" +
                  "║  DOVOZAD-UDIZA v1.1.0 — Riveruvu Agentic Coding Runtime  ║\n"
                  "║  16-MiB Arena · 31 Tools · 5-Stop Posture · CAS Receipts · KV-Pinned ║\n"
                  "╠" + bar78 + "╣\n" +
                  "║  Workspace: /work/ws │ [AUTHENTICATED]\n"
                  "║  Active:    openai (gpt-6-luna)\n"
                  "╚" + bar78 + "╝\n");
}

TEST(TerminalBanner, ColouredPieces) {
    Colour on(true);
    // No credential is passed, so that the yellow setup badge appears. The pieces are searched one
    // by one because each carries its own codes and reset.
    const auto banner = ob::welcome_banner("/w", "openai", "m", false);
    EXPECT_NE(banner.find(kEsc + "[33m[SETUP REQUIRED — NO API KEY DETECTED]" + kEsc + "[0m"), std::string::npos);
    EXPECT_NE(banner.find(kEsc + "[1mWorkspace:" + kEsc + "[0m"), std::string::npos);
    // The parentheses lie outside the colour: the route is cyan, the model dim, and the reset
    // comes before the closing bracket.
    EXPECT_NE(banner.find(kEsc + "[36mopenai" + kEsc + "[0m (" + kEsc + "[2mm" + kEsc + "[0m)"), std::string::npos);
}

TEST(TerminalNotice, KnownRouteUsesItsVariableKeyIdAndPage) {
    Colour off(false);
    // The route name and the key id differ here: the notice names 'deepseek-anthropic', but the
    // key is stored under key.deepseek.
    const auto notice = ob::onboarding_notice("deepseek-anthropic", "deepseek-chat");
    EXPECT_NE(notice.find("│  No API key is configured for provider 'deepseek-anthropic' (model 'deepseek-chat').\n"),
              std::string::npos);
    EXPECT_NE(notice.find("│     Export: export DEEPSEEK_API_KEY=\"<YOUR_KEY>\"\n"), std::string::npos);
    EXPECT_NE(notice.find("│     Vault:  dovozad-udiza config set key.deepseek \"<YOUR_KEY>\"\n"), std::string::npos);
    // Not one escape byte may slip through with colour off, in borders or in text.
    EXPECT_EQ(notice.find(kEsc), std::string::npos);
    EXPECT_TRUE(notice.starts_with("\n┌"));
    EXPECT_TRUE(notice.ends_with("┘\n\n"));
    EXPECT_NE(notice.find("│  QUICKSTART & ONBOARDING GUIDE  │\n"), std::string::npos);
    EXPECT_NE(notice.find("│  1. Configure Active Provider Credential: │\n"), std::string::npos);
    EXPECT_NE(notice.find("│     Run: dovozad-udiza init  (or switch live via /provider list)\n"), std::string::npos);
    EXPECT_NE(notice.find("│  Tip: Type /doctor to diagnose or /help for all commands.\n"), std::string::npos);
}

// An unknown provider borrows only the variable and the page. Its vault key keeps the given name,
// capitals included, as key.My-Gateway. The authentication card has different fallbacks.
TEST(TerminalNotice, UnknownProviderFallsBackToOpenAiVariableAndPage) {
    Colour off(false);
    const auto unknown = ob::onboarding_notice("My-Gateway", "m");
    const auto openai = ob::onboarding_notice("openai", "m");
    EXPECT_NE(unknown.find("Export: export OPENAI_API_KEY=\"<YOUR_KEY>\""), std::string::npos);
    EXPECT_NE(unknown.find("config set key.My-Gateway \"<YOUR_KEY>\""), std::string::npos);
    // Cuts from the label to the end of its line. If the label were missing, substr would throw on
    // the npos position, so the test fails instead of comparing two empty strings.
    const auto portal = [](const std::string& text) {
        const auto at = text.find("Portal: ");
        return text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(portal(unknown), portal(openai));
    // Without this, two labels with nothing after them would count as equal pages above.
    EXPECT_NE(portal(openai), "Portal: ");
}

// ---------------------------------------------------------------- progress and summary

TEST(TerminalProgress, LinesByPhaseAndStatus) {
    // This turns off only the colour; the streams still pass for a terminal, which is why waiting
    // lines begin with the spinner sign and not a bullet.
    Colour off(false);
    struct Case {
        const char* phase;
        const char* status;
        const char* message;
        // In milliseconds, and shown on waiting lines only above 100: 100 prints no time, 101
        // prints "(101ms)". The planning row ignores its 5.
        std::optional<std::uint64_t> elapsed;
        // Empty means that the event prints nothing, not even a line feed.
        std::string printed;
    };
    // Tool messages hold several calls parted by "; " and give one line per call. A started call
    // with no ": " detail is prefixed with "Calling:". In a completed batch a call marked "(err"
    // is dropped, so of "view_file (ok, 3ms); grep (err, 5ms)" only the first is printed.
    const std::vector<Case> cases = {
        {"connecting", "started", "x", std::nullopt, "  ⠋ Connecting to model...\n"},
        {"connecting", "started", "x", 100, "  ⠋ Connecting to model...\n"},
        {"connecting", "started", "x", 101, "  ⠋ Connecting to model (101ms)...\n"},
        {"connecting", "in_progress", "x", 500, ""},
        {"thinking", "in_progress", "x", 2500, "  ⠋ Model reasoning & planning (2500ms)...\n"},
        {"planning", "started", "Preparing context", 5, "  • Preparing context\n"},
        {"tool", "started", "view_file: src/a.rs; run_tests",  std::nullopt,
         "  ▶ view_file: src/a.rs\n  ▶ Calling: run_tests\n"},
        {"tool", "completed", "view_file (ok, 3ms); grep (err, 5ms)", std::nullopt,
         "  ✔ view_file (ok, 3ms)\n"},
        // A successful edit names its line counts instead of "ok".
        {"tool", "completed", "write_file a.txt (+1/-0, 2ms); edit_file b.txt (+0/-3, 4ms)", std::nullopt,
         "  ✔ write_file a.txt (+1/-0, 2ms)\n  ✔ edit_file b.txt (+0/-3, 4ms)\n"},
        {"tool", "failed", "write_file a.txt (+1/-0, 2ms)", std::nullopt, "  ✖ write_file a.txt (+1/-0, 2ms)\n"},
        {"tool", "in_progress", "view_file (done)", std::nullopt, ""},
        {"failed", "failed", "Provider refused", std::nullopt, "  ✖ Provider refused\n"},
        {"responding", "in_progress", "Receiving", std::nullopt, ""},
        {"completed", "completed", "Turn completed", std::nullopt, ""},
        {"cancelled", "cancelled", "Turn cancelled by user.", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ob::progress_event_lines(c.phase, c.status, c.message, c.elapsed), c.printed)
            << c.phase << "/" << c.status;
    }
}

// A refused or failed call is never left without a line: the batch gets its crosses, and
// each call that failed gets one with its reason.
TEST(TerminalProgress, RefusedAndFailedCallsShowTheirReason) {
    Colour off(false);
    struct Case {
        const char* status;
        const char* message;
        // The reason for a failure, passed apart from the message. Without one, a "(failed)"
        // report prints nothing.
        std::optional<std::string_view> detail;
        std::string printed;
    };
    // In a failure line the "(failed)" mark gives way to a colon and the reason. Further lines of
    // the reason are indented by four spaces, so "hint: pull first" stands under its call.
    const std::vector<Case> cases = {
        // Shown once already, with its reason, as the call ended.
        {"denied", "run_command (err, 0ms)", std::nullopt, ""},
        {"in_progress", "run_command (failed)", "Command needs approval under Accept Edits",
         "  ✖ run_command: Command needs approval under Accept Edits\n"},
        {"in_progress", "run_command (failed)", "Command exited with status 1: ! [rejected]\nhint: pull first",
         "  ✖ run_command: Command exited with status 1: ! [rejected]\n    hint: pull first\n"},
        {"in_progress", "view_file (done)", std::nullopt, ""},
        {"in_progress", "run_command (failed)", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ob::progress_event_lines("tool", c.status, c.message, std::nullopt, c.detail), c.printed)
            << c.status << " " << c.message;
    }
}

TEST(TerminalProgress, WaitingLinesSpinOnlyForATerminal) {
    // Colour is off in both halves, so the only difference left is the opening sign: a spinner at
    // a terminal, a bullet in a pipe. The Colour helper would not do here, since it always
    // pretends a terminal.
    dz::testing::ScopedEnv no_color("NO_COLOR", "1");
    {
        dz::ui::console::ScopedTerminalPretence terminal(true);
        EXPECT_EQ(ob::progress_event_lines("connecting", "started", "x", std::nullopt), "  ⠋ Connecting to model...\n");
    }
    dz::ui::console::ScopedTerminalPretence piped(false);
    EXPECT_EQ(ob::progress_event_lines("connecting", "started", "x", std::nullopt), "  • Connecting to model...\n");
    // Only the sign changes in a pipe; the elapsed time is kept.
    EXPECT_EQ(ob::progress_event_lines("thinking", "in_progress", "x", 2500),
              "  • Model reasoning & planning (2500ms)...\n");
}

// A slow first snapshot says how far it got: redrawn at a terminal, its last report only into
// a pipe, and never a wait for the model.
TEST(TerminalProgress, SnapshotReportsSpinAtATerminalAndPrintTheirLastLineIntoAPipe) {
    dz::testing::ScopedEnv no_color("NO_COLOR", "1");
    using dz::domain::types::snapshot_progress_text;
    // The reports come from the function that words them, so the checks at a terminal follow its
    // text. The literal further down pins the wording itself.
    const std::string partway = snapshot_progress_text(12'000, 20'000);
    const std::string last = snapshot_progress_text(20'000, 20'000);
    {
        dz::ui::console::ScopedTerminalPretence terminal(true);
        // The 900 passed as elapsed time is above the limit for waiting lines, yet snapshot
        // reports do not show it.
        for (const std::string& report : {partway, last})
            EXPECT_EQ(ob::progress_event_lines("planning", "in_progress", report, 900), "  ⠋ " + report + "\n");
    }
    dz::ui::console::ScopedTerminalPretence piped(false);
    // A pipe cannot redraw a line, so a report of 12,000 out of 20,000 would only pile up in a log
    // and is left out.
    EXPECT_EQ(ob::progress_event_lines("planning", "in_progress", partway, 900), "");
    // The report counts as the last one because its two numbers are equal. It gets a bullet, and
    // the text keeps its own ellipsis character.
    EXPECT_EQ(ob::progress_event_lines("planning", "in_progress", last, 900),
              "  • Snapshotting 20,000 of 20,000 files…\n");
    // Another planning line that merely starts alike is printed as before.
    EXPECT_EQ(ob::progress_event_lines("planning", "in_progress", "Snapshotting soon", std::nullopt),
              "  • Snapshotting soon\n");
}

TEST(TerminalProgress, PostureLine) {
    Colour off(false);
    // The readable name comes first, then the posture's identifier in brackets.
    EXPECT_EQ(ob::posture_line(dz::domain::types::ExecutionPosture::AutoReview),
              "  • Posture: Auto-Review (auto_review)\n");
}

TEST(TerminalProgress, ColouredToolLines) {
    Colour on(true);
    // The split is at the first ": " only, so the detail stays "a: b" as a whole. The colon itself
    // lies between two coloured pieces.
    EXPECT_EQ(ob::progress_event_lines("tool", "started", "view_file: a: b", std::nullopt),
              "  " + kEsc + "[33m▶" + kEsc + "[0m " + kEsc + "[1mview_file" + kEsc + "[0m: " + kEsc + "[36ma: b" +
                  kEsc + "[0m\n");
    // On completed lines the tick alone is coloured. The failed call b is missing here too.
    EXPECT_EQ(ob::progress_event_lines("tool", "completed", "a (ok); b (err)", std::nullopt),
              "  " + kEsc + "[32m✔" + kEsc + "[0m a (ok)\n");
}

TEST(TerminalSummary, DurationInSecondsWithTwoDecimals) {
    using dz::domain::types::ExecutionOutcome;
    Colour off(false);
    // The duration is given in milliseconds: 1234 becomes 1.23s, and 0 still prints both decimals.
    EXPECT_EQ(ob::format_turn_summary("gpt-6-luna", 1234, 3, ExecutionOutcome::Completed),
              "\n─── ✦ Turn Completed · Model: gpt-6-luna · Tools: 3 · Duration: 1.23s ───\n");
    EXPECT_EQ(ob::format_turn_summary("m", 0, 0, ExecutionOutcome::Completed),
              "\n─── ✦ Turn Completed · Model: m · Tools: 0 · Duration: 0.00s ───\n");
    // Built while the first Colour is still alive, so the newer settings hold from here on.
    // Destruction runs in reverse order and undoes this one first.
    Colour on(true);
    EXPECT_TRUE(ob::format_turn_summary("m", 0, 0, ExecutionOutcome::Completed).starts_with("\n" + kEsc + "[2m───"));
}

TEST(TerminalSummary, ClosingLineNamesTheOutcome) {
    using dz::domain::types::ExecutionOutcome;
    Colour off(false);
    // The word in the closing line follows the outcome alone; the model, tool count and duration
    // are printed in the same form for a failed or cancelled turn.
    const std::vector<std::pair<ExecutionOutcome, std::string>> cases = {
        {ExecutionOutcome::Completed, "Completed"},
        {ExecutionOutcome::Failed, "Failed"},
        {ExecutionOutcome::Cancelled, "Cancelled"},
        {ExecutionOutcome::Deferred, "Deferred"},
    };
    for (const auto& [outcome, word] : cases) {
        EXPECT_EQ(ob::format_turn_summary("m", 2000, 1, outcome),
                  "\n─── ✦ Turn " + word + " · Model: m · Tools: 1 · Duration: 2.00s ───\n");
    }
}

// ---------------------------------------------------------------- diffs

TEST(TerminalDiff, VfsObjectForms) {
    Colour off(false);
    // An empty diff decides the result, even though two files are listed.
    EXPECT_EQ(ob::render_color_diff(R"({"unifiedDiff":"","files":["a","b"]})"),
              "  ✔ No pending uncommitted changes in VFS.\n");
    // The entry 3 is not a string, so it is neither named nor counted: three entries give "2
    // file(s)".
    EXPECT_EQ(ob::render_color_diff(R"({"unifiedDiff":"+x\n","files":["a","b",3]})"),
              "Pending changes across 2 file(s): a, b\n\n+x\n");
    // A "files" value that is not an array drops the heading but not the diff, and the missing
    // final line feed is added.
    EXPECT_EQ(ob::render_color_diff(R"({"unifiedDiff":"+x","files":"a"})"), "+x\n");
    // When unifiedDiff is not a string, the input is taken as plain diff text and printed
    // unchanged. The array on the next line goes the same way.
    EXPECT_EQ(ob::render_color_diff(R"({"unifiedDiff":3})"), "{\"unifiedDiff\":3}\n");
    EXPECT_EQ(ob::render_color_diff(R"(["+x"])"), "[\"+x\"]\n");
    // Empty input stays empty and does not gain a line feed.
    EXPECT_EQ(ob::render_color_diff(""), "");
}

TEST(TerminalDiff, LineColours) {
    Colour on(true);
    // These four helpers put the line feed after the reset, so the colour ends before the line
    // does. The card borders below do the opposite.
    const auto b = [](const std::string& s) { return kEsc + "[1m" + s + kEsc + "[0m\n"; };
    const auto r = [](const std::string& s) { return kEsc + "[31m" + s + kEsc + "[0m\n"; };
    const auto g = [](const std::string& s) { return kEsc + "[32m" + s + kEsc + "[0m\n"; };
    const auto c = [](const std::string& s) { return kEsc + "[36m" + s + kEsc + "[0m\n"; };
    // The file headers must be recognised before the plain signs, or "--- a/x" would turn red and
    // "+++ b/x" green. A lone "-" is still a removed line, while a lone "@" opens no hunk. The
    // carriage return is stripped, the empty line survives, and the last line "z" gains its line
    // feed.
    EXPECT_EQ(ob::render_color_diff("diff --git a/x b/x\r\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n same\n-\n@\n\nz"),
              b("diff --git a/x b/x") + b("--- a/x") + b("+++ b/x") + c("@@ -1 +1 @@") + r("-old") + g("+new") +
                  " same\n" + r("-") + "@\n" + "\n" + "z\n");
}

// ---------------------------------------------------------------- suggestions

TEST(TerminalSuggest, NearestWithinThreeEditsEarliestOnTies) {
    const std::vector<std::string> names = {"/help", "/mode", "/model", "/diff"};
    // Surrounding spaces are trimmed before comparing; the swapped letters are within the limit.
    EXPECT_EQ(ob::suggest_command(" /hlep ", names), "/help");
    EXPECT_EQ(ob::suggest_command("/mod", names), "/mode");
    // "/mode" and "/model" are both one edit away, by dropping the s or by changing it to l, so
    // the earlier name in the list wins.
    EXPECT_EQ(ob::suggest_command("/modes", names), "/mode");
    EXPECT_EQ(ob::suggest_command("/zzzzzz", names), std::nullopt);
    // Three changed letters and one removed make four edits, one too many. "/xyz" below needs
    // exactly three and is accepted.
    EXPECT_EQ(ob::suggest_command("/wxyz", {"/abc"}), std::nullopt);
    EXPECT_EQ(ob::suggest_command("/xyz", {"/abc"}), "/abc");
    EXPECT_EQ(ob::suggest_command("/xbc", {"/abc"}), "/abc");
    // Case counts: four capitals are four edits from "/help", which is past the limit.
    EXPECT_EQ(ob::suggest_command("/HELP", names), std::nullopt);
    EXPECT_EQ(ob::suggest_command("x", {}), std::nullopt);
}

// ---------------------------------------------------------------- authentication card

std::string rule(const char* left, const char* right) {
    std::string s = left;
    // Appended as a string because the line character is several bytes long in UTF-8.
    for (int i = 0; i < 78; ++i) s += "─";
    return s + right + "\n";
}

TEST(AuthCard, OpenAiCardWholeWithoutColour) {
    Colour off(false);
    const auto card = ob::format_auth_error_card("HTTP 401: bad key", "openai", "gpt-6-luna");
    // 19 is the length of the label "Credential portal: ", so the cut starts at the first
    // character of the page.
    const auto portal_at = card.find("Credential portal: ") + 19;
    const auto portal = card.substr(portal_at, card.find('\n', portal_at) - portal_at);
    // The page is taken from the card itself, so this comparison fixes the wording around it but
    // not the page. The last check makes sure that it is not empty.
    EXPECT_EQ(card, "\n" + rule("┌", "┐") +
                        "│  AUTHENTICATION REQUIRED — LLM PROVIDER ERROR  │\n" + rule("├", "┤") +
                        "│  Provider 'openai' (OpenAI API) with model 'gpt-6-luna' rejected the request.\n"
                        "│  Reason: Missing or invalid API key. (expected env: OPENAI_API_KEY)\n"
                        "│  Credential portal: " + portal + "\n"
                        "│\n"
                        "│  HOW TO RESOLVE: Choose one of the following solutions:\n"
                        "│    1. Export provider key:    export OPENAI_API_KEY=\"<YOUR_KEY>\"\n"
                        "│    2. Save to local vault:    dovozad-udiza config set key.openai \"<YOUR_KEY>\"\n"
                        "│    3. Switch live in session: /provider list  (or /provider ollama)\n"
                        "│    4. Run setup wizard:       dovozad-udiza init\n"
                        "│    5. Test runtime offline:   dovozad-udiza demo\n" +
                        rule("└", "┘"));
    EXPECT_FALSE(portal.empty());
}

TEST(AuthCard, RouteFactsAndReasons) {
    Colour off(false);
    // Two variables are accepted for this route and both are named as expected, but the export
    // line offers only the first.
    const auto anthropic = ob::format_auth_error_card("Authorization failed", "anthropic", "m");
    EXPECT_NE(anthropic.find("(expected env: ANTHROPIC_API_KEY / ANTHROPIC_AUTH_TOKEN)"), std::string::npos);
    EXPECT_NE(anthropic.find("export ANTHROPIC_API_KEY=\"<YOUR_KEY>\""), std::string::npos);

    EXPECT_NE(ob::format_auth_error_card("401", "deepseek-anthropic", "m").find("config set key.deepseek \""),
              std::string::npos);

    // With no known route, the given name serves as display name and key id, and the variable is
    // CUSTOM_LLM_API_KEY, not the OpenAI one used by the onboarding notice. The message has no
    // marker of a bad key, so the general reason appears.
    const auto unknown = ob::format_auth_error_card("no marker here", "acme-llm", "m");
    const auto openrouter = ob::format_auth_error_card("401", "openrouter", "m");
    EXPECT_NE(unknown.find("Provider 'acme-llm' (acme-llm) with model 'm'"), std::string::npos);
    EXPECT_NE(unknown.find("Reason: Request failed to authenticate with the provider. (expected env: "
                           "CUSTOM_LLM_API_KEY)"),
              std::string::npos);
    EXPECT_NE(unknown.find("export CUSTOM_LLM_API_KEY=\"<YOUR_KEY>\""), std::string::npos);
    EXPECT_NE(unknown.find("config set key.acme-llm \""), std::string::npos);
    const auto portal = [](const std::string& card) {
        const auto at = card.find("Credential portal: ");
        return card.substr(at, card.find('\n', at) - at);
    };
    // An unknown provider is sent to the same page as openrouter.
    EXPECT_EQ(portal(unknown), portal(openrouter));

    // The marker is matched with its capitals, so "invalid api key" in small letters gets the
    // general reason. The two checks below show the same rule on the predicate.
    EXPECT_NE(ob::format_auth_error_card("invalid api key", "openai", "m").find("Request failed to authenticate"),
              std::string::npos);
    EXPECT_TRUE(ob::is_auth_failure_text("bad API key"));
    EXPECT_FALSE(ob::is_auth_failure_text("bad api key"));
}

TEST(AuthCard, RetiredRouteGetsTheNotice) {
    Colour off(false);
    // The alias is resolved first, so the card names both 'antigravity' and the 'agy' that was
    // typed. It replaces the usual card entirely: neither the 401 nor the model is mentioned.
    EXPECT_EQ(ob::format_auth_error_card("401", "agy", "m"),
              "\n" + rule("┌", "┐") + "│  RETIRED PROVIDER SELECTOR — ACTION REQUIRED  │\n" + rule("├", "┤") +
                  "│  Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) "
                  "instead.\n"
                  "│    1. Switch in session: /provider gemini\n"
                  "│    2. Export Gemini key: export GEMINI_API_KEY=\"AIza...\"\n" +
                  rule("└", "┘"));
}

TEST(AuthCard, BordersCarryTheirLineFeedInsideTheColour) {
    Colour on(true);
    const auto card = ob::format_auth_error_card("401", "openai", "m");
    EXPECT_TRUE(card.starts_with("\n" + kEsc + "[33m┌"));
    // The reset comes after the line feed, so a search for the corner followed directly by the
    // reset would find nothing.
    EXPECT_NE(card.find("┐\n" + kEsc + "[0m"), std::string::npos);
    // The empty row between the facts and the solutions is coloured as a border too, line feed
    // included.
    EXPECT_NE(card.find(kEsc + "[33m│\n" + kEsc + "[0m"), std::string::npos);
    EXPECT_TRUE(card.ends_with("┘\n" + kEsc + "[0m"));
}

} // namespace
