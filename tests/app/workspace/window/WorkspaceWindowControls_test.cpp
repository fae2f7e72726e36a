// ctest-labels: s18
// What the workspace window's controls forward to its model: the jump bar's segments and
// clicks, composer edits and drops, posture stepping, the side panels' predicates, openers and
// requests, the code-check review draft and the probe's steps.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "VavevivCodeCore/workspace/WorkspaceJumpBar.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"
#include <gmock/gmock.h>

namespace {

namespace core = vaveviv::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::JumpBarSegment;
using core::JumpBarTarget;
using core::Json;
using Model = core::WorkspaceWindowModel;
using vaveviv::testing::TempFolder;
using vaveviv::testing::WindowHarness;

// Reduces segments to their titles, so the expected bar can be written as a plain list; paths are
// checked separately.
std::vector<std::string> segmentTitles(const std::vector<JumpBarSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.title);
    return out;
}

TEST(WorkspaceJumpBar, NamesTheInspectedFileTheConversationOrTheFolder) {
    const std::string folder = "/work/project";
    // A relative file is appended to the folder, giving five segments. Each holds the whole path
    // up to itself, so segment 3, src, leads to /work/project/src.
    const auto diff = core::jumpBarSegments(folder, "src/a.ts", "c1", "Title");
    EXPECT_EQ(segmentTitles(diff),
              (std::vector<std::string>{"/", "work", "project", "src", "a.ts"}));
    EXPECT_EQ(diff.back().path, "/work/project/src/a.ts");
    EXPECT_EQ(diff[3].path, "/work/project/src");

    // An absolute path replaces the folder instead of being appended to it.
    const auto absolute = core::jumpBarSegments(folder, "/tmp/x.txt", "c1", "Title");
    EXPECT_EQ(segmentTitles(absolute), (std::vector<std::string>{"/", "tmp", "x.txt"}));
    EXPECT_EQ(absolute.back().path, "/tmp/x.txt");

    // The title here is only white space, so a fixed name is used. A conversation segment has no
    // path, because it names nothing on disk.
    EXPECT_EQ(core::jumpBarSegments(folder, std::nullopt, "c1", "  \n").back(),
              (JumpBarSegment{"Chat", std::nullopt}));
    // Without a conversation the title is ignored and the bar ends at the folder, which does have
    // a path.
    EXPECT_EQ(core::jumpBarSegments(folder, std::nullopt, std::nullopt, "Ignored").back(),
              (JumpBarSegment{"project", "/work/project"}));
    // An empty conversation id is treated like a missing one.
    EXPECT_EQ(core::jumpBarSegments(folder, std::nullopt, "", "Ignored").back().title, "project");
}

TEST(WorkspaceJumpBar, AModelWrittenTitleIsOneSegmentThatNamesNoPath) {
    // A slash is replaced by U+2215 and a zero byte by U+2400, so the title still reads alike but
    // cannot look like path parts. Titles that are just dots after trimming become Chat. The
    // string with the zero byte needs its explicit length of 3, or it would end after the a.
    struct Case {
        std::string title;
        std::string shown;
    } cases[] = {{"../../etc", "..\u2215..\u2215etc"},
                 {"/etc/passwd", "\u2215etc\u2215passwd"},
                 {"..", "Chat"},
                 {" . ", "Chat"},
                 {std::string("a\0b", 3), "a\u2400b"},
                 {"Plan the README", "Plan the README"}};
    for (const auto& c : cases) {
        const auto segments = core::jumpBarSegments("/work/project", std::nullopt, "c1", c.title);
        // Root, work, project and the title make four. A title split at its slashes would give
        // more, and stopping here avoids comparing the wrong last segment.
        ASSERT_EQ(segments.size(), 4u) << c.title;
        EXPECT_EQ(segments.back(), (JumpBarSegment{c.shown, std::nullopt})) << c.title;
    }
}

