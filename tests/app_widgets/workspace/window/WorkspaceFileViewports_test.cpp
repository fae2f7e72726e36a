// ctest-labels: s20
// Opening files over a fake client: the branch is asked first and the position saved on it is
// used (text pages at their saved offset, selection restored once the page shows), PDFs and
// images are loaded whole and shown only while the branch stays the same, and the position is
// recorded per branch, path and kind.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/inspector/NativeDocumentView.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using core::WorkspaceViewport;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;

// Opens files in the inspector step by step and checks the requests sent and the positions stored.
// Opening asks for the branch, the test's reply to that starts the read, and showTextPage then
// plays the arrival of a text page. The stored positions are shared through the disk: store()
// builds a new store for the same folder and environment as the window's, so a test can save a
// position before opening and load what the window recorded afterwards.
struct FileViewportsFixture : vaveviv::testing::WindowFixture {
    std::string folder = temp / "ws";
    // The window and store() are given the same environment, so both work out the same default
    // root; HOME in it is the temporary folder.
    core::Environment environment{{"HOME", temp.path()}};

    void SetUp() override {
        build()
            .folder(folder)
            .environment(environment)
            .size(1200, 800)
            .shown()
            .connected({"workspace-branch-v1", "binary-inspection-v1"})
            .open();
    }
    core::WorkspaceViewportStore store() const {
        return core::WorkspaceViewportStore(folder,
                                            core::WorkspaceViewportStore::defaultRoot(environment));
    }
    // Searches from the newest request back and returns null if the method was not sent. The
    // pointer refers to an element of client->sent, so use it before that list changes.
    const FakeWorkspaceClient::Sent* last(const std::string& method) const {
        for (auto it = client->sent.rbegin(); it != client->sent.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }
    QString pageLabel() const {
        return window->findChild<QLabel*>(QStringLiteral("pageLabel"))->text();
    }
    // What the inspector does once a text page arrives: shows it and reports it shown.
    void showTextPage(const std::string& path, std::int64_t offset, const QString& text) {
        window->findChild<QPlainTextEdit*>(QStringLiteral("inspection"))->setPlainText(text);
        app::InspectorPanel::ShownTextPage page;
        page.method = "files.read";
        page.path = path;
        page.offset = offset;
        page.revision = "rev-000000000000";
        window->inspectorPanel()->shownTextPage = page;
        // The text and the page have to be set first: this call restores the saved selection in
        // the text and starts tracking the position.
        window->inspectorPanel()->textPageShown();
    }
};

TEST_F(FileViewportsFixture, ATextFileOpensAtThePositionSavedOnItsBranch) {
    // The page starts at 131072, which is 2 × 65536, and the trail lists the starts of the two
    // pages before it.
    auto saved = WorkspaceViewport::make("main", "src/a.ts", WorkspaceViewport::Kind::code, 1,
                                         131072, {0, 65536});
    saved.selectionLocation = 3;
    saved.selectionLength = 2;
    ASSERT_TRUE(store().save(saved).has_value());
    auto elsewhere = saved;
    // Same path and kind on another branch: a lookup that ignored the branch could open at 65536.
    elsewhere.branch = "other";
    elsewhere.pageOffset = 65536;
    elsewhere.pageTrail = {0};
    ASSERT_TRUE(store().save(elsewhere).has_value());

    window->model().inspector().setInspected("src/a.ts", false);
    window->inspectorPanel()->openWorkspaceFile("src/a.ts");
    ASSERT_TRUE(client->reply("workspace.branch", {{"branch", "main"}}));
    const auto* read = last("files.read");
    ASSERT_NE(read, nullptr);
    // The saved offset is used at once, and the branch goes along with the read.
    EXPECT_EQ(read->params, (Json{{"path", "src/a.ts"}, {"offset", 131072}, {"branch", "main"}}));

    showTextPage("src/a.ts", 131072, QStringLiteral("0123456789"));
    const auto cursor =
        window->findChild<QPlainTextEdit*>(QStringLiteral("inspection"))->textCursor();
    // Location 3 and length 2 select from 3 up to 5.
    EXPECT_EQ(cursor.selectionStart(), 3);
    EXPECT_EQ(cursor.selectionEnd(), 5);
    ASSERT_TRUE(window->inspectorPanel()->currentViewport.has_value());
    EXPECT_EQ(window->inspectorPanel()->currentViewport->pageTrail,
              (std::vector<std::int64_t>{0, 65536}));

    // A later selection is recorded for this branch, path and kind only.
    auto moved = cursor;
    // Moving without KeepAnchor drops the selection, so the position is recorded as 7.
    moved.setPosition(7);
    window->findChild<QPlainTextEdit*>(QStringLiteral("inspection"))->setTextCursor(moved);
    window->navigation().saveViewport();
    const auto positions = store().load();
    ASSERT_TRUE(positions.has_value());
    // Still two entries: the one for main was replaced and not added a second time.
    ASSERT_EQ(positions->size(), 2u);
    for (const auto& p : *positions) {
        if (p.branch == "main") {
            EXPECT_EQ(p.selectionLocation, 7);
            EXPECT_EQ(p.pageOffset, 131072);
        } else {
            EXPECT_EQ(p.selectionLocation, 3) << "the other branch's position is kept";
        }
    }
}

TEST_F(FileViewportsFixture, LeavingTheInspectorRecordsWhereTheFileWasRead) {
    window->model().inspector().setInspected("src/b.ts", false);
    window->inspectorPanel()->openWorkspaceFile("src/b.ts");
    ASSERT_TRUE(client->reply("workspace.branch", {{"branch", "main"}}));
    showTextPage("src/b.ts", 0, QStringLiteral("first line\nsecond line\n"));
    ASSERT_TRUE(window->inspectorPanel()->currentViewport.has_value());
    auto* view = window->findChild<QPlainTextEdit*>(QStringLiteral("inspection"));
    auto cursor = view->textCursor();
    // "first line" and its newline take 11 characters, so 11 to 17 selects "second", with a length
    // of 6. The cursor is a copy and takes effect only once it is set on the view.
    cursor.setPosition(11);
    cursor.setPosition(17, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);

    // saveViewport() is not called here; going back to the chat has to record the position by
    // itself.
    window->inspectorPanel()->backToChat();
    const auto positions = store().load();
    ASSERT_TRUE(positions.has_value());
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ(positions->front().path, "src/b.ts");
    EXPECT_EQ(positions->front().branch, "main");
    EXPECT_EQ(positions->front().selectionLocation, 11);
    EXPECT_EQ(positions->front().selectionLength, 6);
    EXPECT_FALSE(window->inspectorPanel()->centerInspectorOpen);
}

TEST_F(FileViewportsFixture, WithoutABranchTheFileOpensAtItsStartWithANotice) {
    window->model().inspector().setInspected("src/a.ts", false);
    window->inspectorPanel()->openWorkspaceFile("src/a.ts");
    ASSERT_TRUE(client->replyFailure("workspace.branch", "No repository."));
    EXPECT_EQ(window->model().presentation().notice,
              "Could not identify the current branch; file position will not be saved. No "
              "repository.");
    ASSERT_NE(last("files.read"), nullptr);
    // The read still goes out, from offset 0 and without a branch.
    EXPECT_EQ(last("files.read")->params, (Json{{"path", "src/a.ts"}, {"offset", 0}}));
    showTextPage("src/a.ts", 0, QStringLiteral("text"));
    EXPECT_FALSE(window->inspectorPanel()->currentViewport.has_value())
        << "no branch: nothing is tracked";
}

// Encodes a real picture in memory, so the view has to decode it and its size can be checked.
QByteArray png() {
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The whole file in one page: nextOffset equals the size and more is false, so no second read is
// needed.
Json pageOf(const QByteArray& bytes) {
    return {{"data", bytes.toBase64().toStdString()},
            {"size", bytes.size()},
            {"offset", 0},
            {"nextOffset", bytes.size()},
            {"more", false},
            {"revision", std::string(64, 'c')}};
}

TEST_F(FileViewportsFixture, AnImageIsShownOnlyWhileTheBranchStaysTheSame) {
    const auto bytes = png();
    // The upper-case ending shows that the file kind is found whatever the case.
    window->model().inspector().setInspected("art/logo.PNG", false);
    window->inspectorPanel()->openWorkspaceFile("art/logo.PNG");
    ASSERT_TRUE(client->reply("workspace.branch", {{"branch", "main"}}));
    ASSERT_NE(last("files.readBinary"), nullptr);
    EXPECT_EQ(last("files.readBinary")->params, (Json{{"path", "art/logo.PNG"}, {"offset", 0}}));
    ASSERT_TRUE(client->reply("files.readBinary", pageOf(bytes)));
    // The branch is asked again before the document shows.
    ASSERT_TRUE(client->reply("workspace.branch", {{"branch", "main"}}));
    auto* view = window->inspectorPanel()->documents;
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->image().size(), QSize(30, 20));
    EXPECT_EQ(pageLabel(), QStringLiteral("%1 bytes · Read only").arg(bytes.size()));
    ASSERT_TRUE(window->inspectorPanel()->currentViewport.has_value());
    EXPECT_EQ(window->inspectorPanel()->currentViewport->kind, WorkspaceViewport::Kind::image);

    view->zoomIn();
    window->navigation().saveViewport();
    const auto positions = store().load();
    ASSERT_TRUE(positions.has_value() && positions->size() == 1);
    // The zoom is part of the recorded position; one step in is stored as 1.2.
    EXPECT_DOUBLE_EQ(positions->front().zoom, 1.2);

    // Opened again after a branch switch during the load: nothing new is shown.
    view->hide();
    // The view was hidden by hand first, so it would be visible again if this second load were
    // shown.
    window->inspectorPanel()->openWorkspaceFile("art/logo.PNG");
    ASSERT_TRUE(client->reply("workspace.branch", {{"branch", "main"}}));
    ASSERT_TRUE(client->reply("files.readBinary", pageOf(bytes)));
    // The branch was main when the load began and is feature at the closing check, so the loaded
    // image is dropped.
    ASSERT_TRUE(client->reply("workspace.branch", {{"branch", "feature"}}));
    EXPECT_TRUE(view->isHidden());
}

TEST_F(FileViewportsFixture, AnEngineWithoutBinaryReadsGetsTextPages) {
    // Cleared after connecting, so this works because the capabilities are looked up when a file
    // is opened.
    client->capabilityNames = {};
    window->model().inspector().setInspected("docs/MANUAL.PDF", false);
    window->inspectorPanel()->openWorkspaceFile("docs/MANUAL.PDF");
    // Without the capabilities neither the branch nor the binary data is asked for; even a PDF is
    // read as text from its start.
    EXPECT_EQ(last("workspace.branch"), nullptr);
    EXPECT_EQ(last("files.readBinary"), nullptr);
    ASSERT_NE(last("files.read"), nullptr);
    EXPECT_EQ(last("files.read")->params, (Json{{"path", "docs/MANUAL.PDF"}, {"offset", 0}}));
}

} // namespace
