// ctest-labels: s19
// The approval review sheet without a screen: its six states in their order, its texts, and one
// decision however often the user clicks.
#include <gtest/gtest.h>

#include "VavevivCodeCore/approvals/ApprovalReviewSheetState.hpp"

namespace {

using vaveviv::core::ApprovalRequest;
using vaveviv::core::ApprovalReviewSheetModel;
using vaveviv::core::ApprovalReviewSheetState;
using vaveviv::core::ApprovalReviewText;
using SheetState = ApprovalReviewSheetState::State;

// Several conditions can hold at once, so their order decides what the user reads. Each row of the
// table removes just the condition that won in the row before, which reveals the next: stale,
// disconnected, stopping, saving, failed, and finally ready.
TEST(ApprovalReviewSheetState, SixStatesTestedInOrder) {
    using In = ApprovalReviewSheetState::Inputs;
    const std::string failure = "The engine refused the decision.";
    struct Case {
        In in;
        SheetState state;
        bool canDecide;
        std::string message;
    };
    // Decisions are allowed in the last two rows alone. A failed decision may be tried again, and
    // its message is the failure's own text, not a fixed sentence.
    const Case cases[] = {
        // Every condition holds: the first wins.
        {{false, false, true, true, failure},
         SheetState::stale,
         false,
         "This request is no longer waiting. Close this review to see the current task."},
        {{true, false, true, true, failure},
         SheetState::disconnected,
         false,
         "Disconnected. Reconnect in the workspace to check this request's status."},
        {{true, true, true, true, failure},
         SheetState::stopping,
         false,
         "Stopping this task. This operation cannot be approved."},
        {{true, true, false, true, failure}, SheetState::saving, false, "Saving your decision…"},
        {{true, true, false, false, failure}, SheetState::failed, true, failure},
        {{true, true, false, false, std::nullopt},
         SheetState::ready,
         true,
         "Allow Once applies only to this operation; Allow for Session remembers this tool for "
         "the session."},
    };
    for (const auto& c : cases) {
        const auto out = ApprovalReviewSheetState::make(c.in);
        EXPECT_EQ(out.state, c.state) << c.message;
        EXPECT_EQ(out.canDecide, c.canDecide) << c.message;
        EXPECT_EQ(out.message, c.message);
        // The submitting flag is passed through unchanged and does not follow the state. The first
        // row reports stale while submitting is still true.
        EXPECT_EQ(out.submitting, c.in.submitting) << "in every state";
    }
}

TEST(ApprovalReviewText, ToolLineAndDefaults) {
    EXPECT_EQ(ApprovalReviewText::toolLine("write_file"), "Write File  ·  write_file");
    // Underscores and hyphens both separate words, and each word gets one capital with the rest in
    // lower case, so "SHELL" becomes "Shell". The raw name follows unchanged, so the user can
    // still see exactly which tool is meant.
    EXPECT_EQ(ApprovalReviewText::toolLine("run-SHELL_command"),
              "Run Shell Command  ·  run-SHELL_command");
    EXPECT_EQ(ApprovalReviewText::toolLine("Operation"), "Operation  ·  Operation");

    // The values are positional: run, operation, tool, scope, reason, arguments. The empty fifth
    // value is the reason, and it brings up the default sentence expected below.
    const ApprovalRequest request{"r", "op", "write_file", "/work/folder", "", "{\"path\":\"a\"}"};
    const auto sections = ApprovalReviewText::sections(request);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].heading, "Workspace");
    EXPECT_EQ(sections[0].value, "/work/folder");
    EXPECT_TRUE(sections[0].monospaced);
    EXPECT_EQ(sections[1].heading, "Reason");
    EXPECT_EQ(sections[1].value, "Review this operation before it runs.");
    EXPECT_FALSE(sections[1].monospaced);
    EXPECT_EQ(sections[2].heading, "Arguments");
    EXPECT_EQ(sections[2].value, "{\"path\":\"a\"}");
    EXPECT_EQ(ApprovalReviewText::detailsAccessibility(request),
              "Full operation details for write_file");
}

// The first accepted decision marks the sheet as submitting, and that refuses every later click
// until the sheet is refreshed. The return value tells whether the click was accepted.
TEST(ApprovalReviewSheetModel, OneDecisionForQuickClicksAndNoneWhileNotReady) {
    std::vector<std::string> decisions;
    int closes = 0;
    const ApprovalRequest request{"r", "op", "t", "s", "", ""};
    ApprovalReviewSheetModel sheet(
        request,
        [&](const ApprovalRequest& r, const std::string& d) {
            // The callback gets back the same request the sheet was built with, so the receiver
            // can compare it with the one now waiting.
            EXPECT_EQ(r, request);
            decisions.push_back(d);
        },
        [&] { ++closes; });
    EXPECT_FALSE(sheet.canDecide()) << "starts disabled until the window's refresh";
    EXPECT_FALSE(sheet.resolve("allow"));
    sheet.setCanDecide(true);
    EXPECT_TRUE(sheet.resolve("allow"));
    EXPECT_FALSE(sheet.resolve("allow"));
    EXPECT_FALSE(sheet.resolve("deny"));
    EXPECT_EQ(decisions, std::vector<std::string>{"allow"});
    EXPECT_TRUE(sheet.submitting());
    // The window had set this to true and nobody set it back. A submission in progress overrides
    // the stored value.
    EXPECT_FALSE(sheet.canDecide());
    EXPECT_EQ(sheet.message(), "Saving your decision…");
    sheet.closed();
    EXPECT_EQ(closes, 1);
}

} // namespace