// A click is judged by where the path really leads once links and parent steps are resolved, so
// the test needs real files and links on disk.
TEST(WorkspaceJumpBar, AClickActsOnlyAtOrUnderTheResolvedWorkspace) {
    TempFolder temp;
    const auto folder = temp / "ws";
    fs::create_directories(folder + "/src");
    // The temporary stream closes at the end of the statement, so the file exists with its content
    // before anything resolves it.
    std::ofstream(folder + "/src/a.ts") << "x";
    std::ofstream(temp / "outside.txt") << "x";
    // Lies inside the workspace by name but leads out of it, which a comparison of path text would
    // miss.
    fs::create_directory_symlink("/etc", folder + "/etc-link");
    fs::create_symlink(folder + "/src/a.ts", folder + "/alias.ts");
    fs::create_directory_symlink(folder, temp / "ws-link");

    // The flag is true for a folder and false for a file. The path is relative to the workspace,
    // with "." for the workspace itself.
    EXPECT_EQ(core::resolveJumpBarClick(folder, folder), (JumpBarTarget{true, "."}));
    EXPECT_EQ(core::resolveJumpBarClick(folder, folder + "/src"), (JumpBarTarget{true, "src"}));
    EXPECT_EQ(core::resolveJumpBarClick(folder, folder + "/src/a.ts"),
              (JumpBarTarget{false, "src/a.ts"}));
    // A link inside the workspace opens what it points at, when that is inside too.
    EXPECT_EQ(core::resolveJumpBarClick(folder, folder + "/alias.ts"),
              (JumpBarTarget{false, "src/a.ts"}));
    // The workspace reached through a link to it is the same workspace.
    EXPECT_EQ(core::resolveJumpBarClick(temp / "ws-link", folder + "/src/a.ts"),
              (JumpBarTarget{false, "src/a.ts"}));
    // Both the link and a path below it are refused, since each resolves to a place outside.
    EXPECT_FALSE(core::resolveJumpBarClick(folder, folder + "/etc-link"));
    EXPECT_FALSE(core::resolveJumpBarClick(folder, folder + "/etc-link/hostname"));
    EXPECT_FALSE(core::resolveJumpBarClick(folder, temp.path()));
    // Starts with the workspace's own path as text, but the parent step leads to a file beside it.
    EXPECT_FALSE(core::resolveJumpBarClick(folder, folder + "/../outside.txt"));
    EXPECT_FALSE(core::resolveJumpBarClick(folder, temp / "outside.txt"));
    // Inside by name, but there is nothing on disk to open, so the click has no target.
    EXPECT_FALSE(core::resolveJumpBarClick(folder, folder + "/missing.txt"));
    // A sibling whose name starts with the workspace's passes no textual prefix test here.
    fs::create_directories(temp / "ws-other");
    EXPECT_FALSE(core::resolveJumpBarClick(folder, temp / "ws-other"));
}

TEST(WorkspaceWindowControls, FiveKeystrokesSaveTheDraftOnceAfterTheLast) {
    WindowHarness h;
    // Building the window may already have rendered it, so the check below uses the difference.
    const int rendersBefore = h.view.renders;
    // Changes fall at 0, 50, 100, 150 and 200 ms, and the clock stands at 250 ms after the loop.
    // Each change restarts the wait of 300 ms.
    for (int i = 0; i < 5; ++i) {
        h.model->submission().composerTextChanged();
        h.main.advanceBy(50ms);
    }
    EXPECT_EQ(h.view.renders - rendersBefore, 5); // the status line on every change
    EXPECT_EQ(h.model->submission().draftSaves(), 0);
    // The clock is now at 499 ms. A wait counted from the first change would have saved at 300 ms,
    // so zero saves here shows that later changes restart it.
    h.main.advanceBy(249ms); // 0.299 s after the last change
    EXPECT_EQ(h.model->submission().draftSaves(), 0);
    EXPECT_TRUE(h.model->submission().draftSavePending());
    // Reaches 500 ms, exactly 300 ms after the last change, and the one save happens.
    h.main.advanceBy(1ms);
    EXPECT_EQ(h.model->submission().draftSaves(), 1);
    // The timer fires once per pause in typing and does not repeat.
    h.main.advanceBy(5s);
    EXPECT_EQ(h.model->submission().draftSaves(), 1);
}

TEST(WorkspaceWindowControls, ClosingCancelsThePendingDraftSave) {
    WindowHarness h;
    h.model->submission().composerTextChanged();
    // Must cancel the timer itself: the clock then moves well past the 300 ms wait, and a save at
    // that point would run on a closed window.
    h.model->dispose();
    h.main.advanceBy(1s);
    EXPECT_EQ(h.model->submission().draftSaves(), 0);
}

