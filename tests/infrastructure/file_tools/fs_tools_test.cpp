// ctest-labels: s07
// The file tool dispatcher, its argument rules and change summary, and the editing tools.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/meow_scheduler.hpp"
#include "domain/types/builtin_tools.hpp"
#include "domain/types/runtime.hpp"
#include "infrastructure/file_tools/fs_tools.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"
#include "infrastructure/file_tools/fs_tools_fixture.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using dz::domain::types::CancellationToken;
using dz::infrastructure::fs_tools::summarize_change;
using dz::testing::FsToolsFixture;
namespace detail = dz::infrastructure::fs_tools::detail;
using nlohmann::json;

// Runs the file tools by name with JSON arguments in a temporary workspace and compares the reply,
// the exact error text, the bytes on disk and the journal. The journal count tells how far a call
// got: a call refused for its arguments, path or match leaves no record, while a write that fails
// on disk has already left one. Argument readers, line anchors and the change summary are also
// called directly, where a default or a byte limit is easier to pin down. The last test holds the
// built-in tool table against what the tools really do to files.
class FsDispatch : public FsToolsFixture {};

// ---------------------------------------------------------------------------------------
// Dispatch

TEST_F(FsDispatch, CancelledTokenFailsEveryNameBeforeLookup) {
    // The unknown name gives the same message as the real tools, which shows that the token is
    // looked at before the name.
    CancellationToken token;
    token.cancel();
    for (const char* tool : {"write_file", "view_file", "no_such_tool"}) {
        auto outcome = run(tool, R"({"path":"a.txt","content":"x"})", token);
        ASSERT_FALSE(outcome) << tool;
        EXPECT_EQ(outcome.error().message, "Tool execution cancelled by user");
    }
    // The write_file call had valid arguments, so a missing file and an empty journal prove that
    // its body never ran.
    EXPECT_FALSE(fs::exists(root() / "a.txt"));
    EXPECT_EQ(journal_count(), 0u);
}

TEST_F(FsDispatch, NamesMatchExactlyAndCaseSensitively) {
    // Names are not trimmed either: "write_file " with a trailing space is unknown, and an empty
    // name is reported as ''.
    for (const char* tool : {"Write_File", "WRITE_FILE", "write_file ", "read_file", ""}) {
        auto outcome = run(tool, R"({"path":"a.txt"})");
        ASSERT_FALSE(outcome) << tool;
        EXPECT_EQ(outcome.error().message, std::string("Unsupported filesystem tool '") + tool + "'");
    }
}

// Every row of the built-in table that names a file body reaches it; the other tools are not
// file tools.
TEST_F(FsDispatch, EveryFileToolRowReachesItsBodyAndNoOtherRowDoes) {
    std::size_t file_tools = 0;
    for (const auto& row : dz::domain::types::kBuiltinToolRows) {
        const std::string tool(row.spec.name);
        // Empty arguments are enough here. A file tool then fails with a text of its own or runs
        // on its defaults, and just a name without a file body gives the unsupported message.
        auto outcome = run(tool, "{}");
        const bool refused = !outcome && outcome.error().message == "Unsupported filesystem tool '" + tool + "'";
        const bool file_tool = row.body == dz::domain::types::BuiltinToolBody::FileTool;
        EXPECT_EQ(refused, !file_tool) << tool;
        if (file_tool) ++file_tools;
    }
    // If no row were a file tool, the loop above would still pass with every name refused, so at
    // least one must have been seen.
    EXPECT_GT(file_tools, 0u);
}

