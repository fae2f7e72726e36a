// ctest-labels: s08
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/shell_guard.hpp"
#include "support/test_text.hpp"

namespace {

namespace sg = dz::plumbing::shell_guard;
using sg::ShellCommandGuard;
using Strings = std::vector<std::string>;
using dz::testing::repeat;

// ---------------------------------------------------------------- statement splitting

TEST(ShellStatementSplit, BoundariesOutsideQuotes) {
    struct Row {
        std::string text;
        Strings statements;
    };
    const Row rows[] = {
        {"a; b && c || d & e\nf\rg", {"a", "b", "c", "d", "e", "f", "g"}},
        {"(cd x; ls)", {"cd x", "ls"}},
        {"ls | wc -l", {"ls | wc -l"}},
        {"make 2>&1 &>log <&0 x", {"make 2>&1 &>log <&0 x"}},
        {"echo 'a;b' \"c;d\" e\\;f", {"echo 'a;b' \"c;d\" e\\;f"}},
        {"echo \"a\\\"; b\"; c", {"echo \"a\\\"; b\"", "c"}},
        {" ;  ; ", {}},
        {"", {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sg::split_top_level_statements(row.text), row.statements) << row.text;
    }
}

TEST(ShellStatementSplit, SubstitutionsComeBeforeTheirStatement) {
    struct Row {
        std::string text;
        Strings statements;
    };
    const Row rows[] = {
        {"echo $(whoami)", {"whoami", "echo $(whoami)"}},
        {"x `y; z` w", {"y", "z", "x `y; z` w"}},
        {"diff <(ls a) >(wc)", {"ls a", "wc", "diff <(ls a) >(wc)"}},
        {"a $(b $(c; d) e); f", {"c", "d", "b $(c; d) e", "a $(b $(c; d) e)", "f"}},
        {"echo $(echo ')'; ls)", {"echo ')'", "ls", "echo $(echo ')'; ls)"}},
        {"echo $(ls", {"ls", "echo $(ls"}},
        {"echo `ls", {"ls", "echo `ls"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sg::split_top_level_statements(row.text), row.statements) << row.text;
    }
}

TEST(ShellStatementSplit, NestingIsBoundedAtSixteenLevels) {
    auto nested = [](std::size_t levels) { return repeat("$(", levels) + "ls" + repeat(")", levels); };
    auto sixteen = sg::split_statements_checked(nested(16));
    EXPECT_FALSE(sixteen.nesting_exceeded);
    EXPECT_EQ(sixteen.statements.front(), "ls");
    EXPECT_EQ(sixteen.statements.size(), 17u);

    auto seventeen = sg::split_statements_checked(nested(17));
    EXPECT_TRUE(seventeen.nesting_exceeded);
    // The deepest level stays inside the statement that encloses it.
    EXPECT_EQ(seventeen.statements.front(), "$(ls)");
}

TEST(ShellStatementSplit, PathologicalNestingReturns) {
    const std::string text = repeat("$(", 100'000) + "cat a.txt" + repeat(")", 100'000);
    auto split = sg::split_statements_checked(text);
    EXPECT_TRUE(split.nesting_exceeded);
    EXPECT_EQ(split.statements.size(), 17u);
    const std::string backquotes = repeat("`", 100'001);
    EXPECT_NO_FATAL_FAILURE(sg::split_top_level_statements(backquotes));
}

TEST(ShellPipelineSegments, CutsAtSinglePipesOutsideQuotes) {
    using Views = std::vector<std::string_view>;
    EXPECT_EQ(sg::split_pipeline_segments("ls -la | grep foo"), (Views{"ls -la", "grep foo"}));
    EXPECT_EQ(sg::split_pipeline_segments("a | b || c"), (Views{"a", "b || c"}));
    EXPECT_EQ(sg::split_pipeline_segments("echo 'a|b' \"c|d\" e\\|f | wc"), (Views{"echo 'a|b' \"c|d\" e\\|f", "wc"}));
    EXPECT_EQ(sg::split_pipeline_segments(" | a |  | "), (Views{"a"}));
}

// ---------------------------------------------------------------- heredoc writes

std::string heredoc_text(std::string_view target) {
    return "[ADR-0015 Advisory] Heredoc file-write to '" + std::string(target) +
           "' detected. Prefer `write_file` or `replace_file_content` for atomic VFS journaling and rollback.";
}

TEST(ShellGuardHeredoc, TargetsFoundAndIgnored) {
    struct Row {
        std::string command;
        std::optional<std::string> target;
    };
    const Row rows[] = {
        {"cat > notes.txt <<EOF\nhello\nEOF", "notes.txt"},
        {"cat <<'EOF' | tee out.md\nhello\nEOF", "out.md"},
        {"cat <<EOF > /dev/null\nhello\nEOF", std::nullopt},
        {"wc -l <<EOF\nhello\nEOF", std::nullopt},
        {"cat <<EOF\nbody\nEOF > file.txt", "file.txt"},
        {"cat <<-\"END\" >> \"my notes.md\"\n\tx\n\tEND", "my notes.md"},
        {"sudo tee -a /etc/hosts <<EOF\n1.2.3.4 x\nEOF", "/etc/hosts"},
        {"cat <<EOF | bash > run.log\necho\nEOF", "run.log"},
        {"echo start > log.txt; cat <<EOF\nx\nEOF", std::nullopt},
        {"cat <<EOF 2>&1\nx\nEOF", std::nullopt},
        {"cat <<EOF > -\nx\nEOF", std::nullopt},
        {"echo $((1 << 2)) > out.txt", std::nullopt},
        {"cat <<< hi > out.txt", std::nullopt},
        {"echo '<<EOF' > out.txt", std::nullopt},
        {"ls -la", std::nullopt},
    };
    for (const auto& row : rows) {
        auto advisory = ShellCommandGuard::detect_heredoc_file_redirection(row.command);
        if (row.target) {
            EXPECT_EQ(advisory, heredoc_text(*row.target)) << row.command;
        } else {
            EXPECT_EQ(advisory, std::nullopt) << row.command;
        }
    }
}

TEST(ShellGuardHeredoc, DelimiterWithMetacharactersIsMatchedLiterally) {
    EXPECT_EQ(ShellCommandGuard::detect_heredoc_file_redirection("cat <<'A.B'\nx\nA.B > out.txt"),
              heredoc_text("out.txt"));
    EXPECT_EQ(ShellCommandGuard::detect_heredoc_file_redirection("cat <<'A.B'\nx\nAXB > out.txt"), std::nullopt);
}

// ---------------------------------------------------------------- terminal reads

std::string dump(std::string_view command, std::string_view file) {
    return "[ADR-0016 Advisory] Terminal file dump `" + std::string(command) + " " + std::string(file) +
           "` detected. Prefer `view_file` or `grep_search` for line-numbered, token-governed inspection.";
}

std::string pager(std::string_view command, std::string_view file, std::string_view last) {
    return "[ADR-0016 Advisory] Terminal file dump `" + std::string(command) + " " + std::string(file) +
           "` piped to `" + std::string(last) + "` detected. Prefer `view_file` with `start_line`/`end_line`.";
}

const std::string kInteractiveCat =
    "[ADR-0016 Advisory] Interactive `cat > file` without stdin will deadlock non-interactive execution. Prefer "
    "`write_file`.";

TEST(ShellGuardTerminalRead, AdvisoriesByCommand) {
    struct Row {
        std::string command;
        std::optional<std::string> advisory;
    };
    const Row rows[] = {
        {"cat README.md", dump("cat", "README.md")},
        {"cat README.md > copy.md", std::nullopt},
        {"cat /etc/os-release", std::nullopt},
        {"cat -", std::nullopt},
        {"cat /dev/stdin /proc/cpuinfo /sys/x /etc/issue /etc/version", std::nullopt},
        {"cat /etc/passwd", dump("cat", "/etc/passwd")},
        {"head -n 20 src/main.rs", dump("head", "src/main.rs")},
        {"tail -c 5 -n 3 log.txt", dump("tail", "log.txt")},
        {"tail -f app.log", std::nullopt},
        {"tail -F app.log", std::nullopt},
        {"tail --follow app.log", std::nullopt},
        {"/usr/bin/CAT notes.md", dump("cat", "notes.md")},
        {"FOO=1 sudo env -u X nohup cat x.txt", dump("cat", "x.txt")},
        {"command -p less doc.txt", dump("less", "doc.txt")},
        {"cat a.txt | less", pager("cat", "a.txt", "less")},
        {"cat a.txt | tee b.txt | head", pager("cat", "a.txt", "head")},
        {"< a.txt | head", pager("head", "a.txt", "head")},
        {"< a.txt tee b.txt | head", std::nullopt},
        {"grep x a.txt | head", std::nullopt},
        {"cat a.txt | grep x", std::nullopt},
        {"find . -name x -exec cat {} \\;",
         "[ADR-0016 Advisory] Terminal file dump `find -exec cat` detected. Prefer `view_file` or `find_files`."},
        {"ls | xargs -n 1 cat",
         "[ADR-0016 Advisory] Terminal file dump `xargs cat` detected. Prefer `view_file` or `grep_search` for "
         "token-governed inspection."},
        {"bash -c 'cat secrets.txt'", dump("cat", "secrets.txt")},
        {"sh -ec \"bash -c 'head notes.md'\"", dump("head", "notes.md")},
        {"< input.txt", "[ADR-0016 Advisory] Bare input redirection `< input.txt` detected. Prefer `view_file`."},
        {"cat > out.txt", kInteractiveCat},
        {"cat -u > out.txt", kInteractiveCat},
        {"cat in.txt > out.txt", std::nullopt},
        {"cat < in.txt > out.txt", std::nullopt},
        {"cat < in.txt", dump("cat", "in.txt")},
        {"cat 0< in.txt", dump("cat", "in.txt")},
        {"cat a.txt 2>/dev/null", dump("cat", "a.txt")},
        {"cat a.txt 2>&1", dump("cat", "a.txt")},
        {"cat a.txt >&2", dump("cat", "a.txt")},
        {"cat a.txt &>/dev/null", std::nullopt},
        {"ls; cat a.txt", dump("cat", "a.txt")},
        {"cat a.txt; cat b.txt", dump("cat", "a.txt")},
        {"cat <<EOF", dump("cat", "EOF")},
        {"{ cat a.txt; }", dump("cat", "a.txt")},
        {"echo hi", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ShellCommandGuard::detect_terminal_file_read(row.command), row.advisory) << row.command;
    }
}

TEST(ShellGuardTerminalRead, PathologicalNestingReturns) {
    const std::string text = repeat("$(", 100'000) + "cat a.txt" + repeat(")", 100'000);
    // The statements the guard does inspect hold no file dump it can name.
    EXPECT_EQ(ShellCommandGuard::detect_terminal_file_read(text), std::nullopt);
    EXPECT_EQ(ShellCommandGuard::detect_heredoc_file_redirection(text + " <<EOF"), std::nullopt);
}

TEST(ShellGuardTerminalRead, FileDumpInsideShallowSubstitutionIsSeen) {
    EXPECT_EQ(ShellCommandGuard::detect_terminal_file_read("echo $(cat a.txt)"), dump("cat", "a.txt"));
}

} // namespace