TEST(WorkspaceWindowControls, DroppedFilesAreAttachedUpTo20MiB) {
    WindowHarness h;
    // 20 × 1024 × 1024 is 20971520 bytes, and a file of exactly that size is still accepted.
    EXPECT_TRUE(h.model->submission().admitDroppedFile(20971520));
    // Checked before the oversized file below, because that one leaves its notice showing.
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    EXPECT_TRUE(
        h.model->submission().admitDroppedFile(std::nullopt)); // unreadable size: attached anyway
    // One byte above the limit is refused, and the user is told why.
    EXPECT_FALSE(h.model->submission().admitDroppedFile(20971521));
    EXPECT_TRUE(h.model->presentation().noticeVisible);
    EXPECT_EQ(h.model->presentation().notice,
              "Attachments are limited to 20MB. Choose a smaller file.");
}

TEST(WorkspaceWindowControls, PostureSteppingCyclesBackToAsk) {
    using Posture = core::ExecutionPostureStop;
    // The five pairs form a closed ring. Full access leads back to ask, so stepping does not stop
    // at the widest posture.
    const std::pair<Posture::Value, Posture::Value> steps[] = {
        {Posture::ask, Posture::acceptEdits},
        {Posture::acceptEdits, Posture::plan},
        {Posture::plan, Posture::autoReview},
        {Posture::autoReview, Posture::fullAccess},
        {Posture::fullAccess, Posture::ask}};
    for (const auto& [from, to] : steps)
        EXPECT_EQ(vaveviv::core::PostureControl::nextPosture({from}), Posture{to});
    WindowHarness h;
    // Starts from the last stop, so that a single step through the model covers the wrap-around as
    // well as the title that goes with it.
    h.model->posture().applyPosture({Posture::fullAccess});
    h.model->posture().stepPosture();
    EXPECT_EQ(h.model->posture().activePosture(), Posture{Posture::ask});
    EXPECT_EQ(h.model->posture().presentation().title, "Posture: Ask");
}

TEST(WorkspaceWindowControls, PanelPredicates) {
    // Inputs come first, then the answer expected from each of the four predicates in the order
    // memory, context, saved state, code check. Each row grants one capability, so a predicate
    // tied to the wrong one shows up. The extension is compared without regard to case, and a bare
    // .py has no name before it and does not count as a code file.
    struct Case {
        const char* name;
        std::set<std::string> capabilities;
        std::optional<std::string> file;
        bool conversation;
        bool memory, context, savedState, codeCheck;
    } cases[] = {
        {"code check of App.PY", {"dazazod-check-v1"}, "src/App.PY", false, false, false, false, true},
        {"notes.txt", {"dazazod-check-v1"}, "notes.txt", false, false, false, false, false},
        {"no file", {"dazazod-check-v1"}, std::nullopt, false, false, false, false, false},
        {"dotfile only", {"dazazod-check-v1"}, ".py", false, false, false, false, false},
        {"saved state without conversation", {"runtime-state-v1"}, std::nullopt, false, false,
         false, false, false},
        {"saved state with conversation", {"runtime-state-v1"}, std::nullopt, true, false, false,
         true, false},
        {"context needs no conversation", {"conversation-context-v1"}, std::nullopt, false,
         false, true, false, false},
        {"memory", {"conversation-memory-v1"}, std::nullopt, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        h.connect(c.capabilities);
        // Just the saved state row has a conversation. Memory and context are expected to be
        // available without one.
        if (c.conversation) h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
        h.model->inspector().setInspected(c.file, false);
        EXPECT_EQ(h.model->inspector().canShowMemory(), c.memory) << c.name;
        EXPECT_EQ(h.model->inspector().canShowContext(), c.context) << c.name;
        EXPECT_EQ(h.model->inspector().canShowSavedState(), c.savedState) << c.name;
        EXPECT_EQ(h.model->inspector().canCheckCode(), c.codeCheck) << c.name;
        // Closing switches off all four panels, whatever the capabilities, file and conversation
        // allow.
        h.model->setClosing();
        EXPECT_FALSE(
            h.model->inspector().canShowMemory() || h.model->inspector().canShowContext() ||
            h.model->inspector().canShowSavedState() || h.model->inspector().canCheckCode())
            << c.name;
    }
}

// Records the three report openers, each with the conversation or file it was given.
struct RecordingNavigation final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    void inspectContext(const std::string& c) override { calls.push_back("context " + c); }
    void inspectSavedState(const std::string& c) override { calls.push_back("saved " + c); }
    void inspectCodeCheck(const std::string& f) override { calls.push_back("check " + f); }
};

