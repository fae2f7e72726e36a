// ctest-labels: s22
// The source control window's decisions through a scripted request callback: the status rows,
// control rules, diff reads, history rail, GitHub bar, actions and their notices, and the
// sign-in hand-off with a fake browser and terminal.
#include <sys/stat.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"
#include "VavevivCodeCore/source_control/SourceControlWindowModel.hpp"
#include "RecordingRequests.hpp"

namespace {

using vaveviv::core::BridgeError;
using vaveviv::core::ChangeItem;
using vaveviv::core::CommitGraphRail;
using vaveviv::core::Completion;
using vaveviv::core::GitGraphCommit;
using vaveviv::core::GitHubRemoteStatus;
using vaveviv::core::Json;
using vaveviv::core::RemoteBarControl;
using vaveviv::core::RemoteBarMenuItem;
using vaveviv::core::SourceControlRemoteBarState;
using vaveviv::core::SourceControlWindowModel;
using vaveviv::core::TerminalProgram;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

using Sent = vaveviv::testing::RecordingRequests<vaveviv::testing::MethodRequest>::Sent;

// A request callback that keeps every request until the test answers it.
struct ScriptedEngine {
    vaveviv::testing::RecordingRequests<vaveviv::testing::MethodRequest> sent{
        vaveviv::testing::Answered::dropped};

    vaveviv::core::SourceControlRequest callback() {
        return [this](const std::string& method, Json params, Completion completion) {
            sent.send({method, std::move(params)}, std::move(completion));
        };
    }
    std::vector<std::string> methods() const { return sent.methods(); }
    // Answers the oldest request of `method`; false when there is none.
    bool reply(const std::string& method, Json result) {
        return sent.answer(method, std::move(result));
    }
    bool fail(const std::string& method, const std::string& message) {
        return sent.fail(method, BridgeError{message});
    }
    const Sent* find(const std::string& method) const { return sent.pending(method); }
    std::size_t count(const std::string& method) const { return sent.count(method); }
};

// "M a.txt [Unstage]" for a file row, "STAGED CHANGES (1)" for a heading.
std::vector<std::string> describeRows(const SourceControlWindowModel& model) {
    std::vector<std::string> rows;
    for (const auto& item : model.items()) {
        if (item.isSectionHeader) {
            rows.push_back(SourceControlWindowModel::rowTitle(item));
            continue;
        }
        std::string row = item.statusBadge + " " + item.title + " [";
        bool first = true;
        for (const auto& button : SourceControlWindowModel::rowButtons(item)) {
            if (!first) row += ", ";
            row += button.toolTip;
            first = false;
        }
        rows.push_back(row + "]");
    }
    return rows;
}

Json entry(std::string path, std::string status, bool staged, bool unstaged, bool untracked) {
    const auto slash = path.rfind('/');
    return Json{{"path", path},
                {"name", slash == std::string::npos ? path : path.substr(slash + 1)},
                {"status", status},
                {"staged", staged},
                {"unstaged", unstaged},
                {"untracked", untracked}};
}

Json status(bool repo, bool remote, std::vector<Json> entries, int ahead = 0, int behind = 0) {
    return Json{{"isGitRepo", repo}, {"branch", "main"}, {"hasRemote", remote},
                {"ahead", ahead},    {"behind", behind}, {"entries", entries}};
}

Json merging(Json status) {
    status["merging"] = true;
    return status;
}

struct SourceControlModelTest : ::testing::Test {
    ScriptedEngine engine;
    std::shared_ptr<SourceControlWindowModel> model =
        SourceControlWindowModel::make("/work/projects/demo", engine.callback());
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;
    std::vector<TerminalProgram> terminalList{{"/usr/bin/xterm", "-e"}};
    bool terminalStarts = true;

    void SetUp() override {
        model->openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        model->startProgram = [this](const std::string& program,
                                     const std::vector<std::string>& arguments) {
            std::vector<std::string> line{program};
            line.insert(line.end(), arguments.begin(), arguments.end());
            started.push_back(line);
            return terminalStarts;
        };
        model->terminals = [this] { return terminalList; };
    }

    // Opens the window and answers its first status with `reply`, then drops the reads that
    // followed, so a test sees only what it provokes.
    void open(const Json& reply) {
        model->start();
        ASSERT_TRUE(engine.reply("changes.list", reply));
        engine.sent.forget();
    }
};

TEST_F(SourceControlModelTest, FirstOpeningListsSectionsLoadsTheFirstDiffAndReadsTheRepository) {
    model->start();
    model->present();
    EXPECT_EQ(engine.methods(), (std::vector<std::string>{"changes.list", "changes.list"}));
    EXPECT_EQ(engine.sent[0].params, Json::object());
    const auto reply = status(true, false,
                              {entry("a.txt", "modified", true, true, false),
                               entry("new.txt", "untracked", false, false, true)});
    ASSERT_TRUE(engine.reply("changes.list", reply));
    EXPECT_EQ(describeRows(*model),
              (std::vector<std::string>{"STAGED CHANGES (1)", "M a.txt [Unstage]", "CHANGES (2)",
                                        "M a.txt [Discard changes, Stage]", "U new.txt [Stage]"}));
    EXPECT_EQ(engine.methods(),
              (std::vector<std::string>{"changes.list", "changes.read", "git.branchList", "git.log",
                                        "git.githubStatus"}));
    EXPECT_EQ(engine.find("changes.read")->params,
              Json::parse(R"({"path":"a.txt","staged":true,"offset":0,"limit":65536})"));
    EXPECT_EQ(engine.find("git.log")->params, Json::object());
    EXPECT_EQ(model->diffTitle(), "a.txt (Staged)");
    EXPECT_EQ(model->diffMode(), 1);
    EXPECT_EQ(model->selectedRow(), 1);
    const auto& c = model->controls();
    EXPECT_EQ(c.syncStatus, "Local only");
    EXPECT_TRUE(c.remoteBannerShown);
    EXPECT_EQ(c.remoteBannerHeight, 38);
    EXPECT_FALSE(c.initBannerShown);
    EXPECT_EQ(c.initBannerHeight, 0);
    EXPECT_FALSE(c.fetch || c.pull || c.push || c.sync || c.commitPush);
    EXPECT_TRUE(c.commit && c.unstageAll && c.stageAll && c.stash && c.generate);
    EXPECT_FALSE(c.gitHubShown);

    // The second status reply finds a file selected and leaves selection and diff alone.
    ASSERT_TRUE(engine.reply("changes.list", reply));
    EXPECT_EQ(engine.count("changes.read"), 1U);
    EXPECT_EQ(model->selectedRow(), 1);

    ASSERT_TRUE(engine.reply("git.log",
                             Json::parse(R"({"commits":[{"hash":"1234567890abcdef",)"
                                         R"("subject":"init","isHead":true,)"
                                         R"("refs":["main","origin/main"]},{"shortHash":"x"}]})")));
    ASSERT_EQ(model->graph().rowCount(), 1U);
    const auto row = model->graph().row(0);
    EXPECT_EQ(row->badge, " main ");
    EXPECT_EQ(row->toolTip, "1234567 · init\n · ");
    EXPECT_TRUE(row->semibold);
    EXPECT_TRUE(row->rail.hollowDot());
    EXPECT_EQ(model->graph().repoName(), "demo");
    EXPECT_FALSE(model->graph().remoteButtonsEnabled());

    model->commitText = " \n ";
    model->commit(false, false);
    EXPECT_EQ(model->notice(), "Enter a commit message first.");
    EXPECT_EQ(engine.find("git.commit"), nullptr);

    model->commitText = "  fix: typo \n";
    model->commit(false, false);
    ASSERT_NE(engine.find("git.commit"), nullptr);
    EXPECT_EQ(engine.find("git.commit")->params,
              Json::parse(R"({"message":"fix: typo","autoStage":true,"push":false,)"
                          R"("amend":false})"));
}

TEST_F(SourceControlModelTest, AFailedCommitKeepsTheMessageAndReadsNothing) {
    open(status(true, false, {entry("a.txt", "modified", false, true, false)}));
    model->commitText = "fix: typo";
    model->commit(false, false);
    ASSERT_TRUE(engine.reply("git.commit", Json::parse(R"({"ok":false})")));
    EXPECT_EQ(model->notice(), "Git operation failed.");
    EXPECT_EQ(model->commitText, "fix: typo");
    EXPECT_TRUE(engine.sent.empty());
}

TEST_F(SourceControlModelTest, AfterACommitTheStatusIsReadAfreshAndTheCommittedDiffLeaves) {
    open(status(true, false, {entry("notes/hello.txt", "modified", false, true, false)}));
    ASSERT_EQ(model->selectedPath(), "notes/hello.txt");
    ASSERT_TRUE(model->controls().commit);
    engine.sent.forget();
    int told = 0;
    model->onRepositoryChanged = [&told] { ++told; };
    model->commitText = "add hello";
    model->commit(false, false);
    EXPECT_EQ(told, 0);
    ASSERT_TRUE(engine.reply("git.commit", {{"ok", true}, {"committed", true}}));
    EXPECT_EQ(told, 1) << "the navigator lists the committed files until it is told";
    const auto* read = engine.find("changes.list");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->params, (Json{{"refresh", true}})) << "the engine's cached status is stale";
    ASSERT_TRUE(engine.reply("changes.list", status(true, false, {})));
    EXPECT_FALSE(model->selectedPath());
    EXPECT_EQ(model->diffTitle(), "Select a file or commit to inspect its diff");
    EXPECT_FALSE(model->controls().commit);
    EXPECT_EQ(engine.count("changes.read"), 0U);
}