TEST_F(FsDispatch, RequiredArgumentsFailWithTheirMissingText) {
    struct Case {
        const char* tool;
        const char* args;
        const char* message;
    };
    // A value of the wrong type counts as missing, as does arguments text that is an array. An
    // object under 'chunks' is a missing array, while an empty array gets its own message. 'line'
    // must be a non-negative JSON integer: -1 and 1.0 are both reported as missing. The named
    // files do not exist, so these checks come before the file is read.
    const Case cases[] = {
        {"write_file", R"({"content":"x"})", "Missing 'path'"},
        {"write_file", R"({"path":5})", "Missing 'path'"},
        {"view_file", R"({"path":5})", "Missing 'path'"},
        {"file_info", R"([])", "Missing 'path'"},
        {"replace_file_content", R"({"path":"a"})", "Missing 'target'"},
        {"multi_replace_file_content", R"({"path":"a"})", "Missing 'chunks' array"},
        {"multi_replace_file_content", R"({"path":"a","chunks":{}})", "Missing 'chunks' array"},
        {"multi_replace_file_content", R"({"path":"a","chunks":[]})", "No replacement chunks provided"},
        {"edit_file_anchored", R"({"path":"a","expectedAnchor":"x"})", "Missing 'line'"},
        {"edit_file_anchored", R"({"path":"a","line":-1,"expectedAnchor":"x"})", "Missing 'line'"},
        {"edit_file_anchored", R"({"path":"a","line":1.0,"expectedAnchor":"x"})", "Missing 'line'"},
        {"edit_file_anchored", R"({"path":"a","line":1})", "Missing 'expectedAnchor'"},
        {"apply_unified_diff", R"({})", "Missing 'diff'"},
        {"delete_file", R"({})", "Missing 'path'"},
        {"move_file", R"({"target":"b"})", "Missing 'source'"},
        {"move_file", R"({"source":"a"})", "Missing 'target'"},
        {"grep_search", R"({"path":"."})", "Missing 'query'"},
        {"batch_replace_regex", R"({"replacement":"x"})", "Missing 'target'"},
        {"use_skill", R"({"materialize":true})", "Missing 'name'"},
    };
    for (const Case& c : cases) {
        auto outcome = run(c.tool, c.args);
        ASSERT_FALSE(outcome) << c.tool << " " << c.args;
        EXPECT_EQ(outcome.error().message, c.message) << c.tool << " " << c.args;
    }
}

TEST_F(FsDispatch, RequiredKeysAreCheckedBeforeAnyPathIsResolved) {
    // Two things are wrong in this call, a path out of the root and no target. The message names
    // the target, so the keys are checked first.
    auto outcome = run("replace_file_content", R"({"path":"../outside"})");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Missing 'target'");
}