TEST(WorkspaceWindowControls, ReportOpenersCheckTheirConditions) {
    WindowHarness h;
    RecordingNavigation navigation;
    h.model->collaborators().navigation = &navigation;
    h.connect({"conversation-context-v1", "runtime-state-v1", "dazazod-check-v1"});
    // The capabilities are all there, so what holds these calls back is the absent conversation or
    // file. The same three calls go through once both exist.
    h.model->inspector().showContext(); // no conversation yet
    h.model->inspector().showSavedState();
    h.model->inspector().showCodeCheck(); // no file
    EXPECT_TRUE(navigation.calls.empty());
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    h.model->inspector().setInspected("src/a.rs", false);
    h.model->inspector().showContext();
    h.model->inspector().showSavedState();
    h.model->inspector().showCodeCheck();
    EXPECT_EQ(navigation.calls,
              (std::vector<std::string>{"context c1", "saved c1", "check src/a.rs"}));
    // The local recorder was declared after the harness and is destroyed before it, so the model
    // must stop pointing at it here.
    h.model->collaborators().navigation = &h.navigation;
}

TEST(WorkspaceWindowControls, MemoryWindowWithWorkInItIsKept) {
    WindowHarness h;
    h.connect({"conversation-memory-v1"});
    using Opening = core::InspectorModel::MemoryOpening;
    using Open = core::InspectorModel::OpenMemoryWindow;
    // The argument describes the memory window that is already open, and nullopt means there is
    // none. Without a conversation there is nothing to open for.
    EXPECT_EQ(h.model->inspector().memoryOpening(std::nullopt), Opening::none); // no conversation
    h.snapshot({{"conversation", "B"}, {"runs", Json::array()}});
    // With a conversation and no open window a new one is simply created.
    EXPECT_EQ(h.model->inspector().memoryOpening(std::nullopt), Opening::replace);
    // Conversation B is current. When the first flag is false the old window is replaced whatever
    // else is set. When it is true, a window for B is brought forward, and one for A is kept if
    // any of the other three flags is set; otherwise it is dismissed before the new one opens.
    const std::pair<Open, Opening> cases[] = {
        {{"B", true, false, false, false}, Opening::presentExisting},
        {{"A", true, true, false, false}, Opening::presentExisting},
        {{"A", true, false, true, false}, Opening::presentExisting},
        {{"A", true, false, false, true}, Opening::presentExisting},
        {{"A", true, false, false, false}, Opening::dismissAndReplace},
        {{"A", false, true, false, false}, Opening::replace},
    };
    for (const auto& [open, opening] : cases)
        EXPECT_EQ(h.model->inspector().memoryOpening(open), opening)
            << open.conversation << open.dirty;
}

// Builds a complete report with one file and one finding and sends it through the real parser, so
// the draft test works on the same type the window uses. The path src/a.ts is the same in the
// request, scope, file, finding and parser argument. The result is optional, so callers must check
// it.
std::optional<core::DazazodCheckDetails> codeCheck() {
    const Json report = {
        {"version", 1},
        {"id", "check-1"},
        {"generatedAt", 0},
        {"requestedPaths", {"src/a.ts"}},
        {"outcome", "findings"},
        {"summary", "One finding."},
        {"scope", "src/a.ts"},
        {"nextAction", "Repair the header."},
        {"files", Json::array({{{"path", "src/a.ts"}, {"hash", std::string(64, 'h')}}})},
        {"findings", Json::array({{{"id", "f1"},
                                   {"rule", "TRE-208"},
                                   {"severity", "warning"},
                                   {"path", "src/a.ts"},
                                   {"message", "Missing header."},
                                   {"remediation", "Add it."},
                                   {"line", 1},
                                   {"column", 1}}})},
        {"coverage",
         {{"relativeImports", 0},
          {"externalImports", 0},
          {"skipped", 0},
          {"omittedFindings", 0},
          {"limitations", Json::array()}}}};
    return core::DazazodCheckDetails::parse(report, "src/a.ts");
}

