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

TEST(AlertDialog, EscapeAnswersOnlyACancelButton) {
    QWidget parent;
    parent.show();
    std::vector<int> answers;
    const auto record = [&](int choice) { answers.push_back(choice); };
    // Escape must never choose the destructive second button.
    QPointer<AlertDialog> risky = AlertDialog::show(
        &parent, QStringLiteral("Stop work and close this workspace?"), {},
        {QStringLiteral("Keep Running"), QStringLiteral("Stop and Close")}, record);
    QTest::keyClick(risky, Qt::Key_Escape);
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(risky);
    const auto buttons = risky->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Keep Running")); // the order given
    EXPECT_EQ(risky->defaultButton(), buttons[0]);
    risky->defaultButton()->click();
    EXPECT_EQ(answers, std::vector<int>{0});

    answers.clear();
    QPointer<AlertDialog> cancellable =
        AlertDialog::show(&parent, QStringLiteral("Remove?"), {},
                          {QStringLiteral("Remove"), QStringLiteral("Cancel")}, record);
    QTest::keyClick(cancellable, Qt::Key_Escape);
    EXPECT_EQ(answers, std::vector<int>{1});
}

TEST(JourneyButton, RunsItsActionOnEveryActivationAndNamesItselfByTitle) {
    int runs = 0;
    JourneyButton plain(QStringLiteral("Refresh"), std::nullopt, [&] { ++runs; });
    EXPECT_TRUE(plain.icon().isNull());
    EXPECT_EQ(plain.accessibleName(), "Refresh");
    QTest::mouseClick(&plain, Qt::LeftButton);
    plain.click();
    EXPECT_EQ(runs, 2);
    JourneyButton withSymbol(QStringLiteral("Pin"), QStringLiteral("pin"), [] {});
    EXPECT_FALSE(withSymbol.icon().isNull());
    JourneyButton unknown(QStringLiteral("Go"), QStringLiteral("no.such.symbol"), [] {});
    EXPECT_TRUE(unknown.icon().isNull());
    EXPECT_EQ(unknown.text(), "Go");
}

TEST(BrandAssets, AppIconLoadsAndSymbolNamesCannotLeaveTheirFolder) {
    EXPECT_FALSE(appIcon().isNull());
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
    QApplication::processEvents();
    EXPECT_EQ(view->geometry(), QRect(12, 12, 176, 76));
    container.resize(300, 150);
    QApplication::processEvents();
    EXPECT_EQ(view->geometry(), QRect(12, 12, 276, 126));
}

TEST(QtMainQueue, RunsPostsFromOtherThreadsAndDelayedBlocksOnTheEventLoop) {
    QtMainQueue main;
    std::atomic<bool> ranOnMain{false};
    const auto mainThread = std::this_thread::get_id();
    std::thread poster([&, poster = main.queue().poster()] {
        poster.post([&] { ranOnMain = std::this_thread::get_id() == mainThread; });
    });
    poster.join();
    EXPECT_TRUE(waitFor([&] { return ranOnMain.load(); }, 5s));
    bool delayed = false;
    main.queue().postAt(main.queue().now() + 50ms, [&] { delayed = true; });
    EXPECT_TRUE(waitFor([&] { return delayed; }, 5s));
}

} // namespace
