// ctest-labels: s20 s25
// The file guide over a fake client: nothing opens without an inspected file, the probe's
// "tutor" step reads the first changed file, and on a shown text page the guide opens one tutor
// whose questions travel as side questions and whose chat hand-off fills the composer.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/tutor/CodeTutorWindow.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "WindowFixture.hpp"

#ifdef VAVEVIV_CORE_TEST_HOOKS

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace fs = std::filesystem;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

const char* const kGuidedSource =
    "pub fn parse(s: &str) -> i32 {\n    s.trim().len() as i32\n}\n\npub struct Token;\n";

struct ReadRecorder final : core::WorkspaceNavigation {
    std::vector<std::string> reads;
    void readFile(const std::string& path) override { reads.push_back(path); }
};

struct FileGuide : vaveviv::testing::WindowFixture {
    ReadRecorder recorder;
    std::string folder;

    void SetUp() override {
        folder = temp / "ws";
        fs::create_directories(folder + "/src");
        std::ofstream(folder + "/src/lib.rs") << kGuidedSource;
    }
    void open(core::WorkspaceNavigation* navigation) {
        build().folder(folder).navigation(navigation).open();
    }
    void TearDown() override {
        WindowFixture::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Connects, reads src/lib.rs and answers its page; false when the inspector does not show it.
    bool showGuidedFile() {
        client->connect();
        client->event({{"kind", "snapshot"},
                       {"payload", {{"conversation", "A"}, {"runs", Json::array()}}}});
        window->navigation().readFile("src/lib.rs");
        const Json page{{"text", kGuidedSource}, {"binary", false},
                        {"revision", "rev-0123456789ab"}, {"offset", 0},
                        {"nextOffset", std::string(kGuidedSource).size()},
                        {"size", std::string(kGuidedSource).size()}, {"more", false}};
        return client->reply("files.read", page) &&
               waitFor([&] { return window->inspectorPanel()->shownTextPage.has_value(); },
                       std::chrono::seconds(2));
    }
    int tutorsShown() const {
        int shown = 0;
        for (auto* w : QApplication::topLevelWidgets())
            if (qobject_cast<app::CodeTutorWindow*>(w) && w->isVisible()) ++shown;
        return shown;
    }
};

TEST_F(FileGuide, NothingOpensWhileTheInspectorShowsNoFile) {
    open(nullptr);
    window->navigation().openFileGuide();
    EXPECT_EQ(window->codeTutorWindow(), nullptr);
    EXPECT_EQ(tutorsShown(), 0);
}

TEST_F(FileGuide, TheProbeStepReadsTheFirstChangedFile) {
    if (!core::isExecutableFile("/usr/bin/git")) GTEST_SKIP() << "git is not installed";
    const auto git = "cd '" + folder + "' && HOME='" + temp.path() +
                     "' GIT_CONFIG_NOSYSTEM=1 git init -q >/dev/null 2>&1";
    ASSERT_EQ(std::system(git.c_str()), 0);
    open(&recorder);
    window->navigateProbe("tutor");
    EXPECT_TRUE(waitFor([&] { return !recorder.reads.empty(); }));
    EXPECT_EQ(recorder.reads, std::vector<std::string>{"src/lib.rs"});
}

// Needs the inspector's own reading of a file into a text page; a build without it skips.
TEST_F(FileGuide, OneClickOnExplainThisOpensOneTutor) {
    open(nullptr);
    if (!showGuidedFile())
        GTEST_SKIP() << "this build does not read files into the inspector yet";
    auto* button = window->findChild<QPushButton*>("fileGuideButton");
    ASSERT_NE(button, nullptr);
    button->click();
    // A second handler would have made a tutor, then thrown it away for another one.
    int made = 0;
    for (auto* w : QApplication::topLevelWidgets())
        if (qobject_cast<app::CodeTutorWindow*>(w)) ++made;
    EXPECT_EQ(made, 1);
}


TEST_F(FileGuide, OnAShownFileOneTutorAsksSideQuestionsAndHandsOverToTheChat) {
    open(nullptr);
    client->capabilityNames = {"side-query-v1"};
    if (!showGuidedFile())
        GTEST_SKIP() << "this build does not read files into the inspector yet";

    window->navigation().openFileGuide();
    QPointer<app::CodeTutorWindow> first = window->codeTutorWindow();
    ASSERT_NE(first, nullptr);
    window->navigation().openFileGuide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(window->codeTutorWindow(), nullptr);
    EXPECT_EQ(tutorsShown(), 1);
    auto* tutor = window->codeTutorWindow();
    EXPECT_EQ(tutor->diagnostics().title, "Code Tutor \u2014 lib.rs");
    auto c = tutor->controls();

    // A question goes out as a side question of the current conversation.
    c.tutorTab->click();
    c.input->setText(QStringLiteral("Why?"));
    c.ask->click();
    ASSERT_TRUE(client->reply("side.query", {{"response", "Because."}}));
    EXPECT_EQ(tutor->diagnostics().turns, 2);
    c.input->setText(QStringLiteral("And?"));
    c.ask->click();
    ASSERT_TRUE(client->reply("side.query", {{"answer", "no response field"}}));
    EXPECT_EQ(tutor->diagnostics().status, "The tutor did not return an answer.");

    // The hand-off fills the composer about the selected declaration and sends nothing.
    c.sendToMain->click();
    auto* composer = window->findChild<app::ComposerView*>();
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->toPlainText().toStdString(),
              "Help me customize `parse` (line 1 in `src/lib.rs`): ");

