// ctest-labels: s20
// The inspector's documents against the built engine in a Git workspace: an edited page is
// saved exactly (line ends and mode kept) only over the bytes it was read from and only inside
// the workspace, the CI gate reports its verdict after a long run without failing the client,
// and the profile switch takes over the engine's answer.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "AppTestSupport.hpp"
#include "engine/EngineFixture.hpp"
#include "VavevivCode/navigation/FileReveal.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCodeCore/inspector/InspectedFileSave.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace fs = std::filesystem;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;
using vaveviv::testing::writeFile;

// Saves edited pages, runs the CI gate and reveals files with a running engine, then checks the
// bytes on disk and the window's notices. SetUp commits one file to a new repository, and a test
// calls open() once whatever else the engine must find is in place. showPage then gives the
// inspector a page with the revision it was read at, and saveFile works from that page. The git
// helper keeps the user's and the system's Git settings out; it puts the folder in single quotes,
// so the path must not contain one.
void git(const std::string& folder, const std::string& arguments) {
    const auto command = "cd '" + folder +
                         "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_SYSTEM=/dev/null " +
                         "git -c user.name=t -c user.email=t@t " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct DocumentsEngineFixture : vaveviv::testing::WindowFixture {
    // Shared with the window's client, so call() and the window talk to the same engine.
    std::shared_ptr<core::RuntimeClient> runtime;
    std::string folder = temp / "workspace";

    void SetUp() override {
        fs::create_directories(folder);
        // CRLF line ends and the executable mode are the two traits that a save has to keep.
        writeFile(folder + "/fixture.txt", "a\r\nb\r\nc\r\n", true);
        git(folder, "init -q -b main");
        git(folder, "add fixture.txt");
        // The commit is what later edits differ from; the tinting test expects exactly its own
        // changed lines.
        git(folder, "commit -q -m init");
    }
    void open(const core::Environment& extra = {}) {
        runtime = vaveviv::testing::makeEngineClient(temp, main.queue(), defaults,
                                                     "http://127.0.0.1:9/v1", extra);
        build()
            .folder(folder)
            .client(std::make_shared<core::RuntimeWorkspaceClient>(runtime))
            .open();
        runtime->start(folder);
        // start() returns before the engine is ready, and the requests that follow need it to be.
        ASSERT_TRUE(waitFor([&] { return runtime->isReady(); }, std::chrono::seconds(30)));
    }
    // Turns the callback request into a blocking one: the callback fills result while waitFor
    // runs. If no answer comes within 30 seconds, the caller gets a BridgeError and not an empty
    // optional.
    core::RequestResult call(const std::string& method, Json params) {
        std::optional<core::RequestResult> result;
        runtime->request(method, std::move(params), core::makeUuid(),
                         [&](core::RequestResult r) { result = std::move(r); });
        waitFor([&] { return result.has_value(); }, std::chrono::seconds(30));
        return result.value_or(std::unexpected(core::BridgeError{"no answer"}));
    }
    QPlainTextEdit* inspection() const {
        return window->findChild<QPlainTextEdit*>(QStringLiteral("inspection"));
    }
    // Shows the engine's first page of `path` as the inspector does, editable.
    void showPage(const std::string& path) {
        const auto page = call("files.read", {{"path", path}, {"offset", 0}});
        ASSERT_TRUE(page.has_value()) << core::errorMessage(page.error());
        // The page must hold the whole file, since the tests compare whole files after saving. A
        // reply without "more" counts as incomplete.
        ASSERT_EQ(page->value("more", true), false);
        window->model().inspector().setInspected(path, false);
        inspection()->setPlainText(QString::fromStdString(page->at("text").get<std::string>()));
        inspection()->setReadOnly(false);
        app::InspectorPanel::ShownTextPage shown;
        shown.method = "files.read";
        shown.path = path;
        shown.size = page->at("size").get<std::int64_t>();
        // The revision stands for the bytes that were read; saving is refused when the file no
        // longer matches it.
        shown.revision = page->at("revision").get<std::string>();
        shown.editable = true;
        shown.lineBase = 1;
        window->inspectorPanel()->shownTextPage = shown;
    }
    std::string notice() const { return window->model().presentation().notice; }
};

TEST_F(DocumentsEngineFixture, AnEditedPageIsSavedExactlyWithItsLineEndsAndMode) {
    open();
    showPage("fixture.txt");
    QTextCursor cursor(inspection()->document());
    cursor.movePosition(QTextCursor::End);
    // Qt's toPlainText() turns U+00A0 into a space and U+2028 into a newline, so these two
    // characters show whether the text is taken from the view unchanged.
    cursor.insertText(QString::fromUtf8("d\u00a0e\u2028f"));
    EXPECT_EQ(window->inspectorPanel()->inspectedText(), "a\nb\nc\nd\u00a0e\u2028f")
        << "the view's text, separators as typed";
    window->inspectorPanel()->saveFile();
    // The view's newlines become CRLF again, as in the file that was read. U+2028 is not a line
    // end here and gets no CR.
    EXPECT_EQ(readFile(folder + "/fixture.txt"), "a\r\nb\r\nc\r\nd\u00a0e\u2028f");
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/fixture.txt").c_str(), &status), 0);
    // A save that put a new file with default permissions in place of the old one would fail here.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // Three CRLF lines make 9 bytes; d, e and f add 3, U+00A0 takes 2 and U+2028 takes 3 in UTF-8,
    // which gives 17.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("pageLabel"))->text(),
              QString::fromUtf8("Saved · 17 bytes · Editable"));

    // The page now stands for the bytes written: the engine agrees, and a second save works.
    const auto reread = call("files.read", {{"path", "fixture.txt"}, {"offset", 0}});
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(window->inspectorPanel()->shownTextPage->revision,
              reread->at("revision").get<std::string>());
    // The cursor still stands behind the inserted text, so "!" goes to the end. With the old
    // revision kept, this second save would be refused as a change on disk.
    cursor.insertText(QStringLiteral("!"));
    window->inspectorPanel()->saveFile();
    EXPECT_EQ(readFile(folder + "/fixture.txt"), "a\r\nb\r\nc\r\nd\u00a0e\u2028f!");
}