TEST(FsDispatchArguments, MistypedOptionalArgumentsTakeTheirDefaults) {
    // Each value here has the wrong type or range: 7 gives the path ".", "yes" gives false and -1
    // gives the depth 3. Optional arguments never fail the call.
    auto list = detail::read_list_dir_arguments(json::parse(R"({"path":7,"recursive":"yes","maxDepth":-1})"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->path, ".");
    EXPECT_FALSE(list->recursive);
    EXPECT_EQ(list->max_depth, 3u);
    EXPECT_EQ(detail::read_list_dir_arguments(json::parse(R"({"maxDepth":2.5})"))->max_depth, 3u);
    EXPECT_EQ(detail::read_find_files_arguments(json::parse(R"({"maxDepth":1e2})"))->max_depth, 10u);

    // nlohmann stores 5 as a signed integer when built from a C++ int, unsigned when parsed.
    EXPECT_EQ(detail::integer_argument(json{{"n", 5}}, "n"), 5u);
    // This is the largest unsigned 64-bit value. It must come through unchanged, which a detour
    // through a double or a signed integer would not allow.
    EXPECT_EQ(detail::integer_argument(json::parse(R"({"n":18446744073709551615})"), "n"), 18446744073709551615ull);
    EXPECT_FALSE(detail::integer_argument(json{{"n", -5}}, "n"));

    auto view = detail::read_view_file_arguments(json::parse(R"({"path":"a","startLine":3})"));
    ASSERT_TRUE(view);
    // The start line is taken as given, the offset defaults to 0, and a missing end line stays
    // unset instead of becoming a number.
    EXPECT_EQ(view->start_line, 3u);
    EXPECT_EQ(view->content_offset, 0u);
    EXPECT_FALSE(view->end_line);
    auto symbols = detail::read_search_symbols_arguments(json::parse(R"({"kind":"fn"})"));
    EXPECT_EQ(symbols->kind, "fn");
    EXPECT_EQ(symbols->limit, 60u);
    auto grep = detail::read_grep_search_arguments(json::parse(R"({"query":"x","caseInsensitive":true})"));
    EXPECT_TRUE(grep->case_insensitive);
    EXPECT_EQ(grep->max_results, 100u);
    auto batch = detail::read_batch_replace_arguments(json::parse(R"({"target":"a+","dryRun":true})"));
    // With no path given the batch tool works from the workspace root.
    EXPECT_EQ(batch->path, ".");
    EXPECT_TRUE(batch->dry_run);
}

// ---------------------------------------------------------------------------------------
// Change summary

TEST_F(FsDispatch, DiffOfExactly3072BytesIsKeptAndOneMoreIsCut) {
    // Find the line length whose new-file diff is exactly 3072 bytes.
    std::string line;
    while (dz::plumbing::render_unified_diff_with_stats("x.txt", "", line).diff.size() < 3072) line += 'a';
    // The diff grows by one byte with each letter, so the loop stops at exactly 3072 and cannot
    // jump past it. The limit itself still counts as fitting.
    auto whole = summarize_change(root(), root() / "x.txt", "", line);
    EXPECT_EQ(whole.diff.size(), 3072u);
    EXPECT_FALSE(whole.diff_truncated);

    auto cut = summarize_change(root(), root() / "x.txt", "", line + "a");
    EXPECT_TRUE(cut.diff_truncated);
    // The limit applies to the diff text alone, and the marker is added on top. The diff is 3073
    // bytes here, and the cut takes off its final newline, so the kept part ends in "a".
    EXPECT_EQ(cut.diff.size(), 3072u + std::string_view("\n...[diff truncated]").size());
    EXPECT_TRUE(cut.diff.ends_with("a\n...[diff truncated]"));
    // The counts come from the full diff, not from the part that was kept.
    EXPECT_EQ(cut.lines_added, 1u);
}

TEST_F(FsDispatch, DiffIsCutBeforeASplitCharacter) {
    std::string line;
    while (dz::plumbing::render_unified_diff_with_stats("x.txt", "", line).diff.size() < 3072) line += 'a';
    line += "\xC3\xA9";  // é takes bytes 3071 and 3072 of the diff
    auto cut = summarize_change(root(), root() / "x.txt", "", line);
    ASSERT_TRUE(cut.diff_truncated);
    EXPECT_TRUE(dz::plumbing::utf8::is_valid(cut.diff));
    EXPECT_TRUE(cut.diff.ends_with("a\n...[diff truncated]"));
    // A cut at 3072 would keep the first half of the two-byte character. The cut moves back to
    // 3071, so the result stays valid UTF-8 and is one byte shorter than the limit allows.
    EXPECT_EQ(cut.diff.size(), 3071u + std::string_view("\n...[diff truncated]").size());
}

TEST_F(FsDispatch, RelativePathsDropTheCanonicalRootOfALinkedRoot) {
    // The root is given as the link and the file by its real path, so the two share no prefix as
    // text. The relative path comes out right just because the root's canonical form is tried as
    // well.
    fs::create_symlink(root(), tmp().path() / "linked");
    auto summary = summarize_change(tmp().path() / "linked", root() / "d/a.txt", "", "x\n");
    EXPECT_EQ(summary.relative_path, "d/a.txt");
    // A path under neither form of the root is reported unchanged.
    auto outside = summarize_change(root(), "/elsewhere/a.txt", "", "");
    EXPECT_EQ(outside.relative_path, "/elsewhere/a.txt");
}

// ---------------------------------------------------------------------------------------
// write_file

TEST_F(FsDispatch, WriteFileIntoAnEmptyRootReportsTheWholeChange) {
    // The folder "d" does not exist yet, so the call has to create it before the file.
    auto outcome = run("write_file", R"({"path":"d/a.txt","content":"hello\n"})");
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The whole reply is compared as compact text, so a new, renamed or dropped field fails here.
    // The 6 bytes are "hello" and its newline; 'path' is absolute and 'relativePath' is what the
    // diff headers use.
    const std::string expected =
        R"({"bytesWritten":6,"diff":"--- a/d/a.txt\n+++ b/d/a.txt\n@@ -0,0 +1,1 @@\n+hello\n","diffTruncated":false,)"
        R"("linesAdded":1,"linesRemoved":0,"path":")" +
        (root() / "d/a.txt").string() + R"(","relativePath":"d/a.txt","success":true})";
    EXPECT_EQ(dz::plumbing::json::to_compact(*outcome), expected);
    EXPECT_EQ(read("d/a.txt"), "hello\n");
    // The count is asserted, not just expected, because the next lines index the first record.
    ASSERT_EQ(journal_count(), 1u);
    EXPECT_EQ(journal().lock()->transactions()[0].tool, "write_file");
    // The file was not there before, so the record marks it as created rather than changed.
    EXPECT_TRUE(journal().lock()->transactions()[0].created);
}

