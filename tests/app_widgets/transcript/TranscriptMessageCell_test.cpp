// ctest-labels: s19
// Transcript cards on screen with the pinned DejaVu Sans: the real measurer's numbers, the fit
// of every kind of card at several widths, buttons, labels, the chevron, the probe's issue
// report, and the live diff box with its reveal, header and Copy Diff.
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTimer>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "VavevivCode/transcript/TranscriptMessageCell.hpp"
#include "VavevivCode/transcript/TranscriptTextDocuments.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/transcript/StreamingDiffReveal.hpp"
#include "transcript/TranscriptTestSupport.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::TranscriptMessageLayout;
using core::TranscriptRow;
using ButtonKind = core::TranscriptMessageContent::ButtonKind;

using vaveviv::testing::makeRow;

// The tests build transcript rows with fixed contents, place them in real cells and compare the
// result with the layout's own measurements or with a fresh rendering. Rows are picked from the
// shared list by index, so its order matters. A live diff also depends on a tracker that is shared
// by all cells and counts by row id how much text has been revealed; each tick moves that count on
// and adds text to the cell until its timer is gone. The fixture therefore resets the tracker, and
// the application font, around each test.
std::string diffOf(int changedLines) {
    std::string diff = "diff --git a/a.rs b/a.rs\n--- a/a.rs\n+++ b/a.rs\n@@ -1,3 +1,3 @@ fn main\n";
    for (int i = 0; i < changedLines; ++i) diff += "+line number " + std::to_string(i) + "\n";
    return diff;
}

// One row for each form a card can take, with a name for failure messages. Tests refer to
// positions, for example 2 for the agent reply, 6 for the diff, 7 for the live diff and 9 for the
// reply with both buttons, so new rows belong at the end.
std::vector<std::pair<std::string, TranscriptRow>> transcriptRows() {
    auto user = makeRow("u", "You", "Please fix the parser so that it accepts trailing commas.",
                        false, true);
    auto userCheckpoint = user;
    userCheckpoint.checkpoint = "cp0";
    auto agent = makeRow("a", "ZIVI · Completed",
                         "# Summary\n\nDone. **All** tests pass.\n\n- one\n- two\n\n```rust\nfn main() {}\n```");
    agent.evidence = "Verified · gpt-5 · Not reviewed";
    agent.checkpoint = "cp1";
    auto bare = makeRow("b", "ZIVI · Streaming…");
    auto activity = makeRow("s", "Activity · 3 · Reading files", "", true);
    activity.evidence = "Reading src/main.rs";
    auto expanded = activity;
    expanded.text = "Details below · code, commands and results are in Walkthrough";
    expanded.actionTitle = "Open in Walkthrough";
    auto diff = makeRow("d", "Diff · a.rs · (+20 / -0)", "", true);
    diff.diffText = diffOf(20);
    diff.diffFile = "a.rs";
    diff.diffStats = "(+20 / -0)";
    diff.actionTitle = "Open in Walkthrough";
    auto live = diff;
    // Its own id gives the live diff its own count in the reveal tracker, apart from the finished
    // diff it was copied from.
    live.id = "live";
    live.diffLive = true;
    live.actionTitle.reset();
    // Has a file name but no diff text, which leaves a card with nothing to preview or copy.
    auto viewOnly = makeRow("v", "Diff · a.rs", "", true);
    viewOnly.diffFile = "a.rs";
    auto buttons = makeRow("w", "ZIVI · Completed", "ok");
    buttons.actionTitle = "Open in Walkthrough";
    buttons.checkpoint = "cp2";
    return {{"user", user}, {"user with checkpoint", userCheckpoint}, {"agent", agent},
            {"bare", bare}, {"activity", activity}, {"expanded activity", expanded},
            {"diff", diff}, {"live diff", live}, {"View Diff alone", viewOnly},
            {"walkthrough and checkpoint", buttons}};
}

// The counter is optional. Its pointer is captured by value, so a counter passed in must live as
// long as the cell. The other callbacks do nothing but are set, so clicking their buttons is
// possible in each test.
app::TranscriptMessageCell::Callbacks callbacks(int* toggles = nullptr) {
    app::TranscriptMessageCell::Callbacks c;
    c.toggle = [toggles] {
        if (toggles) ++*toggles;
    };
    c.openCheckpoint = [] {};
    c.openAction = [] {};
    c.openDiff = [] {};
    c.copyText = [](const QString&) {};
    return c;
}