TEST_F(SourceControlModelTest, CommitRepliesFollowOneRule) {
    struct Case {
        const char* name;
        bool push;
        bool amend;
        std::optional<Json> reply; // nothing: an error reply
        std::string notice;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"success", false, false, Json::parse(R"({"ok":true,"summary":"[main 1] x"})"),
         "Committed changes.", true},
        {"no ok counts as success", false, false, Json::object(), "Committed changes.", true},
        {"amend", false, true, Json::parse(R"({"ok":true})"), "Committed changes.", true},
        {"pushed", true, false, Json::parse(R"({"ok":true,"pushed":true})"),
         "Committed and pushed.", true},
        {"engine refusal", false, false, Json::parse(R"({"ok":false,"error":"nothing to commit"})"),
         "nothing to commit", false},
        // The commit exists although its push failed: the field empties and the list is read
        // again, so the same commit is not made twice.
        {"push failed after commit", true, false,
         Json::parse(R"({"ok":false,"committed":true,"error":"rejected by hook"})"),
         "rejected by hook", true},
        {"push failed after commit without text", true, false,
         Json::parse(R"({"ok":false,"committed":true})"), "Git operation failed.", true},
        {"transport error", false, false, std::nullopt, "The engine stopped.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.sent.forget();
        model->commitText = "message";
        model->commit(c.push, c.amend);
        const auto* sent = engine.find("git.commit");
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->params["push"], c.push);
        EXPECT_EQ(sent->params["amend"], c.amend);
        if (c.reply) {
            ASSERT_TRUE(engine.reply("git.commit", *c.reply));
        } else {
            ASSERT_TRUE(engine.fail("git.commit", "The engine stopped."));
        }
        EXPECT_EQ(model->notice(), c.notice);
        EXPECT_EQ(model->commitText.empty(), c.cleared);
        EXPECT_EQ(engine.count("changes.list"), c.cleared ? 1U : 0U);
    }
}

TEST_F(SourceControlModelTest, StatusRowsTakeTheirSectionBadgesAndDefaults) {
    open(status(true, true,
                {entry("docs/r.md", "renamed", true, false, false),
                 entry("x/r2.md", "renamed", false, true, false),
                 entry("gone.txt", "deleted", false, true, false),
                 entry("add.txt", "added", true, false, false),
                 entry("u.txt", "deleted", false, false, true), Json{{"path", "anon"}},
                 Json{{"path", "odd"}, {"staged", "yes"}, {"status", 5}}}));
    EXPECT_EQ(describeRows(*model),
              (std::vector<std::string>{
                  "STAGED CHANGES (2)", "R r.md [Unstage]", "A add.txt [Unstage]", "CHANGES (5)",
                  "M r2.md [Discard changes, Stage]", "D gone.txt [Discard changes, Stage]",
                  "U u.txt [Stage]", "M File [Discard changes, Stage]",
                  "M File [Discard changes, Stage]"}));
    EXPECT_EQ(model->items()[1].path, "docs/r.md");
    EXPECT_EQ(model->items()[7].path, "anon");
    EXPECT_EQ(SourceControlWindowModel::badgeColor("U"), vaveviv::core::ColorRole::systemGreen);
    EXPECT_EQ(SourceControlWindowModel::badgeColor("D"), vaveviv::core::ColorRole::systemRed);
    EXPECT_EQ(SourceControlWindowModel::badgeColor("R"), vaveviv::core::ColorRole::systemOrange);
}

// An unmerged file is listed once, as a conflict, above the other sections; the notice left by
// the last action gives way to the merge, and Commit stays off until the last conflict is staged.
TEST_F(SourceControlModelTest, MergeConflictsAreListedApartAndHoldTheCommit) {
    open(status(true, true, {entry("a.txt", "modified", false, true, false)}));
    model->commitText = "Merge side";
    model->commit(false, false);
    ASSERT_TRUE(engine.reply("git.commit", {{"ok", true}, {"committed", true}}));
    ASSERT_EQ(model->notice(), "Committed changes.");
    ASSERT_TRUE(engine.reply(
        "changes.list",
        merging(status(true, true,
                       {entry("README.md", "conflicted", false, true, false),
                        entry("notes/shopping list.txt", "conflicted", false, true, false),
                        entry("src/app.py", "modified", true, false, false)}))));
    EXPECT_EQ(describeRows(*model),
              (std::vector<std::string>{"MERGE CONFLICTS (2)", "C README.md [Mark Resolved (Stage)]",
                                        "C shopping list.txt [Mark Resolved (Stage)]",
                                        "STAGED CHANGES (1)", "M app.py [Unstage]"}));
    EXPECT_EQ(model->controls().syncStatus, "Merge in progress · 2 conflicts · ↑0 ↓0");
    EXPECT_EQ(model->notice(),
              "Merge in progress: resolve the conflicts, stage the files, then commit.");
    EXPECT_FALSE(model->controls().commit);
    EXPECT_FALSE(model->controls().commitPush);
    EXPECT_EQ(SourceControlWindowModel::badgeColor("C"), vaveviv::core::ColorRole::systemRed);

    model->stageRow(model->items()[1]);
    const auto* staged = engine.find("git.stage");
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->params.value("path", std::string()), "README.md");
    ASSERT_TRUE(engine.reply("git.stage", Json{{"success", true}}));
    ASSERT_TRUE(engine.reply(
        "changes.list",
        merging(status(true, true,
                       {entry("README.md", "modified", true, false, false),
                        entry("notes/shopping list.txt", "conflicted", false, true, false)}))));
    EXPECT_EQ(model->controls().syncStatus, "Merge in progress · 1 conflict · ↑0 ↓0");
    EXPECT_FALSE(model->controls().commit) << "one conflict is left";
    model->refreshAll();
    ASSERT_TRUE(engine.reply("changes.list", merging(status(true, true, {entry(
                                                 "README.md", "modified", true, false, false)}))))
        << "the last one staged elsewhere";
    EXPECT_EQ(model->controls().syncStatus, "Merge in progress · conflicts resolved · ↑0 ↓0");
    EXPECT_TRUE(model->controls().commit);
    EXPECT_TRUE(model->controls().commitPush);
}

