// ctest-labels: s17
// The launcher as drawn: its project list built anew when it comes back, long titles and paths
// shortened in the middle, folder icons in the accent colour, and the sign-in link's two
// buttons on one row.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "WidgetTestSupport.hpp"
#include "WindowServices.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using vaveviv::testing::TempFolder;

// The character is a single UTF-16 code unit in a QString, and the shortening test relies on that
// when it skips it with an offset of one.
const QString kEllipsis = QString::fromUtf8("…");

// An account service that answers nothing: the page shows what the launcher was told.
struct SilentAccounts final : core::AccountService {
    std::vector<std::string> sent;
    // Only the method name is kept; the parameters and the completion are dropped. A sign-in
    // therefore stays pending until a test calls the service's callback itself.
    void request(const std::string& method, core::Json, core::AccountCompletion) override {
        sent.push_back(method);
    }
    void stop(const std::string&) override {}
};

// Member order matters here: the library keeps the address of the settings store, and the store
// lives in the temporary folder, so each is declared after what it uses and destroyed before it.
// The launcher comes last because it is built from nearly all of the others.
struct LauncherWindowFixture : ::testing::Test {
    TempFolder temp;
    app::QtMainQueue main;
    core::SettingsStore defaults{temp / "config"};
    core::ProjectLibrary library{&defaults, false};
    // Shared with the launcher, so a test can still reach the service through this handle and fire
    // its browser callback.
    std::shared_ptr<SilentAccounts> accounts = std::make_shared<SilentAccounts>();
    std::unique_ptr<app::LauncherWindow> launcher;

    // Makes a real folder and records it in the library as opened. The path returned is the
    // normalized one given to the library, so tests can compare it with launcher entries directly.
    std::string project(const std::string& name) {
        std::filesystem::create_directories(temp / name);
        const auto path = core::normalizedFolderPath(temp / name);
        library.opened(path);
        return path;
    }
    // Builds the launcher without showing it; each test calls present() itself. The two link
    // functions are replaced straight after construction, before a test can start a sign-in that
    // would use them.
    void open() {
        auto services = vaveviv::testing::windowServices(temp.path(), main.queue(), defaults);
        launcher = std::make_unique<app::LauncherWindow>(library, services, accounts);
        // Nothing here starts a browser or touches the clipboard.
        launcher->signIn().openLink = [](const std::string&) { return true; };
        launcher->signIn().copyText = [](const std::string&) {};
    }
    // The widget laid over a table row. It is null when the row does not exist or carries no
    // widget, so callers assert on it before looking for children.
    QWidget* row(int index) const {
        auto* table = launcher->table();
        return table->indexWidget(table->model()->index(index, 0));
    }
    // The launcher goes first, then the queue is drained while the library, the settings and the
    // temporary folder still exist for whatever work was left in it.
    void TearDown() override {
        launcher.reset();
        main.queue().runPending();
    }
};

TEST_F(LauncherWindowFixture, TheListIsBuiltAnewWhenTheLauncherComesBack) {
    const auto first = project("first");
    open();
    launcher->present(false);
    ASSERT_EQ(launcher->entries().size(), 1u);
    // A workspace opens (the launcher hides), another folder is opened meanwhile, the last
    // workspace closes and the launcher returns: the new folder leads the list.
    launcher->suspend();
    // The launcher itself is not called between suspend() and present(), so the count of two below
    // depends on the list being current once it is shown again.
    const auto second = project("second");
    launcher->present(false);
    ASSERT_EQ(launcher->entries().size(), 2u);
    // Newest first: "first" was opened before "second", yet it stands in row 1.
    EXPECT_EQ(launcher->entries()[0].path, second);
    EXPECT_EQ(launcher->entries()[1].path, first);
    // The entries are the launcher's own list and the model is what the table draws, so both are
    // checked for the same count.
    EXPECT_EQ(launcher->table()->model()->rowCount(), 2);
}

// Escape closes the launcher from a button and from an empty search; a search with text is
// cleared first.
TEST_F(LauncherWindowFixture, EscapeClosesTheLauncherOnceTheSearchIsEmpty) {
    project("first");
    open();
    launcher->present(false);
    // Focus and key presses need a window that is really on screen, so the test stops here if it
    // is not exposed in time.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    // No object name is given, so this is whichever push button the search meets first. The
    // failure message below prints its text to tell which one it was.
    auto* button = launcher->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    button->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(button, Qt::Key_Escape);
    EXPECT_FALSE(launcher->isVisible()) << button->text().toStdString();

    // The same launcher object is presented again, which shows that Escape hid it and did not
    // destroy it.
    launcher->present(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    auto* search = launcher->searchField();
    search->setFocus(Qt::OtherFocusReason);
    // With "fir" typed, the first Escape empties the field and leaves the window up; the second
    // finds nothing to clear and closes it.
    QTest::keyClicks(search, "fir");
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), "");
    EXPECT_TRUE(launcher->isVisible());
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_FALSE(launcher->isVisible());
}

