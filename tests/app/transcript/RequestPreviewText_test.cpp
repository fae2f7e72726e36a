// ctest-labels: s19
// The request manifest and receipts ledger texts, read tolerantly from engine replies.
#include <gtest/gtest.h>

#include "VavevivCodeCore/transcript/RequestPreviewText.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::ReceiptsLedgerFormatter;
using vaveviv::core::RequestPreviewFormatter;

// Pins the two plain texts the inspector shows, a manifest of the outgoing request and a ledger of
// finished turns. Both are built from engine JSON that may lack fields, hold wrong types or spell
// keys in camel or snake case, and the tests fix which value wins and what stands in for a missing
// one. Whole texts are compared where the layout matters; elsewhere this helper splits the text so
// that a single line can be checked by its index.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The piece after the last break is kept even when empty, so the nine-line manifest with its
    // eight breaks gives 9, and a stray final break would give 10.
    out.push_back(text.substr(start));
    return out;
}

// These nine lines are the fixed part of the manifest. The index checks further down rely on their
// order: the prefix hash is at 2, the tools at 5 and the budget at 8.
TEST(RequestPreviewFormatter, EmptyResultShowsEveryDefault) {
    EXPECT_EQ(RequestPreviewFormatter::format(Json::object(), "en_US"),
              "Outbound Request Manifest (vaveviv.request_manifest/v1)\n"
              "Model: unknown  ·  Posture: auto-review  ·  Messages: 0\n"
              "KV-Cache Prefix: fnv1a:n/a (pinned_initial)\n"
              "Canonical Payload: 0 bytes (0 exact bytes)\n"
              "  • System Prefix [KV-PINNED]: 0 B\n"
              "  • Tool Schemas  [KV-PINNED]: 0 B (0 active tools)\n"
              "  • Conversation History     : 0 B\n"
              "  • JSON Envelope Framing    : 0 B\n"
              "Token Budget: ~0 / 0 tokens (signed headroom: +0)");
}

TEST(RequestPreviewFormatter, FullResultWithSections) {
    // Mixes both key spellings and sets rivals against each other: the nested hash "abc" beats the
    // top-level "zzz", and the two listed tools beat the separate count of 9. A whole-valued 3.0
    // is accepted as a size, but 4.5 is not and reads as 0.
    const Json result = {{"schema", "s/v2"},
                         {"model", "gpt-5"},
                         {"posture", "accept_edits"},
                         {"messageCount", 12345},
                         {"prefixFingerprint", {{"combinedHash", "abc"}}},
                         {"prefixHash", "zzz"},
                         {"prefix_status", "stable"},
                         {"total_canonical_bytes", 1500},
                         {"systemBytes", 1200},
                         {"toolSchemaBytes", 34567},
                         {"historyBytes", 3.0},
                         {"jsonFramingBytes", 4.5},
                         {"estimated_input_tokens", 1000},
                         {"contextWindowTokens", 200000},
                         {"activeTools", Json::array({"read_file", "write_file"})},
                         {"active_tool_count", 9},
                         {"redactedSystemPreview", "  "}};
    // Headroom is not sent, so it is worked out as 200,000 - 1,000 = 199,000. A KB is 1,000 bytes
    // here, hence 1.5 for 1,500. Byte and token figures are grouped but the message count is not,
    // and a preview of two spaces is enough to get its own section.
    EXPECT_EQ(RequestPreviewFormatter::format(result, "en_US"),
              "Outbound Request Manifest (s/v2)\n"
              "Model: gpt-5  ·  Posture: accept_edits  ·  Messages: 12345\n"
              "KV-Cache Prefix: fnv1a:abc (stable)\n"
              "Canonical Payload: 1.5 KB (1,500 exact bytes)\n"
              "  • System Prefix [KV-PINNED]: 1,200 B\n"
              "  • Tool Schemas  [KV-PINNED]: 34,567 B (2 active tools)\n"
              "  • Conversation History     : 3 B\n"
              "  • JSON Envelope Framing    : 0 B\n"
              "Token Budget: ~1,000 / 200,000 tokens (signed headroom: +199,000)\n"
              "\n"
              "Active Tool Schemas (2):\n"
              "  read_file, write_file\n"
              "\n"
              "Redacted System Prefix Preview\n"
              "  ");
}

TEST(RequestPreviewFormatter, EdgeCases) {
    struct Case {
        Json result;
        std::size_t line; // zero-based
        std::string expected;
    };
    // The first case goes over budget: 4,000 - 5,000 gives -1,000 with its sign. In the others a
    // value of the wrong type is passed over for the next source: the text "x" gives way to the -3
    // under the other key, and a numeric hash to n/a. A tool list that is empty or holds a
    // non-string is dropped whole, leaving the count of 7.
    const Case cases[] = {
        {{{"estimatedInputTokens", 5000}, {"context_window_tokens", 4000}},
         8,
         "Token Budget: ~5,000 / 4,000 tokens (signed headroom: -1,000)"},
        {{{"headroomTokens", "x"}, {"signed_headroom_tokens", -3}},
         8,
         "Token Budget: ~0 / 0 tokens (signed headroom: -3)"},
        {{{"prefixFingerprint", {{"other", 1}}}, {"prefixHash", "top"}},
         2,
         "KV-Cache Prefix: fnv1a:top (pinned_initial)"},
        {{{"prefixFingerprint", {{"combined_hash", 7}}}},
         2,
         "KV-Cache Prefix: fnv1a:n/a (pinned_initial)"},
        {{{"activeTools", Json::array()}, {"active_tool_count", 7}},
         5,
         "  • Tool Schemas  [KV-PINNED]: 0 B (7 active tools)"},
        {{{"activeTools", Json::array({"a", 1})}, {"active_tool_count", 7}},
         5,
         "  • Tool Schemas  [KV-PINNED]: 0 B (7 active tools)"},
    };
    for (const auto& c : cases) {
        const auto text = RequestPreviewFormatter::format(c.result, "en_US");
        const auto all = lines(text);
        ASSERT_GT(all.size(), c.line) << text;
        EXPECT_EQ(all[c.line], c.expected) << c.result;
        // Nine lines also prove that the rejected tool lists produced no section of their own.
        EXPECT_EQ(all.size(), 9u) << "no sections: " << text;
    }
    // An empty preview adds no section, unlike the two spaces in the full result above.
    EXPECT_EQ(
        lines(RequestPreviewFormatter::format({{"redactedSystemPreview", ""}}, "en_US")).size(),
        9u);
}