class TranscriptCells : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = QGuiApplication::font();
        // The font is set for the whole application and before any cell exists, because the
        // measured sizes depend on it; TearDown puts the old one back for other tests.
        QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
        // The tracker outlives the cells. A finished count left under "live" would make the next
        // test's live cell start fully revealed and without a timer.
        core::StreamingDiffRevealTracker::reset();
    }
    void TearDown() override {
        QGuiApplication::setFont(saved_);
        core::StreamingDiffRevealTracker::reset();
    }
    // A cell at `width`, as tall as its layout says, the way the transcript places it.
    static std::unique_ptr<app::TranscriptMessageCell> placed(const TranscriptRow& row,
                                                              int width, bool expanded = false,
                                                              int* toggles = nullptr) {
        auto cell = std::make_unique<app::TranscriptMessageCell>(row, expanded, callbacks(toggles));
        // The height follows from the width, as wrapped text gets taller when narrower, so it is
        // asked for at the final width. At any other height contentFits() could fail for reasons
        // of the test's own making.
        cell->resize(width, cell->heightForWidth(width));
        cell->show();
        return cell;
    }

private:
    QFont saved_;
};

TEST_F(TranscriptCells, PinnedFontIsDejaVuSans) {
    const QFont font = app::TranscriptTextDocuments::font(
        {core::FontFamily::system, 12, core::FontWeight::regular, false});
    EXPECT_EQ(QFontInfo(font).family(), "DejaVu Sans");
    // The size is set in pixels, not points. Qt returns -1 from pixelSize() for a font sized in
    // points, whose real size would also vary with the screen's resolution.
    EXPECT_EQ(font.pixelSize(), 12);
}

TEST_F(TranscriptCells, RealMeasurerNumbers) {
    app::QtTranscriptTextMeasurer measurer;
    const auto rows = transcriptRows();
    for (const auto& [name, row] : rows) {
        const auto narrow = TranscriptMessageLayout::measure(row, 100, false, measurer);
        // The card has a least width of 120, even in a row only 100 wide, where it runs past the
        // edge instead of shrinking further.
        EXPECT_EQ(narrow.surfaceWidth, 120) << name;
        // User cards are left out because they sit against the right edge, so their x depends on
        // the width.
        if (!row.user) { EXPECT_EQ(narrow.surfaceFrame(row, 100).x, 12) << name; }
    }
    const auto& user = rows[0].second;
    const auto wide = TranscriptMessageLayout::measure(user, 1000, false, measurer);
    EXPECT_EQ(wide.surfaceWidth, 760);
    // The card stops growing at 760 and keeps a margin of 12 on the right: 1000 - 12 - 760 = 228.
    // The agent's card has the same width but starts at the left margin.
    EXPECT_EQ(wide.surfaceFrame(user, 1000).x, 228);
    const auto& agent = rows[2].second;
    const auto agentWide = TranscriptMessageLayout::measure(agent, 1000, false, measurer);
    EXPECT_EQ(agentWide.surfaceWidth, 760);
    EXPECT_EQ(agentWide.surfaceFrame(agent, 1000).x, 12);
    // Only a title, with no body, evidence or buttons, so this is the height of the title and the
    // spacing around it.
    EXPECT_EQ(TranscriptMessageLayout::measure(rows[3].second, 430, false, measurer).height, 48)
        << "a bare row";
    // The window's measurer and a cell's own documents agree.
    for (const auto& [name, row] : rows)
        for (const int width : {300, 720, 1200})
            EXPECT_EQ(placed(row, width)->heightForWidth(width),
                      TranscriptMessageLayout::measure(row, width, false, measurer).height)
                << name << " at " << width;
}

TEST_F(TranscriptCells, EveryCardFitsAtThreeWidths) {
    for (const auto& [name, row] : transcriptRows())
        for (const int width : {300, 720, 1200})
            for (const bool expanded : {false, true}) {
                // Both forms are tried for each kind of row, including those without a disclosure,
                // so the expanded flag must do no harm where it has no meaning.
                const auto cell = placed(row, width, expanded);
                EXPECT_TRUE(cell->contentFits()) << name << " at " << width << ": "
                                                 << cell->layoutIssue().value_or(core::Json()).dump();
            }
}