TEST_F(SourceControlModelTest, ControlRulesFollowRepositoryRemoteAndChanges) {
    struct Case {
        const char* name;
        Json reply;
        std::string sync, push, pull;
        bool init, bar, fetch, commit, commitPush, stageAll, unstageAll, branch;
    };
    const std::vector<Case> cases = {
        {"plain folder", status(false, false, {}), "Unversioned", "Push", "Pull", true, false,
         false, false, false, false, false, false},
        {"plain folder with entries",
         status(false, false, {entry("a", "added", false, false, true)}), "Unversioned", "Push",
         "Pull", true, false, false, false, false, false, false, false},
        {"clean local", status(true, false, {}), "Local only", "Push", "Pull", false, true, false,
         false, false, false, false, true},
        {"two ahead", status(true, true, {}, 2, 0), "↑2 ↓0", "Push ↑2", "Pull", false, false, true,
         false, false, false, false, true},
        {"three behind with changes",
         status(true, true, {entry("a", "modified", false, true, false)}, 0, 3), "↑0 ↓3", "Push",
         "Pull ↓3", false, false, true, true, true, true, false, true},
        {"staged only", status(true, true, {entry("a", "modified", true, false, false)}), "↑0 ↓0",
         "Push", "Pull", false, false, true, true, true, true, true, true},
        {"a merge with a conflict left",
         merging(status(true, true,
                        {entry("a", "modified", true, false, false),
                         entry("b", "conflicted", false, true, false)})),
         "Merge in progress · 1 conflict · ↑0 ↓0", "Push", "Pull", false, false, true, false, false,
         true, true, true},
        {"a conflict the engine lists without saying it merges",
         status(true, false,
                {entry("b", "conflicted", false, true, false),
                 entry("c", "conflicted", false, true, false)}),
         "Merge in progress · 2 conflicts · Local only", "Push", "Pull", false, true, false, false,
         false, true, false, true},
        {"a merge with every conflict resolved",
         merging(status(true, true, {entry("b", "modified", true, false, false)})),
         "Merge in progress · conflicts resolved · ↑0 ↓0", "Push", "Pull", false, false, true, true,
         true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.sent.forget();
        model->refreshAll();
        ASSERT_TRUE(engine.reply("changes.list", c.reply));
        const auto& k = model->controls();
        EXPECT_EQ(k.syncStatus, c.sync);
        EXPECT_EQ(k.pushTitle, c.push);
        EXPECT_EQ(k.pullTitle, c.pull);
        EXPECT_EQ(k.initBannerShown, c.init);
        EXPECT_EQ(k.initBannerHeight, c.init ? 42 : 0);
        EXPECT_EQ(k.remoteBannerShown, c.bar);
        EXPECT_EQ(k.remoteBannerHeight, c.bar ? 38 : 0);
        EXPECT_EQ(k.fetch && k.pull && k.push && k.sync, c.fetch);
        EXPECT_EQ(k.fetch || k.pull || k.push || k.sync, c.fetch);
        EXPECT_EQ(k.commit, c.commit);
        EXPECT_EQ(k.commitPush, c.commitPush);
        EXPECT_EQ(k.stageAll && k.stash && k.generate, c.stageAll);
        EXPECT_EQ(k.unstageAll, c.unstageAll);
        EXPECT_EQ(k.branchPopup && k.newBranch && k.popStash && k.amend, c.branch);
        const bool repo = c.reply["isGitRepo"].get<bool>();
        EXPECT_EQ(engine.count("git.branchList"), repo ? 1U : 0U);
        EXPECT_EQ(engine.count("git.githubStatus"), repo ? 1U : 0U);
        if (!repo) {
            EXPECT_EQ(model->graph().rowCount(), 0U);
            EXPECT_FALSE(model->graph().remoteButtonsEnabled());
        }
    }
}

TEST_F(SourceControlModelTest, AHeldGitSetupShowsTheRefusalAndOffersTheUsersAcceptance) {
    const std::string refusal =
        "The repository's git configuration changed during a turn; review it before using git here.";
    auto reply = status(false, false, {});
    reply["gitError"] = refusal;
    reply["gitErrorCode"] = "GIT_SETUP_CHANGED";
    open(reply);
    const auto& held = model->controls();
    EXPECT_TRUE(held.initBannerShown);
    EXPECT_EQ(held.initBannerText, refusal);
    EXPECT_EQ(held.initButtonTitle, "Use Git With This Setup");
    model->initializeRepository();
    EXPECT_EQ(engine.methods(), std::vector<std::string>{"git.acceptSetup"});
    ASSERT_TRUE(engine.reply("git.acceptSetup", Json{{"ok", true}}));
    EXPECT_EQ(engine.count("changes.list"), 1U) << "the status is read afresh";

    // Without a refusal the banner offers a new repository, as before.
    ASSERT_TRUE(engine.reply("changes.list", status(false, false, {})));
    EXPECT_EQ(model->controls().initBannerText, "This workspace is not a Git repository yet.");
    EXPECT_EQ(model->controls().initButtonTitle, "Initialize Git Repository");
    engine.sent.forget();
    model->initializeRepository();
    EXPECT_EQ(engine.methods(), std::vector<std::string>{"git.init"});
}

// A hold in a repository: the files that changed are listed first, each with its diff from
// the reply, git's own reads wait, and the banner offers both actions.
TEST_F(SourceControlModelTest, AHeldRepositoryListsTheChangedSetupFilesAndOffersToPutThemBack) {
    const std::string refusal =
        "The repository's git configuration changed during a turn; review it before using git here.";
    auto reply = status(true, false, {entry("a.txt", "modified", false, true, false)});
    reply["gitError"] = refusal;
    reply["gitErrorCode"] = "GIT_SETUP_CHANGED";
    reply["setupChanges"] = Json::array({Json{{"path", ".git/config"}, {"change", "changed"}, {"diff", "+\tfsmonitor = x\n"}},
                                         Json{{"path", ".git/hooks/pre-commit"}, {"change", "added"}, {"diff", ""}}});
    model->start();
    ASSERT_TRUE(engine.reply("changes.list", reply));
    EXPECT_EQ(engine.count("git.log"), 0U) << "held git is not read";
    EXPECT_EQ(engine.count("git.branchList"), 0U);
    EXPECT_EQ(engine.count("changes.read"), 0U) << "the first file's diff came with the status";
    const auto& c = model->controls();
    EXPECT_TRUE(c.initBannerShown);
    EXPECT_EQ(c.initBannerText, refusal);
    EXPECT_EQ(c.initButtonTitle, "Use Git With This Setup");
    EXPECT_TRUE(c.putBackShown);
    EXPECT_EQ(c.putBackTitle, "Put Back the Previous Setup");
    EXPECT_EQ(c.syncStatus, "Git held for review") << "a held repository is not unversioned";
    EXPECT_FALSE(c.commit);
    const auto& items = model->items();
    ASSERT_GE(items.size(), 3U);
    EXPECT_EQ(items[0].title, "GIT SETUP CHANGES");
    EXPECT_EQ(items[1].path, ".git/config");
    EXPECT_EQ(items[1].statusBadge, "M");
    EXPECT_EQ(items[2].statusBadge, "A");
    EXPECT_TRUE(SourceControlWindowModel::rowButtons(items[1]).empty());
    EXPECT_EQ(vaveviv::core::utf8(model->diffText().text()), "+\tfsmonitor = x\n") << "the first file, from the reply";
    model->selectRow(2);
    EXPECT_EQ(vaveviv::core::utf8(model->diffText().text()), "No diff for this file (added).");

    engine.sent.forget();
    int told = 0;
    model->onRepositoryChanged = [&told] { ++told; };
    model->putBackSetup();
    EXPECT_EQ(engine.methods(), std::vector<std::string>{"git.putBackSetup"});
    ASSERT_TRUE(engine.reply("git.putBackSetup", Json{{"ok", false}, {"error", "Part of it stayed."}}));
    EXPECT_EQ(engine.count("changes.list"), 1U) << "what stayed is listed again";
    EXPECT_EQ(told, 1) << "the navigator's hold is read again too";
}

// An untracked folder with a repository of its own is named for what it is, and its pane says
// where its changes are instead of "No diff available.".
TEST(SourceControlNestedRepository, AFolderWithItsOwnRepositoryIsNamedAndExplained) {
    vaveviv::testing::TempFolder temp;
    std::filesystem::create_directories(temp / "lib/.git");
    std::filesystem::create_directories(temp / "docs");
    ScriptedEngine engine;
    auto model = SourceControlWindowModel::make(temp.path(), engine.callback());
    model->start();
    ASSERT_TRUE(
        engine.reply("changes.list", status(true, false,
                                            {entry("lib", "untracked", false, false, true),
                                             entry("docs", "untracked", false, false, true)})));
    const auto& items = model->items();
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[1].title, "lib (Git repository)");
    EXPECT_TRUE(items[1].nestedRepository);
    EXPECT_EQ(items[2].title, "docs") << "a plain folder is a plain entry";
    EXPECT_FALSE(items[2].nestedRepository);
    engine.sent.forget();
    model->selectRow(1);
    EXPECT_EQ(engine.count("changes.read"), 0U) << "git has nothing to show inside it";
    EXPECT_EQ(model->diffTitle(), "lib (Git repository)");
    const auto shown = vaveviv::core::utf8(model->diffText().text());
    EXPECT_TRUE(shown.starts_with("lib is a Git repository of its own.")) << shown;
    model->selectRow(2);
    EXPECT_EQ(engine.count("changes.read"), 1U);
}

