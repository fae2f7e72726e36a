// ctest-labels: s16
// Request completions with rules of their own: the project task list's single flight, its
// ignored failures and stale replies, and the branch check before a loaded document opens.
#include <gtest/gtest.h>

#include "tasks/TaskContextModelTestAccess.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using vaveviv::core::InspectedDocument;
using vaveviv::core::Json;
using vaveviv::core::ProjectTaskFilter;
using vaveviv::testing::RunControlHarness;

// Drives the window model against a fake client whose replies the tests send by hand, so state can
// change between a request and its answer. The task list tests count the list requests sent: one
// in flight holds back further ones, and its completion, good or bad, decides whether one more
// goes out. The document tests answer a branch request with a reply or a failure and look at which
// hook ran. Each test connects the harness before it asks for anything.
Json revisionPage(std::int64_t revision, std::int64_t offset = 0) {
    // An empty page whose numbers agree at any offset: at 20 the total and nextOffset are 20 as
    // well, and limited is true because the page leaves tasks out.
    return {{"revision", revision}, {"total", offset},       {"offset", offset},
            {"nextOffset", offset}, {"limited", offset > 0}, {"tasks", Json::array()}};
}

struct TaskList : ::testing::Test {
    RunControlHarness h;
    void SetUp() override { h.connect({"project-tasks-v1"}); }
    std::size_t lists() const { return h.sentOf("project.tasks.list").size(); }
    // Needs a list request already sent, since back() on an empty result is undefined.
    Json lastParams() const { return h.sentOf("project.tasks.list").back()->params; }
};

TEST_F(TaskList, OneRequestInFlightWithOneQueuedRepeat) {
    h.model->taskContext().refreshProjectTasks();
    h.model->taskContext().refreshProjectTasks();
    h.model->taskContext().refreshProjectTasks();
    EXPECT_EQ(lists(), 1u);
    EXPECT_EQ(lastParams(), (Json{{"filters", Json::array()}, {"offset", 0}}));
    EXPECT_TRUE(h.model->taskContext().projectTasksLoading());
    h.client->reply("project.tasks.list", revisionPage(1));
    EXPECT_EQ(lists(), 2u) << "the repeat asked for meanwhile";
    h.client->reply("project.tasks.list", revisionPage(1));
    EXPECT_EQ(lists(), 2u);
    EXPECT_FALSE(h.model->taskContext().projectTasksLoading());
    ASSERT_TRUE(h.model->taskContext().projectTasks());
    EXPECT_EQ(h.model->taskContext().projectTaskDisplayedRevision(), 1);
}

TEST_F(TaskList, ARefusedRequestClearsTheFlightAndDoesNotLoop) {
    // The client fails the request inside the call itself. A repeat sent from that completion
    // would be refused in the same way and never end.
    h.client->refusal =
        "ZIVI is unavailable or has too many pending requests. Your draft is preserved.";
    h.model->taskContext().refreshProjectTasks();
    EXPECT_FALSE(h.model->taskContext().projectTasksLoading())
        << "cleared before refreshProjectTasks returned";
    EXPECT_FALSE(h.model->presentation().noticeVisible) << "the failure is not shown";
    h.client->refusal.reset();
    h.model->taskContext().refreshProjectTasks();
    EXPECT_EQ(lists(), 1u) << "a later refresh is not blocked";
}

TEST_F(TaskList, AFailureAfterAFilterChangeLeadsToExactlyOneMoreRequest) {
    h.model->taskContext().refreshProjectTasks();
    const auto filter = *ProjectTaskFilter::make(ProjectTaskFilter::Field::owner,
                                                 ProjectTaskFilter::Operator::isValue, "ana");
    h.model->taskContext().changeProjectTaskFilters({filter});
    EXPECT_EQ(lists(), 1u);
    h.client->replyFailure("project.tasks.list", "This view took too long to load.");
    EXPECT_EQ(lists(), 2u);
    EXPECT_EQ(lastParams()["filters"], Json::array({filter.wireValue()}));
    // No change is waiting this time, so a second failure ends the sequence; a list that keeps
    // failing is not asked for in a loop.
    h.client->replyFailure("project.tasks.list", "This view took too long to load.");
    EXPECT_EQ(lists(), 2u);
    EXPECT_FALSE(h.model->presentation().noticeVisible);
}

TEST_F(TaskList, AReplyForAnOlderOffsetIsNotKeptAndAsksOnceMore) {
    h.model->taskContext().refreshProjectTasks();
    // Sets the offset without going through paging, so no repeat is waiting; the second request
    // below comes from the mismatch between the reply's offset 0 and the model's 20.
    vaveviv::core::TaskContextModelTestAccess::setProjectTaskOffset(h.model->taskContext(), 20);
    h.client->reply("project.tasks.list", revisionPage(3));
    EXPECT_FALSE(h.model->taskContext().projectTasks());
    ASSERT_EQ(lists(), 2u);
    EXPECT_EQ(lastParams()["offset"], 20);
    h.client->reply("project.tasks.list", revisionPage(3, 20));
    EXPECT_EQ(lists(), 2u);
    ASSERT_TRUE(h.model->taskContext().projectTasks());
    EXPECT_EQ(h.model->taskContext().projectTasks()->offset, 20);
}