TEST_F(TranscriptCells, ButtonsLabelsAndChevron) {
    const auto rows = transcriptRows();
    const auto titles = [](const app::TranscriptMessageCell& cell) {
        std::vector<std::string> out;
        // Accessible names are compared rather than button texts, in the order the cell lists its
        // buttons, so a changed order fails as well.
        for (auto* b : cell.buttons()) out.push_back(b->accessibleName().toStdString());
        return out;
    };
    auto cell = placed(rows[6].second, 720);
    EXPECT_EQ(titles(*cell), (std::vector<std::string>{"View Diff", "Copy Diff", "Expand Full Diff",
                                                       "Open in Walkthrough"}));
    EXPECT_EQ(cell->accessibleName(), "Live highlighted diff");
    ASSERT_NE(cell->disclosure(), nullptr);
    EXPECT_EQ(cell->disclosure()->accessibleName().toStdString(),
              "Expand Diff · a.rs · (+20 / -0)");
    EXPECT_EQ(cell->icon(), nullptr);
    // "Copy Diff" 8 to the right of "View Diff" on the same row, the expand button after it.
    const auto view = cell->button(ButtonKind::viewDiff)->geometry();
    const auto copy = cell->button(ButtonKind::copyDiff)->geometry();
    const auto expand = cell->button(ButtonKind::expandDiff)->geometry();
    EXPECT_EQ(copy.x(), view.x() + view.width() + 8);
    EXPECT_EQ(expand.x(), copy.x() + copy.width() + 8);
    EXPECT_EQ(copy.y(), view.y());

    // Expanding changes two names, "Expand Full Diff" to "Compress" and "Expand" to "Collapse" in
    // the disclosure, while the number and order of the buttons stay the same.
    cell = placed(rows[6].second, 720, true);
    EXPECT_EQ(titles(*cell), (std::vector<std::string>{"View Diff", "Copy Diff", "Compress",
                                                       "Open in Walkthrough"}));
    EXPECT_EQ(cell->disclosure()->accessibleName().toStdString(),
              "Collapse Diff · a.rs · (+20 / -0)");

    // A plain reply has an icon and no disclosure, the reverse of the diff card above.
    cell = placed(rows[9].second, 720);
    EXPECT_EQ(titles(*cell),
              (std::vector<std::string>{"Open in Walkthrough", "Checkpoint after reply"}));
    EXPECT_EQ(cell->accessibleName(), "ZIVI response");
    EXPECT_NE(cell->icon(), nullptr);
    EXPECT_EQ(cell->disclosure(), nullptr);
    EXPECT_EQ(cell->button(ButtonKind::walkthrough)->toolTip().contains("Ctrl+6"), true);

    cell = placed(rows[1].second, 1000);
    // The same checkpoint field gets a different label by sender: "before message" on the user's
    // row, "after reply" on the agent's.
    EXPECT_EQ(titles(*cell), (std::vector<std::string>{"Checkpoint before message"}));
    EXPECT_EQ(cell->accessibleName(), "Your message");
    EXPECT_EQ(cell->surface()->geometry().x(), 1000 - 12 - 760);
    EXPECT_TRUE(cell->bodyView()->isVisible() || !cell->bodyView()->isHidden());
    // This row has no evidence, so the view for it must be hidden and not left as an empty line.
    EXPECT_TRUE(cell->evidenceView()->isHidden());
}

TEST_F(TranscriptCells, TitlesAndTextsAreShownAsWritten) {
    // Read as rich text, the title would come out as "bold & x". The tags must survive as
    // characters in the title, the evidence and the body.
    auto row = makeRow("m", "<b>bold</b> & <i>x</i>", "plain <a href=\"file:///etc\">t</a>");
    row.evidence = "<img src=x>";
    const auto cell = placed(row, 720);
    EXPECT_EQ(cell->titleView()->toPlainText(), "<b>bold</b> & <i>x</i>");
    EXPECT_EQ(cell->evidenceView()->toPlainText(), "<img src=x>");
    EXPECT_TRUE(cell->bodyView()->toPlainText().contains("<a href"));
    EXPECT_FALSE(cell->bodyView()->openExternalLinks());
}