TEST_F(SourceControlModelTest, AFailedStatusShowsItsErrorAndKeepsTheRest) {
    open(status(true, false, {entry("a.txt", "modified", false, true, false)}));
    const auto rows = model->items();
    model->refreshAll();
    ASSERT_TRUE(engine.fail("changes.list", "Request timed out."));
    EXPECT_EQ(model->notice(), "Request timed out.");
    EXPECT_EQ(model->items(), rows);
    EXPECT_TRUE(model->isGitRepo());
}

TEST_F(SourceControlModelTest, DiffReadsSelectionAndScope) {
    model->start();
    ASSERT_TRUE(
        engine.reply("changes.list", status(true, false,
                                            {entry("a.txt", "modified", false, true, false),
                                             entry("b.txt", "modified", false, true, false)})));
    ASSERT_TRUE(engine.reply("changes.read", Json{{"text", "+added\n"}}));
    engine.sent.forget();
    EXPECT_EQ(vaveviv::core::utf8(model->diffText().text()), "+added\n");
    model->selectRow(0); // the heading: nothing
    EXPECT_TRUE(engine.sent.empty());
    model->selectRow(2);
    EXPECT_EQ(model->diffTitle(), "b.txt (Working Tree)");
    ASSERT_TRUE(engine.fail("changes.read", "gone")); // the old text stays under the new title
    EXPECT_EQ(vaveviv::core::utf8(model->diffText().text()), "+added\n");
    model->diffScopeChanged(1);
    EXPECT_EQ(engine.find("changes.read")->params["staged"], true);
    EXPECT_EQ(model->diffTitle(), "b.txt (Staged)");
    ASSERT_TRUE(engine.reply("changes.read", Json{{"text", ""}}));
    EXPECT_EQ(vaveviv::core::utf8(model->diffText().text()), "No diff available.");

    model->loadCommitDiff("abc");
    EXPECT_EQ(model->diffTitle(), "Commit abc");
    EXPECT_EQ(engine.find("git.show")->params,
              Json::parse(R"({"hash":"abc","offset":0,"limit":65536})"));
    ASSERT_TRUE(engine.reply("git.show", Json{{"text", 7}}));
    EXPECT_EQ(vaveviv::core::utf8(model->diffText().text()), "No diff for commit.");
    model->loadCommitDiff("0123456789");
    EXPECT_EQ(model->diffTitle(), "Commit 0123456");
    EXPECT_EQ(model->selectedPath(), "b.txt");
}

TEST_F(SourceControlModelTest, TheDiffHeaderFollowsWhatTheDiffPaneShows) {
    open(status(true, false, {entry("a.txt", "modified", false, true, false)}));
    model->selectRow(1);
    EXPECT_EQ(model->diffTitle(), "a.txt (Working Tree)");
    EXPECT_TRUE(model->diffScopeShown());
    // Staged meanwhile: the refreshed list has the file in the staged section only, and the
    // pane follows it there.
    engine.sent.forget();
    model->refreshAll();
    ASSERT_TRUE(engine.reply("changes.list",
                             status(true, false, {entry("a.txt", "modified", true, false, false)})));
    EXPECT_EQ(model->diffTitle(), "a.txt (Staged)");
    EXPECT_EQ(model->diffMode(), 1);
    ASSERT_NE(engine.find("changes.read"), nullptr);
    EXPECT_EQ(engine.find("changes.read")->params["staged"], true);

    // A commit's diff: no scope applies, and a file's late reply does not replace it.
    model->loadCommitDiff("abc");
    EXPECT_EQ(model->diffTitle(), "Commit abc");
    EXPECT_FALSE(model->diffScopeShown());
    ASSERT_TRUE(engine.reply("git.show", Json{{"text", "+commit\n"}}));
    ASSERT_TRUE(engine.reply("changes.read", Json{{"text", "+late file\n"}}));
    EXPECT_EQ(vaveviv::core::utf8(model->diffText().text()), "+commit\n");
    // A refresh keeps the commit on screen.
    model->refreshAll();
    ASSERT_TRUE(engine.reply("changes.list",
                             status(true, false, {entry("a.txt", "modified", true, false, false)})));
    EXPECT_EQ(model->diffTitle(), "Commit abc");
    EXPECT_EQ(engine.find("changes.read"), nullptr);
    // Choosing a file again brings the scope back.
    model->selectRow(1);
    EXPECT_EQ(model->diffTitle(), "a.txt (Staged)");
    EXPECT_TRUE(model->diffScopeShown());
}

TEST_F(SourceControlModelTest, AnEmptyChangeListSaysSo) {
    EXPECT_EQ(model->emptyListText(), "") << "nothing before the first status";
    open(status(true, false, {}));
    EXPECT_EQ(model->emptyListText(), "No changes in the working tree or index.");
    model->refreshAll();
    ASSERT_TRUE(engine.reply("changes.list",
                             status(true, false, {entry("a.txt", "modified", false, true, false)})));
    EXPECT_EQ(model->emptyListText(), "");
    // A folder without a repository shows its set-up banner instead.
    model->refreshAll();
    ASSERT_TRUE(engine.reply("changes.list", status(false, false, {})));
    EXPECT_EQ(model->emptyListText(), "");
}

TEST_F(SourceControlModelTest, ScopeSwitchWithoutAFileSendsNothing) {
    open(status(false, false, {}));
    model->diffScopeChanged(1);
    EXPECT_TRUE(engine.sent.empty());
}

