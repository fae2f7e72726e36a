// ctest-labels: s20
// The omnibar and the action palette on screen: keys in their search fields, the debounced
// file search, their placement over the window, closing, and the workspace window's probe
// steps that drive them.
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "VavevivCode/workspace/ActionPalettePanel.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/navigation/QuickOpenPanel.hpp"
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
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

struct QuickOpenPanelFixture : ::testing::Test {
    // This queue runs in real time, so the typing delay is waited out with waitFor() and not
    // stepped by hand.
    app::QtMainQueue main;
    QWidget window;
    std::vector<std::string> searches;
    // Searches stay unanswered until a test calls the stored completion. completions[i] belongs to
    // searches[i], since both are appended in the same call.
    std::vector<core::Completion> completions;
    std::vector<std::string> events;

    void SetUp() override {
        window.setGeometry(100, 80, 1000, 700);
        window.show();
    }
    core::QuickOpenServices services() {
        core::QuickOpenServices s;
        s.search = [this](const std::string& q, bool, core::Completion done) {
            searches.push_back(q);
            completions.push_back(std::move(done));
        };
        s.lines = [] { return std::vector<std::string>{"one", "two", "three"}; };
        s.open = [this](const std::string& path) { events.push_back("open " + path); };
        s.onSelectLine = [this](std::int64_t line, std::int64_t) {
            events.push_back("line " + std::to_string(line));
        };
        return s;
    }
    // Static, so that the window fixture below can build the same answer. "matched" stays 2
    // whatever paths are given; with a single path the status still reads "1 file", so the status
    // does not repeat that value.
    static Json files(std::vector<std::string> paths) {
        Json list = Json::array();
        for (auto& p : paths) list.push_back(Json{{"path", std::move(p)}});
        return Json{{"entries", std::move(list)},
                    {"matched", 2},
                    {"more", false},
                    {"scanLimited", false},
                    {"scope", "workspace"}};
    }
};

TEST_F(QuickOpenPanelFixture, OmnibarSitsOverItsWindowAndSearchesAfterAPauseInTyping) {
    auto* panel = new app::QuickOpenPanel(&window, "/w/proj", services(), main.queue());
    panel->present(core::OmnibarMode::files);
    EXPECT_TRUE(panel->isVisible());
    // Being a window of its own, the panel has a frame in screen coordinates, which lets the next
    // checks compare it directly with the owner's frame.
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->windowTitle(), QString::fromUtf8("Omnibar \u2014 proj"));
    EXPECT_EQ(panel->frameGeometry().top(), window.frameGeometry().top() + 72);
    // Centred across the owner: a panel 600 wide over a frame 1000 wide would start 200 from its
    // left edge.
    EXPECT_EQ(panel->frameGeometry().left(),
              window.frameGeometry().left() +
                  (window.frameGeometry().width() - panel->frameGeometry().width()) / 2);
    // This has to be an ASSERT, because the next step indexes completions and would read past the
    // end if no search had been made.
    ASSERT_EQ(searches.size(), 1u) << "file mode searches when it opens";
    // Answering the opening search leaves none in flight, so the typed one has nothing to wait for
    // but the pause in typing.
    completions[0](files({}));

    QTest::keyClicks(panel->searchField(), "read");
    // The status changes at the first keystroke, while the search itself waits. Four keys then
    // lead to one more search, for the whole word.
    EXPECT_EQ(searches.size(), 1u);
    EXPECT_EQ(panel->statusLabel()->text(), QString::fromUtf8("Searching filenames\u2026"));
    ASSERT_TRUE(waitFor([&] { return searches.size() == 2; }));
    EXPECT_EQ(searches[1], "read");
    completions[1](files({"README.md", "docs/read.txt"}));
    EXPECT_EQ(panel->table()->model()->rowCount(), 2);
    EXPECT_EQ(panel->statusLabel()->text(), "2 files");
    EXPECT_TRUE(panel->chooseButton()->isEnabled());
    EXPECT_EQ(panel->chooseButton()->text(), "Open Preview");

    // The arrows are sent to the search field and yet move the table's row, so the user can go on
    // typing. Two presses leave the second of the two rows current.
    QTest::keyClick(panel->searchField(), Qt::Key_Down);
    QTest::keyClick(panel->searchField(), Qt::Key_Down);
    EXPECT_EQ(panel->table()->currentIndex().row(), 1);
    QTest::keyClick(panel->searchField(), Qt::Key_Return);
    EXPECT_EQ(events, std::vector<std::string>{"open docs/read.txt"});
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(QuickOpenPanelFixture, OmnibarModesFollowTheTextAndEscapeClosesOnce) {
    auto* panel = new app::QuickOpenPanel(&window, "/w/proj", services(), main.queue());
    // Line mode puts its ":" prefix in the field, so the typed "2" makes ":2".
    panel->present(core::OmnibarMode::line);
    EXPECT_EQ(panel->searchField()->text(), ":");
    QTest::keyClicks(panel->searchField(), "2");
    EXPECT_EQ(panel->statusLabel()->text(), "Line 2 of 3");
    EXPECT_EQ(panel->chooseButton()->text(), "Go to Line");
    // The prefix has to go first, or the text would become ":2?symbol" and stay a line request.
    panel->searchField()->clear();
    QTest::keyClicks(panel->searchField(), "?symbol");
    QTest::keyClick(panel->searchField(), Qt::Key_Return);
    EXPECT_TRUE(panel->isVisible()) << "a mode guide switches mode in place";
    EXPECT_EQ(panel->searchField()->text(), "@");
    // The cursor stands after the "@", so further typing extends the symbol's name.
    EXPECT_EQ(panel->searchField()->cursorPosition(), 1);
    EXPECT_EQ(panel->chooseButton()->text(), "Jump to Symbol");
    QTest::keyClick(panel->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->model().dismissed());
    EXPECT_TRUE(searches.empty());
}

