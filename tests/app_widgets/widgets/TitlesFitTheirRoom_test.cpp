// ctest-labels: s18
// Titles that met too little room: the reasoning pull-down's title beside its arrow, the jump
// bar's segments, "Set Run Command…" in the narrowest Run page and the walkthrough's activity
// summary. Each either fits whole or ends in "…" with the whole text in its tooltip; none is cut
// through by an edge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/models/ReasoningPickerButton.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/widgets/ElidedLines.hpp"
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"
#include "WidgetTestSupport.hpp"
#include "walkthrough/WalkthroughTestSupport.hpp"

namespace {

using vaveviv::app::elidedToLines;
using vaveviv::testing::ActivitySpec;
using vaveviv::testing::walkthroughRunRecord;

const QString kHorizontalEllipsis = QString::fromUtf8("…");

// The lines `text` takes when wrapped at `width` in `font`.
int wrappedLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    const auto box = metrics.boundingRect(QRect(0, 0, width, 100000),
                                          Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    return (box.height() + metrics.lineSpacing() / 2) / metrics.lineSpacing();
}

TEST(TitlesFitTheirRoom, TheReasoningTitleStaysClearOfItsArrow) {
    vaveviv::app::ReasoningPickerButton button;
    button.setText(QStringLiteral("Reasoning: Default"));
    button.resize(button.sizeHint());
    button.show();
    // The style draws an instant pop-up's arrow in the lower right corner and the title
    // centred over the whole button.
    QStyleOptionToolButton option;
    option.initFrom(&button);
    const int indicator = button.style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, &button);
    const int title = button.fontMetrics().horizontalAdvance(button.text());
    const int titleRight = (button.width() + title) / 2;
    EXPECT_GE(button.width() - titleRight, indicator)
        << "width " << button.width() << ", title " << title;
    EXPECT_EQ(button.minimumSizeHint(), button.sizeHint());
}

TEST(TitlesFitTheirRoom, BreadcrumbSegmentsThatDoNotFitEndInAnEllipsisWithTheirTitleInTheTooltip) {
    const std::vector<vaveviv::core::JumpBarSegment> segments = {
        {"a-workspace-folder-with-a-long-name", std::string("/w")},
        {"Sources", std::string("/w/Sources")},
        {"AVeryLongFileNameThatCannotFitBesideTheOthers.swift", std::string("/w/Sources/A.swift")},
    };
    for (const int width : {320, 200, 120}) {
        SCOPED_TRACE(width);
        vaveviv::app::WorkspaceJumpBarView bar;
        bar.setMaximumWidth(width);
        bar.setMinimumWidth(width);
        bar.setSegments(segments);
        bar.resize(width, 24);
        bar.show();
        QCoreApplication::processEvents();
        int elided = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            auto* button = bar.segmentButton(i);
            ASSERT_NE(button, nullptr);
            const auto whole = QString::fromStdString(segments[i].title);
            if (button->text() == whole) {
                EXPECT_TRUE(button->toolTip().isEmpty());
            } else {
                ++elided;
                EXPECT_TRUE(button->text().endsWith(kHorizontalEllipsis))
                    << button->text().toStdString();
                EXPECT_EQ(button->toolTip(), whole);
            }
            // The button has the room its title asks for, inside the bar.
            EXPECT_GE(button->width(), button->sizeHint().width()) << i;
            EXPECT_LE(button->geometry().right(), bar.width()) << i;
        }
        EXPECT_GE(elided, 1);
        // Where there is room for it, the short segment stays whole while the long ones give way.
        if (width == 320) {
            EXPECT_EQ(bar.segmentButton(1)->text(), "Sources");
        }
    }
}

TEST(TitlesFitTheirRoom, SetRunCommandStaysInsideTheNarrowestRunPanel) {
    vaveviv::app::QtMainQueue main;
    vaveviv::app::ProjectRunPanel panel(main.queue());
    // The context column is never narrower than 300 points, less its margins.
    panel.setFixedWidth(280);
    panel.resize(280, 700);
    panel.show();
    QCoreApplication::processEvents();
    // All three offered at once, as while an app runs whose command can be changed.
    for (auto* button : panel.findChildren<QPushButton*>()) {
        const auto text = button->text();
        if (text == "Run" || text == "Stop App" || text == QString::fromUtf8("Set Run Command…"))
            button->setVisible(true);
    }
    QCoreApplication::processEvents();
    const QString titles[] = {QStringLiteral("Run"), QStringLiteral("Stop App"),
                              QString::fromUtf8("Set Run Command…")};
    for (const auto& title : titles) {
        SCOPED_TRACE(title.toStdString());
        QPushButton* found = nullptr;
        for (auto* button : panel.findChildren<QPushButton*>())
            if (button->text() == title && button->isVisibleTo(&panel)) found = button;
        ASSERT_NE(found, nullptr);
        const QRect inPanel(found->mapTo(&panel, QPoint(0, 0)), found->size());
        EXPECT_LE(inPanel.right(), panel.width() - 1);
        EXPECT_GE(found->width(), found->sizeHint().width());
    }
}

TEST(TitlesFitTheirRoom, TextKeptToSomeLinesEndsInAnEllipsisOnlyWhenItDoesNotFit) {
    QFont font;
    font.setPixelSize(11);
    const QString longText = QStringLiteral(
        "Current batch · 3 of 12 actions finished while the engine checks the remaining "
        "files of the workspace and reports each of them");
    struct Case {
        QString text;
        int width;
        int lines;
        bool elided;
    };
    const Case cases[] = {
        {QStringLiteral("2 running · 5 finished"), 400, 2, false},
        {longText, 2000, 2, false},
        {longText, 120, 2, true},
        {longText, 120, 1, true},
        {QString(), 120, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " at " + std::to_string(c.width));
        const auto shown = elidedToLines(c.text, font, c.width, c.lines);
        EXPECT_EQ(shown != c.text, c.elided) << shown.toStdString();
        EXPECT_LE(wrappedLines(shown, font, c.width), c.lines) << shown.toStdString();
        if (c.elided) {
            EXPECT_TRUE(shown.endsWith(kHorizontalEllipsis)) << shown.toStdString();
        }
    }
}

TEST(TitlesFitTheirRoom, TheActivitySummaryKeepsToItsTwoLinesWithTheWholeInItsTooltip) {
    vaveviv::app::WalkthroughPanel panel;
    panel.resize(480, 900);
    panel.show();
    panel.setSurfaceVisible(true);
    std::vector<ActivitySpec> activities;
    for (int i = 1; i <= 3; ++i)
        activities.push_back({.id = "a" + std::to_string(i), .sequence = i, .status = "in_progress"});
    activities.push_back({.id = "b", .sequence = 4, .status = "failed"});
    panel.update({walkthroughRunRecord("r1", "running", activities)}, true);
    auto* label = panel.progressLabel();
    ASSERT_FALSE(label->text().isEmpty());
    const auto whole = label->text();
    EXPECT_FALSE(whole.endsWith(kHorizontalEllipsis)) << whole.toStdString();
    // Narrowed until the summary needs more than its two lines.
    for (int width = 460; width >= 10 && !label->text().endsWith(kHorizontalEllipsis);
         width -= 10) {
        label->setFixedWidth(width);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(label->text().endsWith(kHorizontalEllipsis)) << label->text().toStdString();
    EXPECT_LE(wrappedLines(label->text(), label->font(), label->contentsRect().width()), 2);
    // Rich text in the tooltip may join the words with non-breaking spaces.
    for (const auto& word : whole.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        EXPECT_TRUE(label->toolTip().contains(word)) << label->toolTip().toStdString();
}

} // namespace