TEST_F(TranscriptCells, ADarkPaletteRecoloursTheTexts) {
    const auto cell = placed(transcriptRows()[2].second, 720);
    // Reads the colour of the first run of text in the title. It walks the document anew on each
    // call, because a palette change may replace the runs.
    const auto colour = [&] {
        return cell->titleView()->document()->begin().begin().fragment().charFormat()
            .foreground().color();
    };
    const QColor light = colour();
    // Starts from the cell's own palette and changes only the window's background and text.
    // Nothing else tells the cell about dark mode, so it has to conclude that from the palette and
    // recolour text that is already laid out.
    QPalette dark = cell->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    cell->setPalette(dark);
    EXPECT_NE(colour(), light);
    EXPECT_EQ(colour(), app::StyledTextFormats::color({core::ColorRole::label, 1.0},
                                                      app::Appearance::dark));
}

TEST_F(TranscriptCells, LayoutIssueReportsTheCardThatDoesNotFit) {
    const auto rows = transcriptRows();
    const auto cell = placed(rows[2].second, 720);
    // The card must fit first, so that the resize below is the only possible cause of the reported
    // issue.
    ASSERT_TRUE(cell->contentFits());
    cell->resize(720, 30); // shorter than its card
    ASSERT_FALSE(cell->contentFits());
    const auto issue = *cell->layoutIssue();
    EXPECT_EQ(issue["row"], "a");
    EXPECT_EQ(issue["cell"], "{{0, 0}, {720, 30}}");
    // Only the start is compared: 720 less a margin of 12 on each side gives 696, while the height
    // that follows depends on the text. The title's frame below is matched the same way.
    EXPECT_TRUE(issue["surface"].get<std::string>().starts_with("{{12, 2}, {696, "));
    ASSERT_EQ(issue["labels"].size(), 3U) << "title, body and evidence";
    EXPECT_EQ(issue["labels"][0]["text"], "ZIVI · Completed");
    EXPECT_EQ(issue["labels"][0]["frame"].get<std::string>().rfind("{{34, 12}, {", 0), 0U);
}

TEST_F(TranscriptCells, DiffBoxFormsAndCopyDiff) {
    auto row = transcriptRows()[6].second;
    row.diffText = diffOf(50);
    QString copied;
    auto c = callbacks();
    // Replaced before the cell is built, since the cell gets its callbacks in the constructor.
    c.copyText = [&](const QString& text) { copied = text; };
    app::TranscriptMessageCell cell(row, false, c);
    cell.resize(720, cell.heightForWidth(720));
    EXPECT_TRUE(cell.diffHeader()->toPlainText().endsWith(" · Click to expand"));
    EXPECT_TRUE(cell.diffHeader()->toPlainText().startsWith("BRIEF DIFF"));
    EXPECT_EQ(cell.diffBox()->toolTip().contains("Click to expand full diff"), true);
    EXPECT_TRUE(cell.diffField()->toPlainText().contains("42 more changed line(s)"));
    EXPECT_FALSE(cell.diffLiveDot()->isVisibleTo(&cell));
    EXPECT_EQ(cell.revealTimer(), nullptr) << "a row that is not live never animates";
    cell.button(ButtonKind::copyDiff)->click();
    EXPECT_EQ(copied.toStdString(), *row.diffText) << "the whole diff, not the preview";

    app::TranscriptMessageCell full(row, true, callbacks());
    // The diff text now has 50 added lines but the row's stored figures still say 20, so the
    // header shows that it repeats those figures and does not count lines.
    EXPECT_EQ(full.diffHeader()->toPlainText().toStdString(), "FULL DIFF · +20 -0");
    EXPECT_EQ(full.button(ButtonKind::expandDiff)->accessibleName(), "Compress");
    EXPECT_EQ(full.diffField()->toPlainText().toStdString() + "\n", *row.diffText + "\n");
}

// (character, colours, size, weight) at every position, and each line's indent.
std::vector<std::string> dump(QTextDocument& document) {
    std::vector<std::string> out;
    for (auto block = document.begin(); block.isValid(); block = block.next()) {
        out.push_back("block " + std::to_string(block.blockFormat().leftMargin()) + " " +
                      std::to_string(block.blockFormat().lineHeight()));
        // Qt joins neighbouring runs of the same format into one fragment, so text appended in
        // small steps can give the same list as text filled in at once.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto fragment = it.fragment();
            const auto f = fragment.charFormat();
            out.push_back(fragment.text().toStdString() + "|" +
                          f.foreground().color().name(QColor::HexArgb).toStdString() + "|" +
                          f.background().color().name(QColor::HexArgb).toStdString() + "|" +
                          std::to_string(f.font().pixelSize()) + "|" +
                          std::to_string(f.font().pointSizeF()) + "|" +
                          std::to_string(f.font().weight()));
        }
    }
    return out;
}