TEST_F(QuickOpenPanelFixture, LosingKeyStatusOrTheCloseButtonDismisses) {
    auto* omnibar = new app::QuickOpenPanel(&window, "/w/p", services(), main.queue());
    omnibar->present(core::OmnibarMode::help);
    // The event is sent by hand, so the test does not depend on how the window system moves
    // activation. sendEvent() delivers it before returning and does not take ownership, which is
    // why one local event can serve twice.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(omnibar, &deactivate);
    EXPECT_TRUE(omnibar->model().dismissed());
    EXPECT_FALSE(omnibar->isVisible());

    auto* palette = new app::ActionPalettePanel(&window, {{"Stop", "", {}, {}}});
    palette->present();
    // close() returns false when the close event is not accepted. The palette still disappears,
    // because the refusal goes through its own dismissal.
    EXPECT_FALSE(palette->close()) << "the close button is refused and dismisses instead";
    EXPECT_TRUE(palette->model().dismissed());
    EXPECT_FALSE(palette->isVisible());

    auto* kept = new app::ActionPalettePanel(&window, {{"Stop", "", {}, {}}});
    kept->setClosesOnDeactivate(false);
    kept->present();
    QCoreApplication::sendEvent(kept, &deactivate);
    EXPECT_FALSE(kept->model().dismissed()) << "a probe run keeps it over a capture";
}

TEST_F(QuickOpenPanelFixture, PaletteFiltersKeepsItsSelectionAndClosesBeforeTheEntryRuns) {
    // The entry's action captures this variable by reference, so it reads the pointer assigned
    // after construction. visibleWhenRun starts as true, so a false at the end shows both that the
    // action ran and that the palette was hidden by then.
    app::ActionPalettePanel* palette = nullptr;
    bool visibleWhenRun = true;
    palette =
        new app::ActionPalettePanel(&window, {{"Open Folder", "Ctrl+O", {}, {}},
                                              {"Show Recorded Runs", "Ctrl+3", {"history"}, [&] {
                                                   visibleWhenRun = palette->isVisible();
                                               }}});
    palette->present();
    EXPECT_EQ(palette->windowTitle(), "Workspace Actions");
    EXPECT_EQ(palette->frameGeometry().top(), window.frameGeometry().top() + 72);
    EXPECT_FALSE(palette->emptyLabel()->isVisibleTo(palette));
    // Down moves to row 1, and "o" occurs in both titles, so both rows stay and row 1 stays
    // selected.
    QTest::keyClick(palette->searchField(), Qt::Key_Down);
    QTest::keyClicks(palette->searchField(), "o");
    EXPECT_EQ(palette->diagnostics()["matches"], (Json{"Open Folder", "Show Recorded Runs"}));
    EXPECT_EQ(palette->diagnostics()["selectedRow"], 1);
    EXPECT_EQ(palette->table()->currentIndex().row(), 1);
    // The field now holds "ozz", which matches neither entry.
    QTest::keyClicks(palette->searchField(), "zz");
    EXPECT_TRUE(palette->emptyLabel()->isVisibleTo(palette));
    EXPECT_EQ(palette->emptyLabel()->text(), "No matching actions.");
    QTest::keyClick(palette->searchField(), Qt::Key_Return);
    EXPECT_TRUE(palette->isVisible()) << "Return with no rows does nothing";
    // The probe replaces the field's text. "srr" finds "Show Recorded Runs" by the first letters
    // of its three words.
    palette->searchProbe("srr");
    QTest::keyClick(palette->searchField(), Qt::Key_Return);
    EXPECT_FALSE(visibleWhenRun);
    EXPECT_TRUE(palette->model().dismissed());
}