TEST_F(LauncherWindowFixture, LongTitlesAndPathsAreShortenedInTheMiddle) {
    // At 82 characters the name overflows a row of the 720-pixel window set below. Its start and
    // end differ, so the checks can tell which part was kept.
    const std::string name =
        "start-of-a-project-folder-name-far-too-long-for-any-launcher-row-to-show-whole-end";
    const auto path = project(name);
    open();
    // The size is set before showing, so the label widths do not depend on the launcher's default
    // size.
    launcher->resize(720, 480);
    launcher->present(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    // Lets pending layout and resize events run; the label widths read below are only meaningful
    // after them.
    QCoreApplication::processEvents();
    ASSERT_NE(row(0), nullptr);
    auto* title = row(0)->findChild<app::ElidedLabel*>("projectTitle");
    auto* shown = row(0)->findChild<app::ElidedLabel*>("projectPath");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(shown, nullptr);
    // fullText() keeps the uncut string while text() holds what is drawn, so shortening must not
    // lose the original.
    EXPECT_EQ(title->fullText(), QString::fromStdString(name));
    EXPECT_EQ(shown->fullText(), QString::fromStdString(path));
    for (auto* label : {title, shown}) {
        const auto text = label->text();
        SCOPED_TRACE(text.toStdString());
        // Both ends kept, the middle given up, and it fits the label.
        EXPECT_TRUE(text.contains(kEllipsis));
        EXPECT_FALSE(text.startsWith(kEllipsis));
        EXPECT_FALSE(text.endsWith(kEllipsis));
        // For a drawn "start…end" the ellipsis is at index 5: left(5) gives "start", which must
        // begin the full text, and mid(6) gives "end", which must finish it.
        EXPECT_TRUE(label->fullText().startsWith(text.left(text.indexOf(kEllipsis))));
        EXPECT_TRUE(label->fullText().endsWith(text.mid(text.indexOf(kEllipsis) + 1)));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->width());
    }
}

TEST_F(LauncherWindowFixture, FolderIconsAreTintedWithTheAccentColour) {
    project("tinted");
    open();
    launcher->present(false);
    ASSERT_NE(row(0), nullptr);
    auto* icon = row(0)->findChild<QLabel*>("folderIcon");
    ASSERT_NE(icon, nullptr);
    // Converting to one known format with alpha keeps the comparison independent of how the
    // platform stores pixmaps.
    const QImage image = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor accent = app::JourneyStyle::accentColor(launcher->palette());
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Smoothed edges are partly transparent and their colour may be rounded, so only fully
            // opaque pixels are compared with the accent.
            if (pixel.alpha() < 255) continue;
            ++drawn;
            ASSERT_EQ(pixel.rgb(), accent.rgb()) << x << "," << y;
        }
    }
    // Without this count a blank icon would pass, since the loop would have compared nothing.
    EXPECT_GT(drawn, 0);
}

TEST_F(LauncherWindowFixture, OpenBrowserAndCopySignInLinkShareOneRow) {
    open();
    launcher->present(true);
    launcher->signIn().signIn();
    // Starting the sign-in must have set this callback. Calling it by hand then plays the part of
    // the service reporting its link, which is what the row needs to appear.
    ASSERT_TRUE(accounts->onBrowser);
    accounts->onBrowser("https://auth.example.com/authorize");
    launcher->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    QCoreApplication::processEvents();
    // From here on this local hides the fixture's row(), and the button pointer below hides
    // open(), so neither helper can be called by its plain name in the rest of the test.
    auto* row = launcher->centralWidget()->findChild<QWidget*>("signInLinkRow");
    ASSERT_NE(row, nullptr);
    QPushButton* open = nullptr;
    QPushButton* copy = nullptr;
    // The buttons are told apart by their visible text; if a caption changes, its pointer stays
    // null and the assertion below reports it.
    for (auto* button : row->findChildren<QPushButton*>()) {
        if (button->text() == "Open Browser") open = button;
        if (button->text() == "Copy Sign-In Link") copy = button;
    }
    ASSERT_NE(open, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(open->geometry().center().y(), copy->geometry().center().y());
    EXPECT_LT(open->geometry().right(), copy->geometry().left());
    // QRect::right() is left + width - 1, hence the extra 1. With one button at 0 and 100 wide,
    // right() is 99, and a neighbour starting at 108 gives 108 - 99 - 1 = 8 pixels of gap.
    EXPECT_EQ(copy->geometry().left() - open->geometry().right() - 1, 8);
}

} // namespace