TEST(RequestPreviewFormatter, GroupingFollowsTheLocale) {
    const auto text = RequestPreviewFormatter::format({{"systemBytes", 1234567}}, "de_DE");
    EXPECT_EQ(lines(text)[4], "  • System Prefix [KV-PINNED]: 1.234.567 B");
}

// Builds a valid receipt of a 1,500 ms turn, shown as "1.5s". Keys in extra are written last, so
// they can replace a default such as the posture as well as add new fields.
Json receipt(const std::string& turn, Json extra = Json::object()) {
    Json r = {{"turn_id", turn}, {"posture", "plan"}, {"duration_ms", 1500}};
    for (const auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

TEST(ReceiptsLedgerFormatter, EmptyAndMistypedListsReadAsNoTurns) {
    const std::string none =
        "Turn Receipts Ledger (vaveviv.receipt/v1)\n\nNo turns have completed in this session "
        "yet. Send an instruction to record verifiable receipts.";
    // The inputs are a missing key, an empty list, a text in place of the list and a list whose
    // one entry is not an object.
    for (const Json& result : {Json::object(), Json{{"receipts", Json::array()}},
                               Json{{"receipts", "x"}}, Json{{"receipts", Json::array({1})}}})
        EXPECT_EQ(ReceiptsLedgerFormatter::format(result), none) << result;
}

TEST(ReceiptsLedgerFormatter, CountsEveryEntryAndListsThoseWithATurn) {
    EXPECT_EQ(ReceiptsLedgerFormatter::format({{"receipts", Json::array({receipt("t1")})}}),
              "Turn Receipts Ledger (vaveviv.receipt/v1) · 1 recent turn\n\n"
              "• [t1] Plan · 0 files changed · KV stable · local / unpriced · 1.5s");
    // The middle entry has no turn_id: it still counts toward the three in the title but gets no
    // line. The last one shows that an unknown posture word is printed as it came, while "plan"
    // becomes "Plan".
    const Json three = {
        {"receipts",
         Json::array({receipt("t1"), {{"posture", "ask"}}, receipt("t3", {{"posture", "odd"}})})}};
    EXPECT_EQ(ReceiptsLedgerFormatter::format(three),
              "Turn Receipts Ledger (vaveviv.receipt/v1) · 3 recent turns\n\n"
              "• [t1] Plan · 0 files changed · KV stable · local / unpriced · 1.5s\n\n"
              "• [t3] odd · 0 files changed · KV stable · local / unpriced · 1.5s");
}

TEST(ReceiptsLedgerFormatter, FilesLineFromEitherKeyWithAtMostSixPaths) {
    Json eight = Json::array();
    for (int i = 1; i <= 8; ++i) eight.push_back({{"path", "f" + std::to_string(i)}});
    // Shows that the limit of six applies to entries, not to paths found. The first six entries
    // are f1, one without a path, f3, f4, f5 and f6, so five names appear and f7 does not move up
    // to fill the gap.
    eight[1].erase("path");
    const auto text = ReceiptsLedgerFormatter::format(
        {{"receipts", Json::array({receipt("t1", {{"file_changes", eight}})})}});
    EXPECT_NE(text.find("\n    Files: f1, f3, f4, f5, f6"), std::string::npos) << text;
    EXPECT_EQ(text.find("f7"), std::string::npos) << text;

    // This receipt uses the camel-case key. Only linesAdded is given, so the removed count reads
    // as 0 and the summary becomes "1 file (+2 -0)".
    const auto engine = ReceiptsLedgerFormatter::format(
        {{"receipts",
          Json::array({receipt("t1", {{"fileChanges", Json::array({{{"path", "src/a.cpp"},
                                                                    {"linesAdded", 2}}})}})})}});
    EXPECT_EQ(engine, "Turn Receipts Ledger (vaveviv.receipt/v1) · 1 recent turn\n\n"
                      "• [t1] Plan · 1 file (+2 -0) · KV stable · local / unpriced · 1.5s\n"
                      "    Files: src/a.cpp");

    // The list has an entry but no path to show, so the whole "Files:" line is left out instead of
    // being printed empty.
    const auto noPaths = ReceiptsLedgerFormatter::format(
        {{"receipts",
          Json::array({receipt("t1", {{"file_changes", Json::array({{{"x", 1}}})}})})}});
    EXPECT_EQ(noPaths.find("Files:"), std::string::npos);
}

} // namespace