TEST_F(TranscriptCells, LiveRevealAppendsWhatAFullRenderingWouldShow) {
    auto row = transcriptRows()[7].second;
    // One line of each sort, a hunk header, a removed, two added and a context line, so that the
    // reveal crosses every change of colour.
    row.diffText = "@@ -1,2 +1,2 @@ fn f\n-old line\n+new line\n context (a, b);\n+end.\n";
    int toggles = 0;
    auto cell = placed(row, 720, true, &toggles);
    ASSERT_NE(cell->revealTimer(), nullptr);
    EXPECT_EQ(cell->revealTimer()->interval(), 20);
    EXPECT_EQ(cell->revealTimer()->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(cell->diffLiveDot()->isVisibleTo(cell.get()));
    ASSERT_NE(cell->livePulse(), nullptr);
    EXPECT_EQ(cell->livePulse()->loopCount(), -1);
    EXPECT_EQ(cell->livePulse()->state(), QAbstractAnimation::Running);
    cell->hide();
    EXPECT_EQ(cell->livePulse()->state(), QAbstractAnimation::Paused) << "hidden, the dot waits";
    cell->show();
    EXPECT_EQ(cell->livePulse()->state(), QAbstractAnimation::Running) << "shown, it pulses again";
    // Taken before any text is revealed. The cell has to reserve the room for the whole diff at
    // once, or the transcript would shift with each tick.
    const int height = cell->heightForWidth(720);
    // The tracker counts UTF-16 units, as QString does, so the prefix has to be cut from this form
    // and not from the UTF-8 bytes.
    const auto text = core::utf16(*row.diffText);
    QTextDocument expected;
    app::TranscriptTextDocuments::prepare(expected);
    int ticks = 0;
    // The cell drops its timer once all the text is out, and that is what ends this loop.
    while (cell->revealTimer() != nullptr) {
        const auto revealed = core::StreamingDiffRevealTracker::count("live").value_or(0);
        const auto prefix = text.substr(0, static_cast<std::size_t>(revealed));
        // The expected document is rendered from scratch for each prefix, while the cell only adds
        // to its own. A wrong colour at a step's edge, say in the middle of a word, shows up at
        // that very count.
        app::TranscriptTextDocuments::fill(
            expected, core::CodeOutline::streamingDiffAttributed(prefix, true, 11),
            app::Appearance::light);
        ASSERT_EQ(dump(*cell->diffField()->document()), dump(expected)) << "at " << revealed;
        EXPECT_EQ(cell->heightForWidth(720), height) << "the line does not grow while revealing";
        // Ticks are called by hand, so the test needs neither the event loop nor 20 ms of waiting
        // for each step.
        cell->revealTick();
        ++ticks;
    }
    // The text is 64 units long, so ten ticks or more mean at most 6.4 units a tick on average; a
    // reveal that jumped to the end would fail here.
    EXPECT_GE(ticks, 10);
    // Once complete, the field must match the ordinary highlighting of the whole diff, not the
    // streaming form used for the prefixes.
    app::TranscriptTextDocuments::fill(expected, core::CodeOutline::highlight(text, true, 11),
                                       app::Appearance::light);
    EXPECT_EQ(dump(*cell->diffField()->document()), dump(expected));
    EXPECT_EQ(core::StreamingDiffRevealTracker::count("live"),
              static_cast<std::int64_t>(text.size()));

    // A new cell for the same row continues from the tracker: here, whole and at once.
    auto again = placed(row, 720, true);
    EXPECT_EQ(again->revealTimer(), nullptr);
    EXPECT_EQ(toggles, 0);
}

TEST_F(TranscriptCells, ADiscardedCellsTimerStopsAndTheBoxClickToggles) {
    auto row = transcriptRows()[7].second;
    int toggles = 0;
    auto cell = placed(row, 720, false, &toggles);
    // QPointer turns null when its object is deleted, so the last line can check that the timer
    // went with the cell and cannot fire for one that no longer exists.
    QPointer<QTimer> timer = cell->revealTimer();
    ASSERT_FALSE(timer.isNull());
    // A click on the box asks the owner to toggle, once, through the callback, just as the
    // disclosure is meant for expanding the row.
    cell->diffBox()->onClick();
    EXPECT_EQ(toggles, 1);
    cell.reset();
    EXPECT_TRUE(timer.isNull());
}

} // namespace