TEST_F(FsDispatch, ALinkedRootReportsPathsInsideItsTarget) {
    const fs::path linked = tmp().path() / "linked-ws";
    fs::create_symlink(root(), linked);
    // The dispatcher is called directly so that the link, not the folder behind it, is the root.
    // The reported path still lies in the real folder.
    auto outcome = dz::infrastructure::fs_tools::dispatch_fs_tool_cancellable(
        "write_file", json{{"path", "a.txt"}, {"content", "x"}}, linked, journal(), std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ((*outcome)["relativePath"], "a.txt");
    EXPECT_EQ((*outcome)["path"], (root() / "a.txt").string());
}

TEST_F(FsDispatch, WriteFileCountsBytesAndDefaultsToEmptyContent) {
    // The euro sign is one character but three bytes in UTF-8, and bytes are what is counted.
    auto multibyte = run("write_file", R"({"path":"u.txt","content":"€"})");
    ASSERT_TRUE(multibyte);
    EXPECT_EQ((*multibyte)["bytesWritten"], 3);

    // Content that is not a string does not fail the call: it counts as absent, and an empty file
    // is written.
    auto empty = run("write_file", R"({"path":"e.txt","content":7})");
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["bytesWritten"], 0);
    EXPECT_EQ(fs::file_size(root() / "e.txt"), 0u);
}

TEST_F(FsDispatch, WriteFileOverUnreadableContentDiffsAgainstEmpty) {
    // The byte FF never occurs in UTF-8, so the old content cannot be shown as text. The diff is
    // made against nothing, which gives no removed lines although the file had one.
    write("bin.dat", std::string("a\xFF\n"));
    auto outcome = run("write_file", R"({"path":"bin.dat","content":"text\n"})");
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["linesRemoved"], 0);
    EXPECT_EQ((*outcome)["linesAdded"], 1);
    EXPECT_EQ(read("bin.dat"), "text\n");
    // The journal still holds the bytes that were there.
    EXPECT_EQ(journal().lock()->transactions()[0].prior_content, std::string("a\xFF\n"));
}

TEST_F(FsDispatch, WriteFileToAnInstructionFileAddsTheAdvisory) {
    // The advisory is a remark in the reply and does not hold the write back: the content must be
    // on disk all the same.
    auto outcome = run("write_file", R"({"path":"docs/AGENTS.md","content":"rules"})");
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->contains("governanceAdvisory"));
    // Calling rfind with position 0 looks for the text at the very start only, so this is a prefix
    // test. Other checks below use the same form where the rest of the message is a path or a
    // system text.
    EXPECT_EQ((*outcome)["governanceAdvisory"].get<std::string>().rfind("[Instruction-Guard Advisory]", 0), 0u);
    EXPECT_EQ(read("docs/AGENTS.md"), "rules");
    EXPECT_FALSE(run("write_file", R"({"path":"docs/README.md","content":"x"})")->contains("governanceAdvisory"));
}

TEST_F(FsDispatch, WriteFileRefusesEscapesAndCredentialFiles) {
    auto escape = run("write_file", R"({"path":"../x.txt","content":"x"})");
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().message, "Access denied: path '../x.txt' escapes workspace root '" + root().string() + "'");
    // A credential file is refused even though its path lies inside the root, so this check is
    // separate from the one for escapes.
    auto env = run("write_file", R"({"path":".env","content":"KEY=x"})");
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().message.rfind("Safety policy blocked access to protected credential store: ", 0), 0u);
    EXPECT_EQ(journal_count(), 0u);
}