TEST_F(DocumentsEngineFixture, ASavedFileHasItsChangedLinesTintedAfresh) {
    open();
    showPage("fixture.txt");
    EXPECT_TRUE(window->inspectorPanel()->recentChanges.modified.empty());
    inspection()->setPlainText(QStringLiteral("a\nB\nc\nd\n"));
    window->inspectorPanel()->saveFile();
    ASSERT_EQ(readFile(folder + "/fixture.txt"), "a\r\nB\r\nc\r\nd\r\n");
    // The changes arrive some time after saveFile() returns, so the test waits for the added line
    // before reading either set.
    ASSERT_TRUE(waitFor([&] { return !window->inspectorPanel()->recentChanges.added.empty(); },
                        std::chrono::seconds(30)));
    EXPECT_EQ(window->inspectorPanel()->recentChanges.modified, (std::set<std::int64_t>{2}));
    EXPECT_EQ(window->inspectorPanel()->recentChanges.added, (std::set<std::int64_t>{4}));
    // One tint for the modified line and one for the added line.
    EXPECT_EQ(inspection()->extraSelections().size(), 2);
}

TEST_F(DocumentsEngineFixture, AFileChangedBehindTheWindowIsNotOverwritten) {
    open();
    showPage("fixture.txt");
    // The byte is appended by the shell, behind the engine and the window, so the page's revision
    // no longer matches the file.
    ASSERT_EQ(std::system(("printf x >> '" + folder + "/fixture.txt'").c_str()), 0);
    inspection()->setPlainText(QStringLiteral("edited\n"));
    window->inspectorPanel()->saveFile();
    EXPECT_EQ(notice(), "Could not save fixture.txt: The file changed on disk since this page was "
                        "read. Reload it before saving.");
    const auto now = readFile(folder + "/fixture.txt");
    ASSERT_FALSE(now.empty());
    // The edited text ends in a newline, so a final x shows that the file was not replaced.
    EXPECT_EQ(now.back(), 'x');
    EXPECT_EQ(inspection()->toPlainText(), QStringLiteral("edited\n")) << "the edit stays";
}