TEST_F(SourceControlModelTest, GitOperationsShareOneReplyRule) {
    open(status(true, true, {entry("a.txt", "modified", false, true, false)}));
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string method;
        Json params;
        std::string success; // empty: the notice keeps its text
    };
    const ChangeItem row{false, "a.txt", "dir/a.txt", "M", false, true, false, 0};
    const std::vector<Case> cases = {
        {"stage row", [&] { model->stageRow(row); }, "git.stage", {{"path", "dir/a.txt"}}, ""},
        {"unstage row",
         [&] { model->unstageRow(row); },
         "git.unstage",
         {{"path", "dir/a.txt"}},
         ""},
        {"stage all", [&] { model->stageAll(); }, "git.stage", {{"all", true}}, ""},
        {"unstage all", [&] { model->unstageAll(); }, "git.unstage", {{"all", true}}, ""},
        {"discard",
         [&] { model->discard(row); },
         "git.discard",
         {{"path", "dir/a.txt"}},
         "Discarded a.txt."},
        {"switch",
         [&] { model->switchBranch("dev"); },
         "git.checkout",
         {{"target", "dev"}},
         "Switched to dev."},
        {"new branch",
         [&] { model->createBranch("  feature/x \n"); },
         "git.checkout",
         {{"target", "feature/x"}, {"create", true}},
         "Created and switched to feature/x."},
        {"fetch", [&] { model->fetch(); }, "git.fetch", Json::object(), "Fetched remote."},
        {"pull", [&] { model->pull(); }, "git.pull", Json::object(), "Pulled changes."},
        {"push", [&] { model->push(); }, "git.push", Json::object(), "Pushed to remote."},
        {"sync", [&] { model->sync(); }, "git.sync", Json::object(), "Synced with remote."},
        {"stash", [&] { model->stash(); }, "git.stash", Json::object(), "Stashed changes."},
        {"pop", [&] { model->popStash(); }, "git.stashPop", Json::object(),
         "Applied latest stash."},
        {"init", [&] { model->initializeRepository(); }, "git.init", Json::object(),
         "Initialized Git repository."},
        {"graph fetch", [&] { model->graph().fetch(); }, "git.fetch", Json::object(),
         "Fetched remote."},
        {"graph push", [&] { model->graph().push(); }, "git.push", Json::object(),
         "Pushed to remote."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int outcome = 0; outcome < 4; ++outcome) {
            engine.sent.forget();
            c.act();
            ASSERT_EQ(engine.methods(), std::vector<std::string>{c.method});
            EXPECT_EQ(engine.sent.front().params, c.params);
            if (outcome == 0) {
                ASSERT_TRUE(engine.fail(c.method, "Not a Git repository."));
                EXPECT_EQ(model->notice(), "Not a Git repository.");
            } else if (outcome == 1) {
                ASSERT_TRUE(engine.reply(c.method, Json::parse(R"({"ok":false})")));
                EXPECT_EQ(model->notice(), "Git operation failed.");
            } else if (outcome == 2) {
                ASSERT_TRUE(engine.reply(c.method, Json{{"ok", false}, {"error", "refused"}}));
                EXPECT_EQ(model->notice(), "refused");
            } else {
                ASSERT_TRUE(engine.reply(c.method, Json{{"summary", "ignored"}}));
                // Without a success notice of its own the row keeps the last one.
                EXPECT_EQ(model->notice(), c.success.empty() ? "refused" : c.success);
            }
            EXPECT_EQ(engine.count("changes.list"), outcome == 3 ? 1U : 0U);
        }
    }
}