TEST_F(FsDispatch, WriteFileFailureKeepsItsRecordAndTheFile) {
    // A regular file stands where the parent folder is needed, so creating that folder must fail.
    write("blocker", "file");
    auto outcome = run("write_file", R"({"path":"blocker/x.txt","content":"x"})");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message.rfind("Failed to create parent dirs: ", 0), 0u) << outcome.error().message;
    // The record is made before the disk is touched, so a failed write leaves it in the journal.
    EXPECT_EQ(journal_count(), 1u);
}

// ---------------------------------------------------------------------------------------
// replace_file_content

TEST_F(FsDispatch, ReplaceExactMatchReportsFullConfidence) {
    // The target occurs twice. It is not refused as ambiguous: just the first match changes.
    write("f.txt", "x = 1\nx = 1\n");
    auto outcome = run("replace_file_content", R"({"path":"f.txt","target":"x = 1","replacement":"x = 2"})");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(read("f.txt"), "x = 2\nx = 1\n");
    EXPECT_EQ((*outcome)["confidence"], 1.0);
    EXPECT_EQ((*outcome)["autoHealed"], false);
    EXPECT_TRUE((*outcome)["escapeDriftCorrected"].is_null());
    EXPECT_EQ((*outcome)["linesAdded"], 1);
    EXPECT_EQ((*outcome)["linesRemoved"], 1);
}

TEST_F(FsDispatch, ReplaceHealsIndentation) {
    // The target lacks the four leading spaces of each line, so there is no exact match for its
    // two lines. The matched span includes those spaces: the result has the replacement's four,
    // not eight.
    write("f.py", "def f():\n    a = 1\n    b = 2\n");
    auto outcome = run("replace_file_content", R"({"path":"f.py","target":"a = 1\nb = 2","replacement":"    c = 3"})");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(read("f.py"), "def f():\n    c = 3\n");
    EXPECT_EQ((*outcome)["autoHealed"], true);
    // A match found by ignoring whitespace must report less than full confidence, so a caller can
    // tell it from an exact one.
    EXPECT_LT((*outcome)["confidence"].get<double>(), 1.0);
}

TEST_F(FsDispatch, ReplaceCorrectsEscapeDriftAndNamesIt) {
    write("f.js", "say(\"hi\");\n");
    // After JSON decoding the target still has a backslash before each quote, while the file has
    // plain quotes. The raw string needs its js delimiter because the text itself contains a
    // closing parenthesis followed by a quote.
    auto outcome =
        run("replace_file_content", R"js({"path":"f.js","target":"say(\\\"hi\\\")","replacement":"say(\\\"yo\\\")"})js");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(read("f.js"), "say(\"yo\");\n");
    EXPECT_EQ((*outcome)["escapeDriftCorrected"], "quote_unescape");
    EXPECT_EQ((*outcome)["autoHealed"], true);
    // Once the backslashes are gone the target matches exactly, so the confidence stays 1.0
    // although the call counts as healed.
    EXPECT_EQ((*outcome)["confidence"], 1.0);
}

TEST_F(FsDispatch, ReplaceWithoutAMatchNamesThePathAsWritten) {
    write("f.txt", "abc\n");
    // The leading space is ignored when the file is looked up, or the call would fail with the
    // stat message below. The error still quotes the path as it was given.
    auto outcome = run("replace_file_content", R"({"path":" f.txt","target":"zzz"})");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message,
              "Target content not found in ' f.txt' (even with whitespace-tolerant fuzzy matching)");
    EXPECT_EQ(journal_count(), 0u);
    // A missing file fails before any matching, and this message carries the full path.
    auto missing = run("replace_file_content", R"({"path":"nope.txt","target":"x"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("Failed to stat '" + (root() / "nope.txt").string() + "'", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// multi_replace_file_content

TEST_F(FsDispatch, MultiReplaceAppliesChunksInOrderWithAliases) {
    write("f.txt", "one\ntwo\nthree\n");
    // Each chunk sees the result of the one before: "1\ntwo" exists only after the first chunk has
    // run. The text goes from "one two three" to "1 two three", then "1 2 three", and the last
    // chunk, having no replacement, leaves an empty line.
    auto outcome = run("multi_replace_file_content", R"({"path":"f.txt","chunks":[
        {"target":"one","replacement":"1"},
        {"targetContent":"1\ntwo","replacementContent":"1\n2"},
        {"target":"three"}]})");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(read("f.txt"), "1\n2\n\n");
    EXPECT_EQ((*outcome)["replacementsApplied"], 3);
    // Three chunks make one record, so a single undo takes back the whole call.
    EXPECT_EQ(journal_count(), 1u);
}

