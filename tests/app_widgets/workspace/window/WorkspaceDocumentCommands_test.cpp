// ctest-labels: s20
// The profile switch and the CI gate over a fake client: what each reply changes, and that a
// reply arriving after a reconnect or once the window is closing changes nothing.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::ExecutionPostureStop;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;

// Starts profile switches and CI gate runs through the window's navigation, answers them by hand
// on the fake client and reads the outcome from the model and the labels. A request stays open
// until the test replies, so a reconnect or a closing window can be placed between question and
// answer. The notice is shared by both commands and holds the latest message, so it is checked
// right after the step that should have set it.
struct DocumentCommandsFixture : vaveviv::testing::WindowFixture {
    void SetUp() override { build().connected().open(); }
    std::string notice() const { return window->model().presentation().notice; }
    QString child(const char* name) const {
        return window->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
};

TEST_F(DocumentCommandsFixture, AProfileReplyTakesOverTheProfileAndItsPosture) {
    window->navigation().switchAgentProfile("strict-ci");
    ASSERT_EQ(client->sent.back().method, "profile.set");
    EXPECT_EQ(client->sent.back().params, (Json{{"id", "strict-ci"}}));
    // Taken before the reply, so that the checks below measure steps from here: +1 for a posture
    // that was taken over, and still +1 after one that could not be read.
    const auto generation = window->model().posture().postureGeneration();
    ASSERT_TRUE(client->reply(
        "profile.set", {{"activeProfile", {{"id", "strict-ci"}, {"name", "Strict CI Guardian"}}},
                        {"posture", "plan"}}));
    EXPECT_EQ(window->model().posture().activeProfileID(), "strict-ci");
    EXPECT_EQ(window->model().posture().activePosture(),
              ExecutionPostureStop{ExecutionPostureStop::plan});
    EXPECT_EQ(window->model().posture().postureGeneration(), generation + 1);
    EXPECT_EQ(notice(), "Active profile switched to Strict CI Guardian.");
    // The posture came from the engine, so taking it over must not send a further request.
    EXPECT_EQ(client->methods().back(), "profile.set") << "the posture is not sent back";

    // An unreadable posture keeps the posture; the profile still changes.
    window->navigation().switchAgentProfile("other");
    // This reply also has no name, so the notice falls back to the id.
    ASSERT_TRUE(
        client->reply("profile.set", {{"activeProfile", {{"id", "other"}}}, {"posture", "?"}}));
    EXPECT_EQ(window->model().posture().activeProfileID(), "other");
    EXPECT_EQ(window->model().posture().postureGeneration(), generation + 1);
    EXPECT_EQ(notice(), "Active profile switched to other.");

    window->navigation().switchAgentProfile("nope");
    // A failed switch shows the error text as it came and leaves the profile from the previous
    // reply, "other", in force.
    ASSERT_TRUE(client->replyFailure("profile.set", "Unknown profile: nope"));
    EXPECT_EQ(notice(), "Unknown profile: nope");
    EXPECT_EQ(window->model().posture().activeProfileID(), "other");
}

TEST_F(DocumentCommandsFixture, RepliesAfterAReconnectOrWhileClosingChangeNothing) {
    window->navigation().switchAgentProfile("strict-ci");
    window->navigation().runDazCiGate();
    // Both requests are still open on the old client when the new one takes its place.
    auto fresh = std::make_shared<FakeWorkspaceClient>();
    window->model().replaceClient(fresh);
    fresh->connect();
    // Read after the reconnect, since connecting may change the notice by itself.
    const auto before = notice();
    // The old client still delivers its replies, as the assertions confirm, so it is the window
    // that has to drop them.
    ASSERT_TRUE(client->reply("profile.set", {{"activeProfile", {{"id", "strict-ci"}}}}));
    ASSERT_TRUE(client->reply("ci_gate.run", Json::object()));
    EXPECT_EQ(window->model().posture().activeProfileID(), "ruzedozev-architect");
    EXPECT_EQ(notice(), before);

    window->navigation().runDazCiGate();
    // Closing is set after the request and before its reply. The running notice therefore stays,
    // where an accepted reply would have replaced it with a verdict.
    window->model().setClosing();
    ASSERT_TRUE(fresh->reply("ci_gate.run", Json::object()));
    EXPECT_EQ(notice(), "Running VAVEVIV-DAZ strict CI gate…");
}

TEST_F(DocumentCommandsFixture, AGateReplyWithNoFieldsIsShownAsAFailedReport) {
    window->navigation().runDazCiGate();
    EXPECT_EQ(notice(), "Running VAVEVIV-DAZ strict CI gate…");
    ASSERT_TRUE(client->reply("ci_gate.run", Json::object()));
    // A missing verdict counts as a failure, and missing counts and duration are shown as 0.
    EXPECT_EQ(notice(), "VAVEVIV-DAZ CI Gate FAILED · 0 blocking · 0 advisory (0ms)");
    EXPECT_EQ(child("inspectorTitle"), QStringLiteral("VAVEVIV-DAZ CI Gate (FAIL)"));
    EXPECT_EQ(child("pageLabel"),
              QString::fromUtf8("theme=strict · phase=ci · 0 blocking · 0 advisory · 0ms"));
    EXPECT_FALSE(
        window->findChild<QPlainTextEdit*>(QStringLiteral("inspection"))->toPlainText().isEmpty());

    // A quiet pass changes only the notice.
    window->findChild<QLabel*>(QStringLiteral("inspectorTitle"))->setText(QStringLiteral("Other"));
    window->navigation().runDazCiGate();
    ASSERT_TRUE(
        client->reply("ci_gate.run", {{"passed", true}, {"summary", ""}, {"durationMs", 840}}));
    EXPECT_EQ(notice(), "VAVEVIV-DAZ CI Gate PASSED · 0 blocking · 0 advisory (840ms)");
    // The title was set to "Other" before the run, so a report opened in the inspector would have
    // overwritten it.
    EXPECT_EQ(child("inspectorTitle"), QStringLiteral("Other"));
}

TEST_F(DocumentCommandsFixture, NothingIsSentWhileDisconnected) {
    client->ready = false;
    // The number of requests is compared, not the last method, because opening the window may have
    // sent some already.
    const auto sent = client->sent.size();
    window->navigation().switchAgentProfile("strict-ci");
    window->navigation().runDazCiGate();
    EXPECT_EQ(client->sent.size(), sent);
    EXPECT_NE(notice(), "Running VAVEVIV-DAZ strict CI gate…");
}

} // namespace