TEST_F(SourceControlModelTest, BranchMenuFollowsTheBranchListReply) {
    open(status(true, false, {}));
    struct Case {
        const char* name;
        Json reply;
        std::vector<std::string> names;
        int selected;
    };
    const std::vector<Case> cases = {
        {"listed",
         Json::parse(R"({"branches":["dev","main"],"current":"main"})"),
         {"dev", "main"},
         1},
        {"no branches key", Json::parse(R"({"current":"dev"})"), {"main"}, -1},
        {"empty list", Json::parse(R"({"branches":[],"current":"dev"})"), {"dev"}, 0},
        {"not texts", Json::parse(R"({"branches":[1,2]})"), {"main"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->refreshAll();
        ASSERT_TRUE(engine.reply("changes.list", status(true, false, {})));
        ASSERT_TRUE(engine.reply("git.branchList", c.reply));
        EXPECT_EQ(model->branchNames(), c.names);
        EXPECT_EQ(model->selectedBranch(), c.selected);
        engine.sent.forget();
    }
    model->switchBranch("main"); // the current branch
    model->switchBranch("");
    model->createBranch(" \n\t");
    EXPECT_TRUE(engine.sent.empty());
}

TEST_F(SourceControlModelTest, DiscardUsesTheRowCopiedAtTheClick) {
    open(status(true, false,
                {entry("README.md", "modified", false, true, false),
                 entry("b.txt", "modified", false, true, false)}));
    const ChangeItem clicked = model->items()[1];
    EXPECT_EQ(SourceControlWindowModel::discardMessage(clicked), "Discard changes to README.md?");
    EXPECT_EQ(SourceControlWindowModel::discardInformativeText(clicked),
              "This will revert unstaged edits to README.md back to HEAD.");
    // A refresh while the sheet is up puts a staged section above the row.
    model->refreshAll();
    ASSERT_TRUE(
        engine.reply("changes.list", status(true, false,
                                            {entry("new.txt", "added", true, false, false),
                                             entry("README.md", "modified", false, true, false),
                                             entry("b.txt", "modified", false, true, false)})));
    engine.sent.forget();
    model->discard(clicked);
    ASSERT_EQ(engine.methods(), std::vector<std::string>{"git.discard"});
    EXPECT_EQ(engine.sent.front().params, (Json{{"path", "README.md"}}));
    ASSERT_TRUE(engine.reply("git.discard", Json{{"ok", true}}));
    EXPECT_EQ(model->notice(), "Discarded README.md.");
}

TEST_F(SourceControlModelTest, GenerateFillsTheFieldOrExplains) {
    open(status(true, false, {}));
    model->commitText = "old";
    model->generateCommitMessage();
    ASSERT_TRUE(engine.reply("git.generateCommitMessage",
                             Json{{"ok", true}, {"message", "docs: update a.md"}}));
    EXPECT_EQ(model->commitText, "docs: update a.md");
    EXPECT_EQ(model->notice(), "Generated commit message.");
    model->generateCommitMessage();
    ASSERT_TRUE(engine.reply("git.generateCommitMessage",
                             Json{{"ok", false}, {"error", "No changes to summarize."}}));
    EXPECT_EQ(model->notice(), "No changes to summarize.");
    model->generateCommitMessage();
    ASSERT_TRUE(engine.reply("git.generateCommitMessage", Json::object()));
    EXPECT_EQ(model->notice(), "Could not generate commit message.");
    EXPECT_EQ(model->commitText, "docs: update a.md");
    EXPECT_EQ(engine.count("changes.list"), 0U);
}

TEST_F(SourceControlModelTest, RemoteWebAddressesReachTheButtonOnlyWhenPlainWebLinks) {
    struct Case {
        std::string webUrl;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"https://github.com/o/r", true},
        {"http://git.example.org/o/r", true},
        {"https://user:ghp_x@github.com/o/r", false},
        {"https://ghp_x@github.com/o/r", false},
        {"file:///tmp", false},
        {"vscode://x", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.webUrl);
        model->refreshAll();
        ASSERT_TRUE(engine.reply("changes.list", status(true, true, {})));
        ASSERT_TRUE(
            engine.reply("git.githubStatus",
                         Json{{"hasRemote", true}, {"webUrl", c.webUrl}, {"remoteName", "o/r"}}));
        EXPECT_EQ(model->controls().gitHubShown, c.shown);
        if (c.shown) {
            EXPECT_EQ(model->controls().gitHubTitle, "o/r");
            EXPECT_EQ(model->controls().gitHubToolTip, "Open " + c.webUrl + " in your browser");
        } else {
            EXPECT_EQ(model->controls().gitHubToolTip.find("ghp_"), std::string::npos);
            EXPECT_EQ(model->controls().gitHubToolTip.find("file:"), std::string::npos);
        }
        opened.clear();
        model->openGitHub();
        EXPECT_EQ(opened,
                  c.shown ? std::vector<std::string>{c.webUrl} : std::vector<std::string>{});
        engine.sent.forget();
    }
}

TEST_F(SourceControlModelTest, SignInOpensOnlyGitHubPages) {
    open(status(true, false, {}));
    struct Case {
        const char* name;
        std::optional<Json> reply;
        std::string opened;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"error", std::nullopt, "https://github.com/login", "Opened GitHub in your browser."},
        {"device page", Json{{"openUrl", "https://github.com/login/device"}, {"summary", "Go."}},
         "https://github.com/login/device", "Go."},
        {"www host", Json{{"openUrl", "https://www.github.com/login"}},
         "https://www.github.com/login", "Opened GitHub sign-in in your browser."},
        {"script scheme", Json{{"openUrl", "javascript:alert(1)"}}, "https://github.com/login",
         "Opened GitHub sign-in in your browser."},
        {"local file", Json{{"openUrl", "file:///etc/passwd"}}, "https://github.com/login",
         "Opened GitHub sign-in in your browser."},
        {"other host", Json{{"openUrl", "https://evil.example/login"}}, "https://github.com/login",
         "Opened GitHub sign-in in your browser."},
        {"look-alike host", Json{{"openUrl", "https://github.com.evil.example/login"}},
         "https://github.com/login", "Opened GitHub sign-in in your browser."},
        {"plain http", Json{{"openUrl", "http://github.com/login"}}, "https://github.com/login",
         "Opened GitHub sign-in in your browser."},
        {"user information", Json{{"openUrl", "https://a@github.com/login"}},
         "https://github.com/login", "Opened GitHub sign-in in your browser."},
        {"nothing", Json::object(), "https://github.com/login",
         "Opened GitHub sign-in in your browser."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        model->remoteBar().signIn();
        EXPECT_EQ(model->notice(), "Opening GitHub sign-in…");
        EXPECT_TRUE(model->remoteBar().awaitingSignIn());
        if (c.reply) {
            ASSERT_TRUE(engine.reply("git.githubSignIn", *c.reply));
        } else {
            ASSERT_TRUE(engine.fail("git.githubSignIn", "boom"));
        }
        EXPECT_EQ(opened, std::vector<std::string>{c.opened});
        EXPECT_EQ(model->notice(), c.notice);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(engine.count("changes.list"), 0U);
    }
}

struct SignInScriptTest : SourceControlModelTest {
    TempFolder temp;
    std::string folder = temp / "private";
    std::string script = folder + "/vaveviv-github-signin.command";

    void SetUp() override {
        SourceControlModelTest::SetUp();
        writeFile(script, "#!/bin/sh\necho hi\n");
        ::chmod(folder.c_str(), 0700);
        ::chmod(script.c_str(), 0700);
        open(status(true, false, {}));
    }
    void signInWith(const std::string& path) {
        opened.clear();
        started.clear();
        model->remoteBar().signIn();
        ASSERT_TRUE(
            engine.reply("git.githubSignIn", Json{{"openPath", path},
                                                  {"openUrl", "https://github.com/login/device"},
                                                  {"summary", "Opened GitHub sign-in."}}));
    }
};

TEST_F(SignInScriptTest, APrivateScriptRunsInTheTerminalWithShAsSeparateArguments) {
    signInWith(script);
    EXPECT_EQ(started,
              (std::vector<std::vector<std::string>>{{"/usr/bin/xterm", "-e", "/bin/sh", script}}));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(model->notice(), "Opened GitHub sign-in.");
}

TEST_F(SignInScriptTest, AnythingElseStartsNothingAndOpensTheSignInPage) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare;
    };
    const std::vector<Case> cases = {
        {"link",
         [&] {
             const auto link = temp / "other/vaveviv-github-signin.command";
             std::filesystem::create_directories(temp / "other");
             ::chmod((temp / "other").c_str(), 0700);
             std::filesystem::create_symlink(script, link);
             return link;
         }},
        {"group-writable file",
         [&] {
             ::chmod(script.c_str(), 0770);
             return script;
         }},
        {"world-writable file",
         [&] {
             ::chmod(script.c_str(), 0702);
             return script;
         }},
        {"folder open to others",
         [&] {
             ::chmod(script.c_str(), 0700);
             ::chmod(folder.c_str(), 0755);
             return script;
         }},
        {"another name",
         [&] {
             ::chmod(folder.c_str(), 0700);
             const auto other = folder + "/run.sh";
             writeFile(other, "#!/bin/sh\n");
             ::chmod(other.c_str(), 0700);
             return other;
         }},
        {"relative", [&] { return std::string("vaveviv-github-signin.command"); }},
        {"dot-dot", [&] { return folder + "/../private/vaveviv-github-signin.command"; }},
        {"missing", [&] { return temp / "none/vaveviv-github-signin.command"; }},
        {"a folder",
         [&] {
             const auto named = temp / "dir/vaveviv-github-signin.command";
             std::filesystem::create_directories(named);
             ::chmod((temp / "dir").c_str(), 0700);
             return named;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signInWith(c.prepare());
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/login"});
        EXPECT_EQ(model->notice(), "Opened GitHub sign-in in your browser.");
    }
}

TEST_F(SignInScriptTest, NoTerminalThatStartsFallsBackToTheBrowser) {
    terminalList = {{"/usr/bin/gnome-terminal", "--"}, {"/usr/bin/xterm", "-e"}};
    terminalStarts = false;
    signInWith(script);
    EXPECT_EQ(started.size(), 2U);
    EXPECT_EQ(started[0],
              (std::vector<std::string>{"/usr/bin/gnome-terminal", "--", "/bin/sh", script}));
    EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/login"});
    EXPECT_EQ(model->notice(), "Opened GitHub sign-in in your browser.");
}

TEST(SourceControlTerminals, KnownTerminalsAreFoundOnThePathWithTheirRunOption) {
    TempFolder temp;
    for (const auto* name : {"xterm", "konsole", "mystery-term"}) {
        writeFile(temp / ("bin/" + std::string(name)), "#!/bin/sh\n", true);
    }
    writeFile(temp / "bin/gnome-terminal", "not executable\n");
    const auto found = vaveviv::core::availableTerminals(
        {{"PATH", temp / "bin"}, {"VAVEVIV_TERMINAL", "konsole"}});
    EXPECT_EQ(found, (std::vector<TerminalProgram>{{temp / "bin/konsole", "-e"},
                                                   {temp / "bin/xterm", "-e"}}));
    const auto unknown = vaveviv::core::availableTerminals(
        {{"PATH", temp / "bin"}, {"VAVEVIV_TERMINAL", temp / "bin/mystery-term"}});
    EXPECT_EQ(unknown, (std::vector<TerminalProgram>{{temp / "bin/konsole", "-e"},
                                                     {temp / "bin/xterm", "-e"}}));
    EXPECT_EQ(vaveviv::core::terminalRunOption("/usr/bin/gnome-terminal"), "--");
    EXPECT_EQ(vaveviv::core::terminalRunOption("xfce4-terminal"), "-x");
    EXPECT_EQ(vaveviv::core::terminalRunOption("x-terminal-emulator"), "-e");
}

TEST_F(SourceControlModelTest, PublishAndConnectReportAndRefresh) {
    open(status(true, false, {}));
    auto& bar = model->remoteBar();
    bar.repoName = "  ";
    bar.createAndPublish();
    EXPECT_EQ(model->notice(), "Creating new GitHub repository and uploading your project…");
    EXPECT_EQ(engine.find("git.publishGitHub")->params, (Json{{"visibility", "private"}}));
    EXPECT_TRUE(bar.isPublishing());
    bar.createAndPublish(); // ignored while publishing
    EXPECT_EQ(engine.count("git.publishGitHub"), 1U);
    ASSERT_TRUE(engine.reply("git.publishGitHub", Json{{"ok", false}}));
    EXPECT_FALSE(bar.isPublishing());
    EXPECT_EQ(model->notice(), "Could not create GitHub repository.");
    EXPECT_EQ(engine.count("changes.list"), 0U);

    bar.repoName = " site ";
    bar.visibilityIndex = 1;
    bar.createAndPublish();
    EXPECT_EQ(engine.find("git.publishGitHub")->params,
              Json({{"visibility", "public"}, {"name", "site"}}));
    ASSERT_TRUE(engine.fail("git.publishGitHub", "Request timed out."));
    EXPECT_FALSE(bar.isPublishing());
    EXPECT_EQ(model->notice(), "Request timed out.");
    bar.createAndPublish();
    ASSERT_TRUE(engine.reply("git.publishGitHub", Json{{"ok", true}}));
    EXPECT_EQ(model->notice(), "Created and published repository on GitHub.");
    EXPECT_EQ(engine.count("changes.list"), 1U);
    bar.createAndPublish();
    ASSERT_TRUE(engine.reply("git.publishGitHub",
                             Json{{"summary", "Created and published o/site on GitHub."}}));
    EXPECT_EQ(model->notice(), "Created and published o/site on GitHub.");

    engine.sent.forget();
    bar.customURL = "  o/r  ";
    bar.chooseMoreOption(1);
    EXPECT_TRUE(bar.showingManualLink());
    bar.connectLink();
    EXPECT_EQ(model->notice(), "Connecting your project to GitHub…");
    EXPECT_EQ(engine.find("git.connectRepo")->params, (Json{{"url", "o/r"}}));
    ASSERT_TRUE(engine.reply("git.connectRepo", Json{{"ok", true}, {"summary", "x"}}));
    EXPECT_EQ(model->notice(), "Connected to GitHub.");
    EXPECT_EQ(engine.count("changes.list"), 1U);

    engine.sent.forget();
    bar.checkSignIn();
    EXPECT_EQ(model->notice(), "Checking GitHub sign-in…");
    ASSERT_TRUE(
        engine.reply("git.githubStatus", Json{{"ghAuthenticated", true}, {"ghUser", "me"}}));
    EXPECT_EQ(model->notice(), "Checking GitHub sign-in…");
    EXPECT_EQ(bar.statusText(), "GitHub • @me");
}

TEST_F(SourceControlModelTest, NothingRunsAfterDisposal) {
    model->start();
    int changes = 0;
    model->onChange = [&](std::uint32_t) { ++changes; };
    model->dispose();
    ASSERT_TRUE(engine.reply("changes.list",
                             status(true, false, {entry("a", "added", true, false, false)})));
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(changes, 0);
    model->graph().rowClicked(0);
    model->graph().refresh();
    model->remoteBar().signIn();
    model->refreshAll();
    EXPECT_TRUE(engine.sent.empty());
}

TEST_F(SourceControlModelTest, RepliesAfterTheModelIsGoneAreDropped) {
    model->start();
    auto pending = std::move(engine.sent.front().completion);
    model.reset();
    pending(status(true, false, {})); // must not touch freed memory
    SUCCEED();
}

// The history pane draws one rail, whatever shape the history has: the engine's log lists
// commits newest first without parent links.
TEST(SourceControlGraph, TheRailStartsAtTheFirstDotAndEndsAtTheLast) {
    struct Case {
        const char* shape;
        std::size_t count;
        std::size_t head;
    };
    const std::vector<Case> cases = {{"single commit", 1, 0},
                                     {"linear", 3, 0},
                                     {"branch checked out below the tip", 4, 2},
                                     {"merge", 5, 0},
                                     {"octopus merge", 7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        Json commits = Json::array();
        for (std::size_t i = 0; i < c.count; ++i) {
            commits.push_back({{"hash", std::string(40, char('a' + i))},
                               {"subject", "s" + std::to_string(i)},
                               {"isHead", i == c.head}});
        }
        vaveviv::core::SourceControlGraphState graph;
        graph.update(GitGraphCommit::decodeList(Json{{"commits", commits}}), "repo", true);
        ASSERT_EQ(graph.rowCount(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            const auto row = graph.row(i);
            const auto line = row->rail.line(24);
            if (c.count == 1) {
                EXPECT_FALSE(line.has_value());
            } else if (i == 0) {
                EXPECT_EQ(line, (CommitGraphRail::Line{12, 24}));
            } else if (i + 1 == c.count) {
                EXPECT_EQ(line, (CommitGraphRail::Line{0, 12}));
            } else {
                EXPECT_EQ(line, (CommitGraphRail::Line{0, 24}));
            }
            EXPECT_EQ(row->rail.hollowDot(), i == c.head);
            EXPECT_EQ(row->semibold, i == c.head);
        }
        EXPECT_FALSE(graph.row(c.count).has_value());
    }
}

TEST(SourceControlGraph, DecodingDropsEntriesWithoutAHashAndFillsDefaults) {
    const auto commits = GitGraphCommit::decodeList(
        Json::parse(R"({"commits":[{"hash":"abc","refs":["","tag"]},{"hash":5},{"subject":"x"},)"
                    R"({"hash":"0123456789","shortHash":"01","refs":"main","isHead":"yes",)"
                    R"("author":"A","relativeTime":"2 days ago","subject":"two"},3]})"));
    ASSERT_EQ(commits.size(), 2U);
    EXPECT_EQ(commits[0].shortHash, "abc");
    EXPECT_EQ(commits[0].badge(), "");
    EXPECT_EQ(commits[1].refs, std::vector<std::string>{});
    EXPECT_FALSE(commits[1].isHead);
    EXPECT_EQ(commits[1].toolTip(), "01 · two\nA · 2 days ago");
    EXPECT_TRUE(GitGraphCommit::decodeList(Json{{"commits", "x"}}).empty());
    EXPECT_TRUE(GitGraphCommit::decodeList(Json::array()).empty());

    vaveviv::core::SourceControlGraphState graph;
    std::vector<std::string> selected;
    graph.onSelectCommit = [&](const std::string& hash) { selected.push_back(hash); };
    graph.update(commits, "r", false);
    EXPECT_FALSE(graph.remoteButtonsEnabled());
    graph.rowClicked(1);
    graph.rowClicked(1);
    graph.rowClicked(-1);
    graph.rowClicked(2);
    EXPECT_EQ(selected, (std::vector<std::string>{"0123456789", "0123456789"}));
    graph.dispose();
    graph.rowClicked(0);
    EXPECT_EQ(selected.size(), 2U);
}

TEST(GitHubRemoteBar, StatusDecodingTakesDefaultsAndSkipsIncompleteRepositories) {
    const auto status = GitHubRemoteStatus::parse(Json::parse(
        R"({"ghInstalled":true,"ghAuthenticated":"yes","ghUser":7,"webUrl":"https://x",)"
        R"("suggestedName":"demo","repos":[{"nameWithOwner":"o/a","url":"https://github.com/o/a"},)"
        R"({"nameWithOwner":"o/b","url":"https://github.com/o/b","isPrivate":false},)"
        R"({"nameWithOwner":"","url":"u"},{"nameWithOwner":"o/c"},{"url":"u"}]})"));
    EXPECT_TRUE(status.ghInstalled);
    EXPECT_FALSE(status.ghAuthenticated);
    EXPECT_EQ(status.ghUser, "");
    EXPECT_EQ(status.webUrl, "https://x");
    ASSERT_EQ(status.repos.size(), 2U);
    EXPECT_TRUE(status.repos[0].isPrivate);
    EXPECT_FALSE(status.repos[1].isPrivate);
    EXPECT_TRUE(
        GitHubRemoteStatus::parse(Json{{"repos", Json::array({1, Json::object()})}}).repos.empty());
    EXPECT_EQ(GitHubRemoteStatus::parse(Json("nonsense")), GitHubRemoteStatus::empty());

    SourceControlRemoteBarState bar;
    ASSERT_EQ(bar.menu().size(), 2U);
    EXPECT_EQ(bar.menu()[1].title, "Paste Repository Link…");
    bar.update(status);
    ASSERT_EQ(bar.menu().size(), 6U);
    EXPECT_EQ(bar.menu()[2].kind, RemoteBarMenuItem::Kind::separator);
    EXPECT_EQ(bar.menu()[3].title, "Or Connect Existing Repo");
    EXPECT_FALSE(bar.menu()[3].enabled);
    EXPECT_EQ(bar.menu()[4].title, "\U0001F512 o/a");
    EXPECT_EQ(bar.menu()[5].title, "\U0001F310 o/b");
    std::vector<std::string> connected;
    bar.onConnectRepo = [&](const std::string& url) { connected.push_back(url); };
    bar.chooseMoreOption(5);
    bar.chooseMoreOption(3);
    bar.chooseMoreOption(0);
    EXPECT_EQ(connected, std::vector<std::string>{"https://github.com/o/b"});
}

TEST(GitHubRemoteBar, StateTableAndNameField) {
    using C = RemoteBarControl;
    const auto shown = [](const SourceControlRemoteBarState& bar) {
        std::string flags;
        for (std::size_t i = 0; i < vaveviv::core::kRemoteBarControlCount; ++i) {
            flags += bar.visible(static_cast<C>(i)) ? 'V' : '-';
        }
        return flags;
    };
    SourceControlRemoteBarState bar;
    EXPECT_EQ(shown(bar), "V---V----V");
    EXPECT_EQ(bar.statusText(), "Back up & publish your project to GitHub");
    bar.signIn();
    EXPECT_EQ(shown(bar), "V---VV---V");
    EXPECT_EQ(bar.statusText(), "Finish signing in on GitHub, then click Check Sign-In");
    bar.update(GitHubRemoteStatus::parse(Json{{"suggestedName", "demo"}}));
    EXPECT_TRUE(bar.awaitingSignIn());
    EXPECT_EQ(shown(bar), "V---VV---V");
    EXPECT_EQ(bar.repoName, "demo");
    bar.repoName = "mine";
    bar.update(GitHubRemoteStatus::parse(
        Json{{"ghAuthenticated", true}, {"ghUser", ""}, {"suggestedName", "demo"}}));
    EXPECT_EQ(bar.repoName, "mine");
    EXPECT_FALSE(bar.awaitingSignIn());
    EXPECT_EQ(shown(bar), "VVVV-----V");
    EXPECT_EQ(bar.statusText(), "GitHub • @");

    bool focused = false;
    bar.onFocusPasteField = [&] { focused = true; };
    bar.chooseMoreOption(1);
    EXPECT_TRUE(focused);
    EXPECT_EQ(shown(bar), "------VVV-");
    EXPECT_EQ(bar.statusText(), "GitHub • @");
    int connects = 0;
    bar.onConnectRepo = [&](const std::string&) { ++connects; };
    bar.customURL = "   ";
    bar.connectLink();
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(bar.showingManualLink());
    bar.update(GitHubRemoteStatus::parse(Json{{"ghAuthenticated", true}}));
    EXPECT_TRUE(bar.showingManualLink());
    bar.customURL = "kept";
    bar.cancelLink();
    EXPECT_EQ(bar.customURL, "kept");
    EXPECT_EQ(shown(bar), "VVVV-----V");

    bar.setPublishing(true);
    EXPECT_EQ(bar.createTitle(), "Creating & Publishing…");
    EXPECT_FALSE(bar.createEnabled());
    EXPECT_FALSE(bar.inputsEnabled());
    bar.update(GitHubRemoteStatus::parse(Json{{"ghAuthenticated", true}}));
    EXPECT_EQ(bar.createTitle(), "Create & Publish to GitHub");
    EXPECT_TRUE(bar.inputsEnabled());
}

TEST(WebLinks, OnlyPlainHttpAndHttpsAddressesWithAHostPass) {
    struct Case {
        const char* text;
        bool safe;
        const char* host;
    };
    const std::vector<Case> cases = {
        {"https://github.com/o/r", true, "github.com"},
        {"HTTP://Example.ORG:8080/x?y#z", true, "example.org"},
        {"https://[::1]:3000/", true, "::1"},
        {"https://github.com", true, "github.com"},
        {"https://user:pw@github.com/o/r", false, ""},
        {"https://token@github.com", false, ""},
        {"https:///path", false, ""},
        {"https://host:port/", false, ""},
        {"file:///etc/passwd", false, ""},
        {"javascript:alert(1)", false, ""},
        {"vscode://x", false, ""},
        {"ftp://host/", false, ""},
        {"https://exa mple.com", false, ""},
        {"https://example.com/\n", false, ""},
        {"https://example.com\\@evil.example/", false, ""},
        {"https://bücher.example/", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vaveviv::core::isSafeWebLink(c.text), c.safe);
        if (c.safe) { EXPECT_EQ(vaveviv::core::parseWebLink(c.text)->host, c.host); }
    }
}

} // namespace

namespace {

TEST(SourceControlSettingsStore, PlainHostsAndHttpsPagesOnly) {
    TempFolder temp;
    vaveviv::core::SettingsStore store(temp / "config");
    EXPECT_EQ(vaveviv::core::sourceControlSettings(store).gitHubHost, "github.com");
    EXPECT_EQ(vaveviv::core::sourceControlSettings(store).signInPage, "https://github.com/login");
    store.setValue(vaveviv::core::kGitHubHostKey, "GHE.Example.com");
    store.setValue(vaveviv::core::kGitHubSignInPageKey, "https://ghe.example.com/login");
    auto settings = vaveviv::core::sourceControlSettings(store);
    EXPECT_EQ(settings.gitHubHost, "ghe.example.com");
    EXPECT_EQ(settings.signInPage, "https://ghe.example.com/login");
    store.setValue(vaveviv::core::kGitHubHostKey, "evil.example/x");
    store.setValue(vaveviv::core::kGitHubSignInPageKey, "http://ghe.example.com/login");
    settings = vaveviv::core::sourceControlSettings(store);
    EXPECT_EQ(settings.gitHubHost, "github.com");
    EXPECT_EQ(settings.signInPage, "https://github.com/login");

    // A configured host decides which engine addresses open.
    ScriptedEngine engine;
    auto model = SourceControlWindowModel::make(
        "/w", engine.callback(), {"ghe.example.com", "https://ghe.example.com/login"});
    std::vector<std::string> opened;
    model->openURL = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    model->remoteBar().signIn();
    ASSERT_TRUE(engine.reply("git.githubSignIn",
                             Json{{"openUrl", "https://ghe.example.com/login/device"}}));
    model->remoteBar().signIn();
    ASSERT_TRUE(engine.reply("git.githubSignIn", Json{{"openUrl", "https://github.com/login"}}));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://ghe.example.com/login/device",
                                                "https://ghe.example.com/login"}));
}

} // namespace