TEST_F(FsDispatch, MultiReplaceIsAllOrNothing) {
    write("f.txt", "one\ntwo\n");
    struct Case {
        const char* chunks;
        const char* message;
    };
    // Chunks are numbered from 0, so the second one is #1. In the first and last case chunk #0
    // matches and the call still changes nothing. A null 'target' is reported as missing even
    // though the alias beside it holds a usable text.
    const Case cases[] = {
        {R"([{"target":"one","replacement":"1"},{"target":"missing"}])", "Chunk #1 target content not found in 'f.txt'"},
        {R"([{"target":null,"targetContent":"one"}])", "Chunk #0 missing 'target'"},
        {R"([{"target":"one"},"text"])", "Chunk #1 is not an object"},
    };
    for (const Case& c : cases) {
        auto outcome = run("multi_replace_file_content", std::string(R"({"path":"f.txt","chunks":)") + c.chunks + "}");
        ASSERT_FALSE(outcome) << c.chunks;
        EXPECT_EQ(outcome.error().message, c.message);
    }
    EXPECT_EQ(read("f.txt"), "one\ntwo\n");
    EXPECT_EQ(journal_count(), 0u);
}

// ---------------------------------------------------------------------------------------
// edit_file_anchored

TEST(FsEditAnchors, AreFnvOfTheTrimmedLine) {
    // 811c9dc5 is the start value of 32-bit FNV-1a, and so the hash of no bytes at all. Every
    // blank line therefore has this same anchor, and only its line number tells it from another.
    EXPECT_EQ(detail::line_anchor(""), "811c9dc5");
    EXPECT_EQ(detail::line_anchor(" \t "), "811c9dc5");
    EXPECT_EQ(detail::line_anchor("hello"), "4f9f2cab");
    EXPECT_EQ(detail::line_anchor("  hello\t"), "4f9f2cab");
}

TEST_F(FsDispatch, AnchoredEditChecksTheAnchorIgnoringCaseAndSpaces) {
    write("f.txt", "hello\nworld\n");
    // This is the anchor of "hello" in capitals and with spaces around it; both are evened out
    // before the comparison.
    auto ok = run("edit_file_anchored", R"({"path":"f.txt","line":1,"expectedAnchor":" 4F9F2CAB ","replacement":"hi"})");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(read("f.txt"), "hi\nworld\n");
    EXPECT_EQ((*ok)["line"], 1);

    write("f.txt", "hello\nworld\n");
    auto mismatch = run("edit_file_anchored", R"({"path":"f.txt","line":1,"expectedAnchor":"00000000"})");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "Anchor mismatch at line 1: expected '00000000', got '4f9f2cab'");
    auto spaced = run("edit_file_anchored", R"({"path":"f.txt","line":1,"expectedAnchor":" 0 "})");
    // The message quotes the expected anchor untrimmed, as the caller sent it.
    EXPECT_EQ(spaced.error().message, "Anchor mismatch at line 1: expected ' 0 ', got '4f9f2cab'");
    // Only the first edit got through. The two mismatches left no record, and setting up the file
    // by hand is not journaled.
    EXPECT_EQ(journal_count(), 1u);
}

TEST_F(FsDispatch, AnchoredEditBoundsAndBlankLines) {
    write("empty.txt", "");
    // An empty file has no lines, not one blank line, so even the correct anchor of a blank line
    // is out of bounds.
    auto empty = run("edit_file_anchored", R"({"path":"empty.txt","line":1,"expectedAnchor":"811c9dc5"})");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "Line 1 out of bounds (file has 0 lines)");

    write("f.txt", "a\n\nc");
    // Line numbers start at 1. Zero passes the argument check as a non-negative integer and is
    // caught by the bounds check, before the anchor "x" is compared.
    auto zero = run("edit_file_anchored", R"({"path":"f.txt","line":0,"expectedAnchor":"x"})");
    EXPECT_EQ(zero.error().message, "Line 0 out of bounds (file has 3 lines)");
    // One line may become several. The file ended without a newline, and it still does after the
    // edit.
    auto blank = run("edit_file_anchored", R"({"path":"f.txt","line":2,"expectedAnchor":"811C9DC5","replacement":"b1\nb2"})");
    ASSERT_TRUE(blank) << blank.error().message;
    EXPECT_EQ(read("f.txt"), "a\nb1\nb2\nc");
}