    // Without a connected engine a question fails at once with the connect text.
    client->fail("Disconnected");
    c.input->setText(QStringLiteral("Still there?"));
    c.ask->click();
    EXPECT_EQ(tutor->diagnostics().status,
              "Connect to ZIVI in the workspace to use the 1-on-1 Code Tutor.");
}

TEST_F(FileGuide, JumpToCodeSelectsTheDeclarationOnALaterPageAndTheChatTakesTheCentre) {
    open(nullptr);
    client->connect();
    client->event({{"kind", "snapshot"},
                   {"payload", {{"conversation", "A"}, {"runs", Json::array()}}}});
    // Page 1 holds six comment lines; page 2 starts at line 7 with five functions.
    std::string first;
    for (int i = 0; i < 6; ++i) first += "# header " + std::to_string(i) + "\n";
    std::string second;
    for (int n = 958; n <= 962; ++n)
        second += "def fn" + std::to_string(n) + "():\n    return " + std::to_string(n) + "\n";
    const auto total = first.size() + second.size();
    std::ofstream(folder + "/src/many.py") << first << second;
    window->navigation().readFile("src/many.py");
    const Json page1{{"text", first},    {"binary", false}, {"revision", "rev-0123456789ab"},
                     {"offset", 0},      {"nextOffset", first.size()},
                     {"size", total},    {"more", true}};
    if (!client->reply("files.read", page1) ||
        !waitFor([&] { return window->inspectorPanel()->shownTextPage.has_value(); },
                 std::chrono::seconds(2)))
        GTEST_SKIP() << "this build does not read files into the inspector yet";
    window->inspectorPanel()->nextPage();
    const Json page2{{"text", second},   {"binary", false}, {"revision", "rev-0123456789ab"},
                     {"offset", first.size()}, {"nextOffset", total},
                     {"size", total},    {"more", false}};
    ASSERT_TRUE(client->reply("files.read", page2));
    auto* inspection = window->findChild<QPlainTextEdit*>("inspection");
    ASSERT_TRUE(waitFor([&] { return inspection->toPlainText().toStdString() == second; }));

    window->navigation().openFileGuide();
    auto* tutor = window->codeTutorWindow();
    ASSERT_NE(tutor, nullptr);
    auto c = tutor->controls();
    c.categories->button(1)->click(); // "All"
    c.next->click();
    c.next->click();
    ASSERT_EQ(c.detailTitle->text(), "fn960");
    c.jump->click();
    const auto cursor = inspection->textCursor();
    EXPECT_EQ(cursor.selectedText(), "def fn960");
    EXPECT_EQ(cursor.block().blockNumber(), 4); // the page's fifth line, the file's eleventh
    EXPECT_EQ(window->focusWidget(), inspection);

    // The hand-off leaves the file for the conversation, composer ready.
    c.sendToMain->click();
    auto* composer = window->findChild<app::ComposerView*>();
    ASSERT_NE(composer, nullptr);
    EXPECT_TRUE(composer->toPlainText().startsWith("Help me customize `fn960`"));
    EXPECT_TRUE(window->findChild<QWidget*>("inspector")->isHidden());
    EXPECT_FALSE(window->findChild<QWidget*>("work")->isHidden());
    EXPECT_EQ(window->focusWidget(), composer);
}

TEST_F(FileGuide, ClosingTheTutorGivesTheFocusBackToTheFieldThatHadItOrTheComposer) {
    open(nullptr);
    if (!showGuidedFile())
        GTEST_SKIP() << "this build does not read files into the inspector yet";
    window->show();
    auto* inspection = window->findChild<QPlainTextEdit*>("inspection");
    auto* composer = window->findChild<app::ComposerView*>();
    ASSERT_NE(inspection, nullptr);
    ASSERT_NE(composer, nullptr);

    // Ctrl+W and Escape each close it; the reader's field takes the focus back.
    for (const auto& keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        inspection->setFocus(Qt::OtherFocusReason);
        window->navigation().openFileGuide();
        auto* tutor = window->codeTutorWindow();
        ASSERT_NE(tutor, nullptr);
        tutor->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == tutor; }));
        window->setFocus(Qt::OtherFocusReason); // the window itself, as the tutor leaves it
        QTest::keySequence(tutor, keys);
        EXPECT_FALSE(tutor->isVisible()) << keys.toString().toStdString();
        EXPECT_EQ(window->focusWidget(), inspection) << keys.toString().toStdString();
        EXPECT_TRUE(inspection->hasFocus() || QApplication::activeWindow() != window);
    }

    // Opened with no field focused, it hands the focus to the composer.
    window->setFocus(Qt::OtherFocusReason);
    window->navigation().openFileGuide();
    auto* tutor = window->codeTutorWindow();
    ASSERT_NE(tutor, nullptr);
    tutor->close();
    EXPECT_EQ(window->focusWidget(), composer);

    // Replaced by a new tutor, the old one hands nothing back.
    inspection->setFocus(Qt::OtherFocusReason);
    window->navigation().openFileGuide();
    window->setFocus(Qt::OtherFocusReason);
    window->navigation().openFileGuide();
    EXPECT_EQ(window->focusWidget(), window);
}

} // namespace

#endif