struct QuickOpenWindowFixture : vaveviv::testing::WindowFixture {
    // Stands in for the real navigation and notes the paths it is asked to read, so no file has to
    // exist.
    struct Navigation final : core::WorkspaceNavigation {
        std::vector<std::string> reads;
        void readFile(const std::string& path) override { reads.push_back(path); }
    } navigation;

    void SetUp() override {
        build()
            .navigation(&navigation)
            .arguments({"--integration-probe", (temp / "none.json")})
            .shown()
            .connected({"file-search-v1"})
            .open();
    }
};

TEST_F(QuickOpenWindowFixture, ProbeStepsDriveThePaletteAndTheOmnibarAndTheLayoutReadsThem) {
    // The number of keys is taken before a panel has been opened. Later reports must have the same
    // number: a panel not yet opened is reported as an empty object, not left out.
    const auto keys = window->probeLayout().size();
    EXPECT_EQ(window->probeLayout()["actionPalette"], Json::object());
    window->navigateProbe("palette");
    window->navigateProbe("palette-search:srr");
    auto layout = window->probeLayout();
    EXPECT_EQ(layout.size(), keys);
    EXPECT_EQ(layout["actionPalette"]["matches"][0], "Show Recorded Runs");
    EXPECT_EQ(layout["actionPalette"]["visible"], true);
    window->navigateProbe("palette-close");
    EXPECT_EQ(window->probeLayout()["actionPalette"]["visible"], false);

    window->navigateProbe("quick-open:fixture.txt:2");
    const auto searches = [&] {
        std::vector<Json> sent;
        for (const auto& s : client->sent)
            if (s.method == "files.search") sent.push_back(s.params);
        return sent;
    };
    // The search the omnibar made as it opened is in flight; the typed one waits for it.
    while (client->reply("files.search", QuickOpenPanelFixture::files({"fixture.txt"}))) {}
    // One search comes from opening the omnibar and one from the typed text. The loop above has to
    // answer the first before the second is sent.
    ASSERT_EQ(searches().size(), 2u);
    // The ":2" is cut from the query but put back on the result, so choosing it passes
    // "fixture.txt:2" to readFile().
    EXPECT_EQ(searches()[1], (Json{{"query", "fixture.txt"}, {"refresh", false}}));
    layout = window->probeLayout();
    EXPECT_EQ(layout.size(), keys);
    EXPECT_EQ(layout["quickOpen"]["paths"], Json{"fixture.txt:2"});
    EXPECT_EQ(layout["quickOpen"]["status"], "1 file");
    EXPECT_EQ(layout["quickOpen"]["scope"],
              "Workspace files \u00B7 Hidden and generated folders are excluded.");
    window->navigateProbe("quick-open-select");
    EXPECT_EQ(navigation.reads, std::vector<std::string>{"fixture.txt:2"});
    EXPECT_EQ(window->probeLayout()["quickOpen"]["visible"], false);

    window->navigateProbe("quick-open:>terminal");
    ASSERT_NE(window->quickOpenPanel(), nullptr);
    EXPECT_EQ(window->quickOpenPanel()->model().chooseTitle(), "Run Command");
    // Indexing an empty list would be undefined, so the check must stop the test here. std::get
    // below throws if the first item is not an action.
    ASSERT_FALSE(window->quickOpenPanel()->model().items().empty());
    EXPECT_EQ(std::get<core::WorkspaceAction>(window->quickOpenPanel()->model().items()[0]).title,
              "Open Workspace in Terminal");
    window->navigation().dismissQuickOpen();
    // Dismissal hides the panel but leaves it reachable through quickOpenPanel(), which this check
    // relies on.
    EXPECT_FALSE(window->quickOpenPanel()->isVisible());
}

} // namespace