TEST_F(FsDispatch, AnchoredEditRewritesCrLfAsLf) {
    write("f.txt", "one\r\ntwo\r\n");
    auto outcome = run("edit_file_anchored",
                       std::string(R"({"path":"f.txt","line":2,"expectedAnchor":")") +
                           detail::line_anchor("two") + R"("})");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(read("f.txt"), "one\n\n");
}


// Every tool of the table that mutates files is run against a fresh workspace, and the row's
// `writes_content` must say exactly whether the call rewrote in place a file its call names
// (the files the dispatcher takes read stamps of again). A mutating file tool added to the
// table without a call here fails, as does one whose column is wrong.
TEST_F(FsDispatch, TheToolTableSaysWhichToolsRewriteTheFilesTheyName) {
    const std::map<std::string_view, std::string> calls = {
        {"write_file", R"({"path":"a.txt","content":"beta\n"})"},
        {"replace_file_content", R"({"path":"a.txt","target":"alpha","replacement":"beta"})"},
        {"multi_replace_file_content", R"({"path":"a.txt","chunks":[{"target":"alpha","replacement":"beta"}]})"},
        {"edit_file_anchored", std::string(R"({"path":"a.txt","line":1,"replacement":"beta","expectedAnchor":")") +
                                   detail::line_anchor("alpha") + R"("})"},
        {"apply_unified_diff", R"({"diff":"--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-alpha\n+beta\n"})"},
        {"delete_file", R"({"path":"a.txt"})"},
        {"move_file", R"({"source":"a.txt","target":"b.txt"})"},
        // Its path is where it looks, not a file it names: here the whole workspace.
        {"batch_replace_regex", R"({"target":"alpha","replacement":"beta"})"},
    };
    for (const auto& row : dz::domain::types::kBuiltinToolRows) {
        if (row.body != dz::domain::types::BuiltinToolBody::FileTool || !row.spec.mutating) continue;
        const std::string_view tool = row.spec.name;
        const auto call = calls.find(tool);
        // A tool without a call is reported and skipped, so one run names all such tools.
        if (call == calls.end()) {
            ADD_FAILURE() << tool << " mutates files: give it a call here";
            continue;
        }
        // Each tool must start with a.txt alone; the b.txt that move_file leaves behind would
        // otherwise still be there for the next one.
        for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
        write("a.txt", "alpha\n");
        const json arguments = *dz::plumbing::json::parse_value(call->second);
        // The targets are worked out before the call, because the bytes to compare with must be
        // read while the file is still untouched.
        const auto targets = dz::core::extract_target_resources_from_map(tool, arguments, root());
        std::map<std::string, std::string> before;
        for (const auto& target : targets) {
            // A target that does not exist yet, such as the new name in a move, or that is a
            // folder has no bytes to compare and is left out.
            if (fs::is_regular_file(target)) before[target] = dz::testing::read_file(target);
        }
        auto outcome = run(tool, call->second);
        ASSERT_TRUE(outcome) << tool << ": " << outcome.error().message;
        bool rewrote = false;
        for (const auto& [target, bytes] : before) {
            // A file that is gone afterwards, deleted or moved away, does not count as rewritten.
            // Only one that still stands under its old name with other bytes does.
            rewrote = rewrote || (fs::is_regular_file(target) && dz::testing::read_file(target) != bytes);
        }
        // The comparison works both ways: a flag set for a tool that rewrites none of its targets
        // fails, as does one missing for a tool that does.
        EXPECT_EQ(row.writes_content, rewrote) << tool;
        // The lookup by name has to give the same answer as the row itself.
        EXPECT_EQ(dz::domain::types::builtin_tool_writes_content(tool), rewrote) << tool;
    }
}

} // namespace