TEST(WorkspaceWindowControls, DraftCodeReviewWritesTheRequestIntoTheComposer) {
    WindowHarness h;
    h.connect({"dazazod-check-v1"});
    const auto details = codeCheck();
    // The details are dereferenced further down to build the expected draft, so a report that
    // failed to parse must end the test here.
    ASSERT_TRUE(details);
    h.view.composer = "Keep this existing draft.";
    // A stored report that is not on screen drafts nothing.
    h.model->inspector().setCodeCheck(details, false);
    h.model->inspector().draftCodeReview();
    EXPECT_EQ(h.view.composer, "Keep this existing draft.");
    EXPECT_FALSE(h.model->presentation().noticeVisible);

    h.model->inspector().setCodeCheck(details, true);
    h.model->inspector().draftCodeReview();
    // The review goes after the user's text, with a blank line between them, and the existing
    // draft is kept word for word.
    EXPECT_EQ(h.view.composer, "Keep this existing draft.\n\n" + details->reviewDraft());
    EXPECT_EQ(h.model->presentation().notice,
              "Review request added to your draft. Edit it, then choose Send when ready.");

    // The draft already fills the limit, so any addition is too long. The text must stay as it is,
    // neither cut nor partly extended, and the notice tells the user what to do.
    h.view.composer = std::string(16000, 'x'); // the fake client's instruction limit
    h.model->inspector().draftCodeReview();
    EXPECT_EQ(h.view.composer, std::string(16000, 'x'));
    EXPECT_EQ(h.model->presentation().notice,
              "Your draft is too long to add this review. Shorten it or copy the findings first.");
}

TEST(WorkspaceWindowControls, PanelRequestsCompleteWithWorkspaceClosedOnceTheModelIsGone) {
    auto h = std::make_unique<WindowHarness>();
    h->connect();
    // Both functions are taken while the model lives and kept beyond it, as a panel window that
    // outlasts the workspace would do.
    auto request = h->model->inspector().panelRequest();
    auto memory = h->model->inspector().memoryRequest();
    // Shows that the function works as long as the model exists, so the failures below come from
    // its absence.
    request("models.list", Json::object(), [](const core::RequestResult&) {});
    EXPECT_EQ(h->client->sent.back().method, "models.list");
    h->model.reset();
    // Runs the same check on both functions, since each has to detect the missing model for
    // itself.
    for (auto* send : {&request, &memory}) {
        std::vector<std::string> failures;
        (*send)("memory.list", Json::object(), [&](const core::RequestResult& r) {
            // Capturing the local list by reference works because the callback runs before the
            // call returns, with no queue in between.
            failures.push_back(r ? "ok" : core::errorMessage(r.error()));
        });
        EXPECT_EQ(failures, (std::vector<std::string>{"Workspace closed."})); // before returning
    }
}

// After an uncertain save the connection cannot be relied on, so the client that made the write is
// closed. A client that has since replaced it must not be.
TEST(WorkspaceWindowControls, AnUncertainMemorySaveDropsOnlyItsOwnClientOnce) {
    WindowHarness h;
    h.connect({"conversation-memory-v1"});
    auto memory = h.model->inspector().memoryRequest();
    std::vector<std::string> seen;
    const auto record = [&](const core::RequestResult& r) {
        seen.push_back(r ? "ok" : core::errorMessage(r.error()));
    };
    // The code counts, not the marker's text in a message.
    memory("memory.write", Json::object(), record);
    // The marker appears in the message but not as the failure's code, so the client stays open
    // and the text is passed on.
    h.client->replyFailure("memory.write", "Save failed: MEMORY_SAVE_UNCERTAIN");
    EXPECT_FALSE(h.client->isClosed);
    // Two writes are left pending, so that closing the client has another request to fail besides
    // the uncertain one.
    memory("memory.write", Json::object(), record);
    memory("memory.write", Json::object(), record);
    h.client->replyFailure("memory.write", core::RuntimeFailure{"MEMORY_SAVE_UNCERTAIN: the write may have landed",
                                                               false, "MEMORY_SAVE_UNCERTAIN"});
    EXPECT_TRUE(h.client->isClosed);
    // The client is failed first (its other pending write with it), then the memory window
    // gets the failure unchanged.
    EXPECT_EQ(seen, (std::vector<std::string>{"Save failed: MEMORY_SAVE_UNCERTAIN",
                                              "Disconnected · Connection closed.",
                                              "MEMORY_SAVE_UNCERTAIN: the write may have landed"}));

    // After a reconnect, a late uncertain failure of the old client leaves the new one alone.
    WindowHarness r;
    r.connect({"conversation-memory-v1"});
    // Taken before the client is replaced, and the write it sends stays pending on the old client.
    auto old = r.model->inspector().memoryRequest();
    old("memory.write", Json::object(), record);
    // Holds the old client so that it can still deliver its failure after the model has switched.
    auto oldClient = r.client;
    auto fresh = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    r.model->replaceClient(fresh);
    fresh->connect();
    // Carries the real code this time, so only the check of which client the failure came from
    // protects the new connection.
    oldClient->replyFailure("memory.write", core::RuntimeFailure{"MEMORY_SAVE_UNCERTAIN", false, "MEMORY_SAVE_UNCERTAIN"});
    EXPECT_FALSE(fresh->isClosed);
}

