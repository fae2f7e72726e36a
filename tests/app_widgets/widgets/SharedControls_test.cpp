// ctest-labels: s17
// The shared button, edge pinning, bundled images and the Qt-driven main queue.
#include <atomic>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "WidgetTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vaveviv::app;
using vaveviv::testing::waitFor;

// Escape answers the safe button wherever it stands, and never a destructive one.
TEST(AlertDialog, EscapeAnswersOnlyTheSafeButton) {
    QWidget parent;
    parent.show();
    struct Case {
        QStringList buttons;
        // Holds indexes into the buttons: {1} for Remove / Cancel means that Escape chose Cancel,
        // although button 0 is the default. An empty list means that Escape gave no answer and the
        // alert stays open.
        std::vector<int> escaped; // what the callback heard after Escape
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("Keep Running"), QStringLiteral("Stop and Close")}, {0}},
        {{QStringLiteral("Keep Running"), QStringLiteral("Stop and Quit")}, {0}},
        {{QStringLiteral("Remove"), QStringLiteral("Cancel")}, {1}},
        {{QStringLiteral("Cancel"), QStringLiteral("Discard")}, {0}},
        {{QStringLiteral("Keep Editing"), QStringLiteral("Discard Draft")}, {0}},
        {{QStringLiteral("Keep Working")}, {0}},
        {{QStringLiteral("OK")}, {0}},
        {{QStringLiteral("Delete"), QStringLiteral("Stop and Close")}, {}},
    };
    for (const auto& c : cases) {
        const auto name = c.buttons.join(QStringLiteral(" / ")).toStdString();
        std::vector<int> answers;
        // QPointer turns null if the alert is deleted once it has been answered, which is why the
        // checks after Escape test the pointer before they use it.
        QPointer<AlertDialog> alert =
            AlertDialog::show(&parent, QStringLiteral("Stop work and close this workspace?"), {},
                              c.buttons, [&](int choice) { answers.push_back(choice); });
        const auto buttons = alert->buttons();
        // Stops the test before buttons[0] is read from a list that may be empty.
        ASSERT_EQ(buttons.size(), c.buttons.size()) << name;
        EXPECT_EQ(buttons[0]->text(), c.buttons[0]) << name; // the order given
        EXPECT_EQ(alert->defaultButton(), buttons[0]) << name;
        QTest::keyClick(alert, Qt::Key_Escape);
        EXPECT_EQ(answers, c.escaped) << name;
        EXPECT_EQ(alert && alert->isVisible(), c.escaped.empty()) << name;
        // An alert that Escape left open is answered here, before the next round. Its callback
        // holds a reference to this round's answers, so it must not fire after they are gone. The
        // extra 0 it adds comes after the comparison.
        if (alert && alert->isVisible()) alert->defaultButton()->click();
    }
}

TEST(JourneyButton, RunsItsActionOnEveryActivationAndNamesItselfByTitle) {
    int runs = 0;
    JourneyButton plain(QStringLiteral("Refresh"), std::nullopt, [&] { ++runs; });
    EXPECT_TRUE(plain.icon().isNull());
    EXPECT_EQ(plain.accessibleName(), "Refresh");
    // One press arrives as mouse events and one as a direct call; each must run the action once,
    // which makes 2.
    QTest::mouseClick(&plain, Qt::LeftButton);
    plain.click();
    EXPECT_EQ(runs, 2);
    JourneyButton withSymbol(QStringLiteral("Pin"), QStringLiteral("pin"), [] {});
    EXPECT_FALSE(withSymbol.icon().isNull());
    // A symbol that cannot be found costs the button its icon but not its title.
    JourneyButton unknown(QStringLiteral("Go"), QStringLiteral("no.such.symbol"), [] {});
    EXPECT_TRUE(unknown.icon().isNull());
    EXPECT_EQ(unknown.text(), "Go");
}

TEST(BrandAssets, AppIconLoadsAndSymbolNamesCannotLeaveTheirFolder) {
    EXPECT_FALSE(appIcon().isNull());
    // A symbol that does load shows that the lookup works, so the empty images below are due to
    // the names asked for.
    EXPECT_FALSE(symbolImage(QStringLiteral("folder")).isNull());
    EXPECT_TRUE(symbolImage(QStringLiteral("../Brand/AppIcon")).isNull());
    EXPECT_TRUE(symbolImage(QString()).isNull());
}

TEST(JourneyStyle, PinLeavesTheInsetOnEverySideAfterResizing) {
    QWidget container;
    auto* view = new QWidget;
    JourneyStyle::pin(view, &container, 12);
    container.resize(200, 100);
    container.show();
    // Showing and resizing may leave layout work in posted events, so the events run before the
    // geometry is read.
    QApplication::processEvents();
    // The inset comes off both sides: 200 - 2 * 12 = 176 wide and 100 - 2 * 12 = 76 high.
    EXPECT_EQ(view->geometry(), QRect(12, 12, 176, 76));
    container.resize(300, 150);
    QApplication::processEvents();
    EXPECT_EQ(view->geometry(), QRect(12, 12, 276, 126));
}

TEST(QtMainQueue, RunsPostsFromOtherThreadsAndDelayedBlocksOnTheEventLoop) {
    QtMainQueue main;
    // Atomic because a block run on the wrong thread would write it there while this thread reads
    // it.
    std::atomic<bool> ranOnMain{false};
    const auto mainThread = std::this_thread::get_id();
    // The poster is taken from the queue on this thread and moved into the lambda, so the other
    // thread never touches the queue object itself.
    std::thread poster([&, poster = main.queue().poster()] {
        poster.post([&] { ranOnMain = std::this_thread::get_id() == mainThread; });
    });
    // This thread blocks here without running its event loop, so post has to return without
    // waiting for its block. The block can run only in the wait that follows.
    poster.join();
    EXPECT_TRUE(waitFor([&] { return ranOnMain.load(); }, 5s));
    bool delayed = false;
    // postAt takes a point in time, not a delay, so the 50 ms are added to the queue's own clock.
    main.queue().postAt(main.queue().now() + 50ms, [&] { delayed = true; });
    EXPECT_TRUE(waitFor([&] { return delayed; }, 5s));
}

} // namespace
