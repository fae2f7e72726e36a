// ctest-labels: s25
// The code tutor window on a real repository with the real git and a fake host: what it shows
// once its git runs are in, its keys, its first page, the mentor page's busy look, failures,
// a missing host, a late answer, a stale diff after a file switch and refused switches.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/tutor/CodeTutorWindow.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "WidgetTestSupport.hpp"

#ifdef VAVEVIV_CORE_TEST_HOOKS

namespace {

using vaveviv::app::CodeTutorWindow;
using vaveviv::testing::TempFolder;
using vaveviv::testing::readFile;
using vaveviv::testing::waitFor;
using vaveviv::testing::writeFile;
namespace core = vaveviv::core;

// The tests that need the real git skip themselves when this program is absent.
constexpr const char* kGit = "/usr/bin/git";
const char* const kCommitted =
    "pub fn parse(s: &str) -> i32 {\n    s.len() as i32\n}\n\npub struct Token;\n";
const char* const kChanged =
    "pub fn parse(s: &str) -> i32 {\n    s.trim().len() as i32\n}\n\npub struct Token;\n";

// Answers only when the test says so.
struct FakeHost {
    // Both lists grow together: answers[i] settles the question in prompts[i]. A question stays
    // pending until the test calls its answer.
    std::vector<std::string> prompts;
    std::vector<CodeTutorWindow::Answer> answers;
    // The returned function keeps a pointer to this host, so the host must stay in place and
    // outlive the window that asks through it.
    CodeTutorWindow::AskTutor ask() {
        return [this](const std::string& prompt, CodeTutorWindow::Answer answer) {
            prompts.push_back(prompt);
            answers.push_back(std::move(answer));
        };
    }
};

// Member order matters. The window is declared last and so destroyed first, while the host, the
// lists its callbacks write to and the temporary folder still exist; repo is built from temp and
// must follow it.
struct TutorWindow : ::testing::Test {
    TempFolder temp;
    std::string repo = temp / "repo";
    core::TutorGit git;
    FakeHost host;
    std::vector<int> jumps;
    // Holds the line of the declaration sent to the main chat, or nullopt when the window sends
    // none.
    std::vector<std::optional<int>> chats;
    std::unique_ptr<CodeTutorWindow> window;

