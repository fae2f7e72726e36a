// ctest-labels: s07 s03
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "plumbing/json_repair.hpp"

namespace {

using dz::plumbing::LiveDiff;
using dz::plumbing::synthesize_streaming_tool_diff;

// The preview rules one at a time: which tools qualify, which key wins, when a streamed
// diff is shown as it is, and when there is nothing to show.
TEST(LiveEditPreviewRules, KeysToolsAndEmptyTexts) {
    struct Case {
        const char* tool;
        const char* partial;
        std::optional<LiveDiff> preview;
    };
    const Case cases[] = {
        {"view_file", R"({"path":"a","content":"x"})", std::nullopt},
        {"MultiEdit", R"({"file_path":"f","new_string":"x"})",
         LiveDiff{"f", "--- a/f\n+++ b/f\n@@ live streaming edit @@\n+x"}},
        // "Path" comes before "path" in the key list, whatever the text's order.
        {"write_file", R"({"path":"low","Path":"up","content":"x"})",
         LiveDiff{"up", "--- a/up\n+++ b/up\n@@ live streaming edit @@\n+x"}},
        // A key whose value is not a string gives no path; the name is then workspace_edit.
        {"write_file", R"({"path":5,"content":"x"})",
         LiveDiff{std::nullopt, "--- a/workspace_edit\n+++ b/workspace_edit\n@@ live streaming edit @@\n+x"}},
        // A streamed diff is shown as it is once it has a line feed or starts with + or -.
        {"apply_patch", R"({"diff":"+added"})", LiveDiff{std::nullopt, "+added"}},
        {"apply_patch", R"({"diff":"plain"})", std::nullopt},
        // An empty new text adds no line; both empty leave only the headers: no preview.
        {"replace_file_content", R"({"path":"p","target":"a","replacement":""})",
         LiveDiff{"p", "--- a/p\n+++ b/p\n@@ live streaming edit @@\n-a"}},
        {"replace_file_content", R"({"path":"p","target":"","replacement":""})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(synthesize_streaming_tool_diff(c.tool, c.partial), c.preview) << c.partial;
}

} // namespace