TEST(WorkspaceProbeSteps, MemoryIsTestedBeforeItsPrefixAndExactNamesRunTheTail) {
    using Step = core::WorkspaceProbeStep;
    // A step is split into prefix, name and a flag. Plain memory is a whole name with the flag
    // off, and it has no colon, so a test for the prefix alone would miss it.
    EXPECT_EQ(core::parseWorkspaceProbeStep("memory"), (Step{"", "memory", false}));
    // The prefix keeps its colon and the name is what follows it.
    EXPECT_EQ(core::parseWorkspaceProbeStep("memory:search"), (Step{"memory:", "search", false}));
    EXPECT_EQ(core::parseWorkspaceProbeStep("related:run"), (Step{"related:", "run", false}));
    EXPECT_EQ(core::parseWorkspaceProbeStep("walkthrough-queue"),
              (Step{"walkthrough-", "queue", false}));
    // Without the trailing dash this is no prefix match, so the whole name is kept and the flag is
    // set, in contrast to walkthrough-queue above.
    EXPECT_EQ(core::parseWorkspaceProbeStep("walkthrough"), (Step{"", "walkthrough", true}));
    // An unknown name is not rejected by the parser; it comes back whole, with the flag set like
    // any other exact name.
    EXPECT_EQ(core::parseWorkspaceProbeStep("no-such-step"), (Step{"", "no-such-step", true}));
    EXPECT_EQ(core::relatedEvidenceItem({"activity", "checkpoint", "run", "run"}, "run"), 3);
    // A name that is not in the list gives no position at all, rather than a number the caller
    // could use by mistake.
    EXPECT_EQ(core::relatedEvidenceItem({"activity"}, "run"), std::nullopt);
    // Extra keys and a different order are accepted, so new ones can be added freely, but removing
    // or renaming one listed here fails the test.
    EXPECT_THAT(core::workspaceProbeLayoutKeys(),
                ::testing::IsSupersetOf({"messageLayoutIssues",
                                         "messageContentFits",
                                         "selectedSurface",
                                         "contextVisible",
                                         "conversationSidebarVisible",
                                         "conversationCount",
                                         "deleteSheetVisible",
                                         "projectRun",
                                         "memory",
                                         "checkpoints",
                                         "messageRoles",
                                         "quickOpen",
                                         "modelPicker",
                                         "reasoningPicker",
                                         "actionPalette",
                                         "workspaceKey",
                                         "composerFocused",
                                         "conversation",
                                         "switchingConversation",
                                         "walkthrough",
                                         "windowFrameWidth",
                                         "windowFrameHeight",
                                         "controls",
                                         "destination",
                                         "navigationVisible",
                                         "inspectionPreview",
                                         "inspectionTitle",
                                         "inspectionPage",
                                         "canInspectBack",
                                         "canInspectForward",
                                         "recordedOutputAvailable",
                                         "relatedEvidence",
                                         "findBarVisible",
                                         "appearance",
                                         "forceStopAvailable",
                                         "composerUTF16Count",
                                         "draftSaveFailed",
                                         "submissionNeedsReconciliation",
                                         "notice"}));
}

} // namespace