TEST_F(DocumentsEngineFixture, APageOfAFolderLinkedOutsideWritesNothingOutside) {
    writeFile(temp / "elsewhere/x.txt", "outside\n");
    // out/x.txt looks like a path inside the workspace but leads outside it through the link.
    fs::create_directory_symlink(temp / "elsewhere", folder + "/out");
    open();
    window->model().inspector().setInspected("out/x.txt", false);
    inspection()->setPlainText(QStringLiteral("overwritten\n"));
    inspection()->setReadOnly(false);
    app::InspectorPanel::ShownTextPage fake;
    fake.method = "files.read";
    fake.path = "out/x.txt";
    // The revision matches the real contents, so the refusal can only come from where the path
    // leads and not from a changed file.
    fake.revision = core::InspectedFileSave::revisionOf("outside\n");
    fake.editable = true;
    window->inspectorPanel()->shownTextPage = fake;
    window->inspectorPanel()->saveFile();
    EXPECT_EQ(notice(), "Refusing to write outside the workspace root.");
    EXPECT_EQ(readFile(temp / "elsewhere/x.txt"), "outside\n");
    // Counting the entries also catches a temporary file left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "elsewhere"), fs::directory_iterator()),
              1);
}

TEST_F(DocumentsEngineFixture, ALongCiGateReportsItsVerdictAndTheClientStaysReady) {
    // The script prints its result after 20 seconds, which makes the gate a long request.
    writeFile(temp / "daz/bin/daz-check.mjs",
              "setTimeout(() => { console.log('errors=0 warnings=0'); }, 20000);\n");
    // DAZ_HOME has to be in the environment when the engine is started, so the script is written
    // first.
    open({{"DAZ_HOME", temp / "daz"}});
    window->navigation().runDazCiGate();
    EXPECT_EQ(notice(), "Running VAVEVIV-DAZ strict CI gate…");
    // The running notice begins with "Running", so this prefix appears only with the verdict. The
    // 90 seconds leave room beyond the script's own 20.
    ASSERT_TRUE(waitFor([&] { return notice().starts_with("VAVEVIV-DAZ CI Gate "); },
                        std::chrono::seconds(90)))
        << notice();
    // The duration differs from run to run, so the pattern leaves just that number open.
    EXPECT_TRUE(std::regex_match(
        notice(),
        std::regex("^VAVEVIV-DAZ CI Gate PASSED · 0 blocking · 0 advisory \\([0-9]+ms\\)$")))
        << notice();
    // Waiting so long for one reply must not be taken for a lost engine.
    EXPECT_TRUE(runtime->isReady());
}

TEST_F(DocumentsEngineFixture, RevealShowsTheInspectedFile) {
    open();
    std::vector<QString> shown;
    app::setFileRevealerForTesting([&](const QString& path) { shown.push_back(path); });
    window->inspectorPanel()->revealFile();
    EXPECT_TRUE(shown.empty()) << "nothing is shown without a file";
    window->model().inspector().setInspected("fixture.txt", false);
    window->inspectorPanel()->revealFile();
    // Removed before the last check, because the revealer holds a reference to the local vector.
    app::setFileRevealerForTesting(nullptr);
    // One entry proves that the call without a file added nothing, and its path is the workspace
    // folder joined with the relative path.
    EXPECT_EQ(shown, std::vector<QString>{QString::fromStdString(folder + "/fixture.txt")});
}

} // namespace