TEST_F(TaskList, AnOlderRevisionOrAnInvalidPageChangesNothing) {
    h.model->taskContext().refreshProjectTasks();
    h.client->reply("project.tasks.list", revisionPage(3));
    ASSERT_EQ(h.model->taskContext().projectTaskRevision(), 3);
    // The event raises the known revision to 5 while the page on display is still 3. A reply of 4
    // is newer than the display but older than the event, so it has to be refused.
    h.event("project.tasks_updated", {{"revision", 5}});
    h.model->taskContext().refreshProjectTasks();
    h.client->reply("project.tasks.list", revisionPage(4));
    EXPECT_EQ(h.model->taskContext().projectTaskDisplayedRevision(), 3);
    h.model->taskContext().refreshProjectTasks();
    // Revision 9 is high enough, but the page lacks its other fields and is refused whole. The 9
    // must not be remembered either, or the page of revision 5 below would count as old.
    h.client->reply("project.tasks.list", {{"revision", 9}});
    EXPECT_EQ(h.model->taskContext().projectTaskDisplayedRevision(), 3);
    h.model->taskContext().refreshProjectTasks();
    h.client->reply("project.tasks.list", revisionPage(5));
    EXPECT_EQ(h.model->taskContext().projectTaskDisplayedRevision(), 5);
}

TEST(TaskListCapability, NothingIsAskedWithoutTheCapability) {
    RunControlHarness h;
    h.connect();
    h.model->taskContext().refreshProjectTasks();
    EXPECT_TRUE(h.sentOf("project.tasks.list").empty());
    EXPECT_FALSE(h.model->taskContext().projectTasksLoading());
}

// Records which hook ran and with what, so a test can also show that neither did.
struct RecordingDocuments final : vaveviv::core::WorkspaceDocumentHooks {
    std::vector<std::string> presented;
    std::vector<std::pair<std::string, bool>> failures;
    void presentDocument(const InspectedDocument& document) override {
        presented.push_back(document.path);
    }
    void inspectionFailed(const std::string& message, bool initial) override {
        failures.emplace_back(message, initial);
    }
};

TEST(DocumentBranchCheck, OpensOnlyOnTheRecordedBranch) {
    struct Case {
        const char* name;
        std::optional<Json> reply; // none: the request fails
        bool presented;
        std::string failure;
    };
    // A reply without a branch is treated like a changed branch: the document opens only when the
    // reply names the recorded one.
    const std::vector<Case> cases = {
        {"same branch", Json{{"branch", "main"}}, true, ""},
        {"another branch", Json{{"branch", "topic"}}, false,
         "The branch changed while loading this document. Use Reload to open the current version."},
        {"no branch", Json::object(), false,
         "The branch changed while loading this document. Use Reload to open the current version."},
        {"a failure", std::nullopt, false, "This view took too long to load."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunControlHarness h;
        RecordingDocuments documents;
        h.model->inspector().setDocumentHooks(&documents);
        h.connect();
        h.model->inspector().checkDocumentBranch({"bytes", "doc.pdf", "pdf", std::nullopt}, "main");
        // Asks whether the optional holds a value, not what the value is, so the empty object of
        // "no branch" still goes out as a reply.
        if (c.reply)
            h.client->reply("workspace.branch", *c.reply);
        else
            h.client->replyFailure("workspace.branch", "This view took too long to load.");
        EXPECT_EQ(documents.presented.size(), c.presented ? 1u : 0u);
        if (c.failure.empty()) {
            EXPECT_TRUE(documents.failures.empty());
        } else {
            ASSERT_EQ(documents.failures.size(), 1u);
            EXPECT_EQ(documents.failures[0], std::make_pair(c.failure, true));
        }
    }
}

TEST(DocumentBranchCheck, AReplyAfterAnotherInspectionBeganIsDropped) {
    RunControlHarness h;
    RecordingDocuments documents;
    h.model->inspector().setDocumentHooks(&documents);
    h.connect();
    h.model->inspector().checkDocumentBranch({"bytes", "doc.pdf", "pdf", std::nullopt}, "main");
    // Disposing the model after the request makes its answer stale. Even a matching branch must
    // then reach neither hook.
    h.model->dispose();
    h.client->reply("workspace.branch", {{"branch", "main"}});
    EXPECT_TRUE(documents.presented.empty());
    EXPECT_TRUE(documents.failures.empty());
}

} // namespace