    void SetUp() override {
        std::filesystem::create_directories(temp / "home");
        std::filesystem::create_directories(repo);
        // An empty home folder and no system configuration keep the machine's own git settings
        // from changing the output the tests compare.
        git.environment = core::Environment{{"HOME", temp / "home"},
                                            {"GIT_CONFIG_NOSYSTEM", "1"},
                                            {"PATH", "/usr/bin:/bin"}};
    }
    // The command is wrapped in single quotes, so it must not contain one itself. A failed ASSERT
    // leaves only this helper: the test is marked as failed, but its body runs on.
    void sh(const std::string& command) {
        const auto full = "cd '" + repo + "' && HOME='" + temp / "home" +
                          "' GIT_CONFIG_NOSYSTEM=1 sh -c '" + command + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << command;
    }
    // The repository of the check: src/lib.rs committed, then line 2 changed.
    void makeRepository() {
        sh("git init -q");
        writeFile(repo + "/src/lib.rs", kCommitted);
        // The empty home folder holds no name or e-mail, and git refuses to commit without them,
        // so both are passed for this one command.
        sh("git add -A && git -c user.name=t -c user.email=t@t commit -q -m c");
        writeFile(repo + "/src/lib.rs", kChanged);
    }
    // Builds the window from the text on disk at this moment, so files must be written first. It
    // neither shows the window nor waits for git. A second call replaces the earlier window, which
    // makes control pointers taken from it invalid.
    void open(const std::string& path, bool withChat = true, bool withHost = true) {
        const auto source = readFile(repo + "/" + path);
        const auto name = std::filesystem::path(path).filename().string();
        CodeTutorWindow::AskInChat chat;
        // Left empty, this function stands for a workspace without a main chat.
        if (withChat)
            chat = [this](std::optional<core::CodeDeclaration> d) {
                chats.push_back(d ? std::optional(d->line) : std::nullopt);
            };
        window = std::make_unique<CodeTutorWindow>(
            name, path, repo, source, core::CodeOutline::declarations(source, path),
            [this](const core::CodeDeclaration& d) { jumps.push_back(d.line); }, chat,
            withHost ? host.ask() : CodeTutorWindow::AskTutor(), git);
    }
    // Git results arrive in the background, so tests read the window only after this returns true.
    // It cannot succeed while a git run is being held back.
    bool settled() { return waitFor([&] { return window->backgroundWork() == 0; }); }
    CodeTutorWindow::Controls controls() { return window->controls(); }
};

TEST_F(TutorWindow, ShowsTheChangedDeclarationOfTheRepository) {
    if (!core::isExecutableFile(kGit)) GTEST_SKIP() << "git is not installed at /usr/bin/git";
    makeRepository();
    open("src/lib.rs");
    window->present();
    ASSERT_TRUE(settled());
    const auto d = window->diagnostics();
    const std::vector<std::string> shown{d.title, d.badge, d.category, d.counter,
                                         d.jump,  d.popup.at(0), std::to_string(d.turns),
                                         d.status};
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Code Tutor \u2014 lib.rs", "Recent changes: +1 / -1 lines (1 touched)",
                         "Changed", "Step 1 of 1", "Jump to Line 1",
                         "\u25CF lib.rs  \u2014  src/lib.rs", "0",
                         "Go back and forth freely \u2014 your mentor sees the file, recent diff, "
                         "and your prior questions."}));
    // Only src/lib.rs differs from the commit, so the list of recent files has this one entry.
    EXPECT_EQ(d.popup.size(), 1u);
    const auto c = controls();
    // Button 0 is "Changed", picked at the start because the diff touches a declaration; button 1
    // is "All".
    EXPECT_TRUE(c.categories->button(0)->isChecked());
    EXPECT_FALSE(c.mentorCard->isHidden());
    EXPECT_EQ(c.detailTitle->text(), "parse");
    EXPECT_EQ(window->windowFilePath(), "src/lib.rs");
    EXPECT_NE(c.contextLabel->text().toStdString().find("Recent changes: +1"), std::string::npos);

    // Under "All" both declarations are listed and the first is selected.
    c.categories->button(1)->click();
    EXPECT_EQ(window->diagnostics().counter, "Step 1 of 2");
    EXPECT_FALSE(c.previous->isEnabled());
    EXPECT_TRUE(c.next->isEnabled());
    c.next->click();
    EXPECT_EQ(window->diagnostics().jump, "Jump to Line 5");
    EXPECT_TRUE(c.mentorCard->isHidden());

    // Return in the list jumps to the selected declaration; Escape closes the window.
    c.list->setFocus();
    QTest::keyClick(c.list, Qt::Key_Return);
    EXPECT_EQ(jumps, std::vector<int>{5});
    c.jump->click();
    EXPECT_EQ(jumps, (std::vector<int>{5, 5}));
    QTest::keyClick(c.list, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// The folder is never made a repository here: the tab titles and the closing keys do not depend on
// git.
TEST_F(TutorWindow, TheFirstTabReadsItsTitleAndTheKeyboardClosesTheWindow) {
    writeFile(repo + "/a.rs", "fn alpha() {}\n");
    open("a.rs");
    window->present();
    ASSERT_TRUE(settled());
    auto c = controls();
    // A button shows "&&" as one "&": the title is escaped once, not twice.
    EXPECT_EQ(c.overviewTab->text(), QStringLiteral("Overview && Map"));
    EXPECT_EQ(c.tutorTab->text(), QStringLiteral("1-on-1 Tutor"));

    // Escape closes the window from its fields too; so does Ctrl+W.
    for (const auto& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // Each pass closes the window, so it is presented again. Closing only hides it, and the
        // same object is used for both key sequences.
        window->present();
        window->activateWindow();
        // Keyboard focus and shortcuts work only in the active window, and the window system may
        // activate it some time after the request.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // With the cursor in the search field, Escape reaches a text field first and must still
        // close the window.
        c.search->setFocus();
        QTest::keySequence(window.get(), keys);
        EXPECT_FALSE(window->isVisible());
    }
}

// With no declaration to list, the overview would have nothing to show, so the mentor page comes
// first. The texts that normally name a declaration fall back to the file name or to a neutral
// wording.
TEST_F(TutorWindow, AFolderWithoutGitAndAFileWithoutDeclarationsOpensOnTheMentor) {
    writeFile(repo + "/notes.txt", "plain words\n");
    open("notes.txt");
    window->present();
    ASSERT_TRUE(settled());
    const auto c = controls();
    EXPECT_TRUE(c.tutorTab->isChecked());
    EXPECT_TRUE(c.overviewPage->isHidden());
    EXPECT_FALSE(c.tutorPage->isHidden());
    // Focus may arrive only after the window has become active, so the test waits for it.
    EXPECT_TRUE(waitFor([&] { return c.input->hasFocus(); }));
    const auto d = window->diagnostics();
    EXPECT_EQ(d.counter, "0 of 0");
    EXPECT_EQ(d.jump, "Jump to Code");
    EXPECT_FALSE(c.jump->isEnabled());
    EXPECT_EQ(d.badge, "No Git history");
    // Without git there is no list of changed files, and the popup holds just the open file.
    EXPECT_EQ(d.popup, std::vector<std::string>{"Current: notes.txt"});
    EXPECT_EQ(c.detailTitle->text(), "notes.txt");
}

// The turn count runs through the whole test: each question adds one, and so does each answer,
// empty answer or failure.
TEST_F(TutorWindow, WhileAQuestionIsPendingTheInputsAreDisabled) {
    writeFile(repo + "/a.rs", "fn alpha() {}\n");
    open("a.rs");
    window->present();
    ASSERT_TRUE(settled());
    auto c = controls();
    c.tutorTab->click();
    // Blank input is not sent. It also stays in the field, whereas a real question clears it.
    c.input->setText(QStringLiteral("   "));
    QTest::keyClick(c.input, Qt::Key_Return);
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_EQ(c.input->text(), "   ");

    // A chip asks at once, without going through the input field. From here until the answer is
    // called, a second question must not get out.
    c.chips[0]->click();
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_FALSE(c.input->isEnabled());
    EXPECT_FALSE(c.ask->isEnabled());
    for (auto* chip : c.chips) EXPECT_FALSE(chip->isEnabled());
    EXPECT_EQ(window->diagnostics().status, "Your mentor is preparing an explanation\u2026");
    EXPECT_NE(c.transcript->toPlainText().toStdString().find("YOU \u00B7 alpha (Line 1)"),
              std::string::npos);

    // "Discuss 1-on-1 →" only switches the page while the question is out.
    c.overviewTab->click();
    // Once nothing is pending, this button also asks a question, as the end of the test shows.
    // Here the prompt count staying at 1 proves that it did not.
    c.discuss->click();
    EXPECT_TRUE(c.tutorTab->isChecked());
    EXPECT_EQ(host.prompts.size(), 1u);
    EXPECT_EQ(window->diagnostics().turns, 1);

    // An answer of nothing but white space counts as empty. It still ends the wait and becomes a
    // turn with a fixed text, so the count goes from 1 to 2.
    host.answers[0](std::string(" \n "));
    EXPECT_TRUE(c.input->isEnabled());
    EXPECT_TRUE(c.chips[3]->isEnabled());
    EXPECT_EQ(window->diagnostics().turns, 2);
    EXPECT_NE(c.transcript->toPlainText().toStdString().find("No response received."),
              std::string::npos);

    // A failure shows as a turn and in the status line.
    c.input->setText(QStringLiteral("Why?"));
    c.ask->click();
    EXPECT_TRUE(c.input->text().isEmpty());
    // A failure arrives through the same callback as an error value. Its text appears bare in the
    // status line and with a prefix in the transcript.
    host.answers[1](std::unexpected(std::string("Workspace closed.")));
    EXPECT_EQ(window->diagnostics().status, "Workspace closed.");
    EXPECT_NE(c.transcript->toPlainText().toStdString().find("Tutor unavailable: Workspace closed."),
              std::string::npos);

    // Discuss about the selection once nothing is pending.
    c.overviewTab->click();
    c.discuss->click();
    ASSERT_EQ(host.prompts.size(), 3u);
    // Only the end of the prompt is compared, so the context placed before the question can change
    // without breaking this test.
    EXPECT_TRUE(host.prompts[2].ends_with(
        "Developer's question: As a clear, precise senior mentor guiding a junior developer, "
        "explain `alpha`: what it is attempting to do in this pass, what makes any recent "
        "changes viable and safe, how it fits the architecture, and how to internalize the "
        "reasoning."));
    EXPECT_NE(c.transcript->toPlainText().toStdString().find("& why its pass is viable"),
              std::string::npos);

    // After dispose the late answer is ignored.
    window->dispose();
    // The host may answer after the window has been disposed, so the callback must still be
    // callable. The turns stay at question, answer, question, failure, question: 5, where an
    // accepted answer would make 6.
    host.answers[2](std::string("late"));
    EXPECT_EQ(window->diagnostics().turns, 5);
}

// Without a host the question is dropped: the field is cleared and the status line gives the
// reason, but no turn is added. Without a chat the button for it is hidden.
TEST_F(TutorWindow, WithoutHostOrChatTheirControlsSaySo) {
    writeFile(repo + "/a.rs", "fn alpha() {}\n");
    open("a.rs", false, false);
    window->present();
    ASSERT_TRUE(settled());
    auto c = controls();
    EXPECT_TRUE(c.sendToMain->isHidden());
    c.tutorTab->click();
    c.input->setText(QStringLiteral("Hello"));
    c.ask->click();
    EXPECT_EQ(window->diagnostics().status,
              "Connect to ZIVI in the workspace to chat 1-on-1 with your mentor.");
    EXPECT_EQ(window->diagnostics().turns, 0);
    EXPECT_TRUE(c.input->text().isEmpty());

    open("a.rs", true, false);
    // The earlier pointers belong to the window that open has just replaced, so they are fetched
    // again.
    c = controls();
    EXPECT_FALSE(c.sendToMain->isHidden());
    c.sendToMain->click();
    EXPECT_EQ(chats, std::vector<std::optional<int>>{1});
}

// A git stand-in whose diff of a.rs waits for a release file, so a switch to b.rs overtakes it.
TEST_F(TutorWindow, AStaleDiffIsDroppedAndEscapingSwitchesAreRefused) {
    std::filesystem::create_directories(repo + "/.git");
    writeFile(repo + "/a.rs", "fn alpha() {}\n");
    writeFile(repo + "/b.rs", "fn beta() {}\n");
    writeFile(temp / "outside.rs", "fn secret() {}\n");
    // The link's path lies inside the repository but its target does not, so a check of the path
    // text alone would let it through.
    std::filesystem::create_symlink(temp / "outside.rs", repo + "/link.rs");
    const auto release = temp / "release";
    // An assertion that ends the test early must still let the waiting diff finish, or the
    // window's teardown would wait for it for ever.
    struct ReleaseWhenDone {
        std::string file;
        // This local object is destroyed before the fixture's window, so the release file exists
        // by the time the window waits for its git runs.
        ~ReleaseWhenDone() { writeFile(file, ""); }
    } releaseWhenDone{release};
    git.program = temp / "git-stand-in";
    // The script picks its answer from the arguments: a diff call must end in the file's name
    // after two dashes, and any other call prints nothing and succeeds. The doubled backslashes
    // leave the escapes to the shell's printf, which turns them into line breaks and the zero
    // bytes that separate the status entries.
    writeFile(git.program,
              "#!/bin/sh\n"
              "case \"$*\" in\n"
              "  *status*) printf ' M a.rs\\0 M b.rs\\0 M ../outside.rs\\0 M link.rs\\0' ;;\n"
              "  *'-- a.rs') while [ ! -e '" + release + "' ]; do sleep 0.02; done\n"
              "    printf '@@ -1 +1,2 @@\\n-fn alph() {}\\n+fn alpha() {}\\n+x\\n' ;;\n"
              "  *'-- b.rs') printf '@@ -1 +1 @@\\n-fn bet() {}\\n+fn beta() {}\\n' ;;\n"
              "esac\n",
              true);
    open("a.rs");
    // settled() would not do here, because the diff of a.rs is still held back and the background
    // work cannot reach zero.
    ASSERT_TRUE(waitFor([&] { return window->recentChangedFiles().size() == 4; }));
    const auto files = window->recentChangedFiles();
    // The position in this list is used as the popup's index, so both must keep the same order. A
    // missing path gives the list's size, which is no valid entry.
    const auto indexOf = [&](const std::string& path) {
        return static_cast<int>(std::find(files.begin(), files.end(), path) - files.begin());
    };
    auto c = controls();
    // Setting a combo box's index from code does not emit activated, so the signal a user's choice
    // would send is emitted directly.
    Q_EMIT c.recentFiles->activated(indexOf("b.rs"));
    ASSERT_TRUE(waitFor([&] { return window->outline().filePath() == "b.rs"; }));
    ASSERT_TRUE(waitFor([&] { return !window->outline().recentDiffText().empty(); }));
    // The two diffs have different counts: one taken from a.rs would read +2 / -1.
    EXPECT_EQ(window->diagnostics().badge, "Recent changes: +1 / -1 lines (1 touched)");
    EXPECT_EQ(window->diagnostics().title, "Code Tutor \u2014 b.rs");
    EXPECT_EQ(window->diagnostics().popup.at(static_cast<std::size_t>(indexOf("b.rs"))),
              "\u25CF b.rs  \u2014  b.rs");
    // Now the diff of a.rs finishes, after the one of b.rs. It belongs to a file that is no longer
    // open and must not replace the text or the badge.
    writeFile(release, "");
    ASSERT_TRUE(settled());
    EXPECT_EQ(window->outline().recentDiffText(), "@@ -1 +1 @@\n-fn bet() {}\n+fn beta() {}\n");
    EXPECT_EQ(window->diagnostics().badge, "Recent changes: +1 / -1 lines (1 touched)");

    // One path climbs out of the repository by its name, the other through a link. The window must
    // stay on b.rs for both.
    for (const char* refused : {"../outside.rs", "link.rs"}) {
        Q_EMIT c.recentFiles->activated(indexOf(refused));
        ASSERT_TRUE(settled());
        EXPECT_EQ(window->outline().filePath(), "b.rs") << refused;
    }
}

// The name is printed on failure because the loop checks all the symbols from one line.
TEST(TutorSymbols, EveryOutlineCategoryAndTheTutorButtonHaveAnImage) {
    for (const char* name :
         {"function", "cube", "doc.plaintext", "square.stack", "folder", "tag", "sparkles"})
        EXPECT_FALSE(vaveviv::app::symbolImage(QString::fromUtf8(name)).isNull()) << name;
}

} // namespace

#endif
