/*
 * Runs a two-page window around one source file: an outline with a lesson for the selected
 * declaration, and a conversation with a tutor. outline_ holds the file, filter and selection;
 * handlers change it first and then refresh the widgets from it, mostly through reloadOutline(),
 * which ends in updateDetail(). Git and file reads go through inBackground(), which hands the
 * result back on the application's thread. conversation_ drives the second page, and its change
 * callback redraws the transcript and locks or unlocks the controls for asking.
 */
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/tutor/CodeTutorWindow.hpp"

#include <cmath>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/drafts/UpNextPopover.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::app {
namespace {

using core::ColorRole;
namespace changes = core::TutorRecentChanges;

constexpr int kWidth = 1160;
constexpr int kHeight = 760;
constexpr int kMinimumWidth = 860;
constexpr int kMinimumHeight = 560;
constexpr int kOutlineRowHeight = 46;
constexpr int kPopupWidth = 280;
constexpr int kPopupCharacters = 28;

// The two overloads convert in opposite directions, picked by the argument's type: UTF-8
// std::string to QString, and back.
QString text(const std::string& value) { return QString::fromStdString(value); }
std::string text(const QString& value) { return value.toStdString(); }
// Works on a copy of the widget's palette, so its other colours stay. Labels draw with WindowText
// and entry or item widgets with Text, hence both roles.
void setForegroundColor(QWidget* widget, const QColor& color) {
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// A plain-text label that shows at most `lines` lines at its width, the last one elided.
class LineLimitedLabel : public QLabel {
public:
    LineLimitedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        // The text's natural width is ignored, so a long line cannot push the column wider. The
        // layout decides the width, and resizeEvent() then fits the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The whole text is kept apart from what the label shows. Refitting from text() would start
    // from an already shortened string, and words once cut would not return when the label grows
    // wider.
    void setFullText(const QString& full) {
        full_ = full;
        refit();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Only a new width changes where the lines break.
        if (event->size().width() != event->oldSize().width()) refit();
    }

private:
    void refit() {
        // Before the label has a width there is nothing to fit to, so the whole text goes in; the
        // first resize to a real width refits it. A limit of 0 or less means no limit.
        if (lines_ <= 0 || width() <= 0) {
            setText(full_);
            return;
        }
        // Line breaks of the text must stay breaks in the layout that measures it.
        QString laid = full_;
        laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
        const auto shown = UpNextPopover::elidedLines(laid, font(), width(), lines_);
        // setText() asks for a new layout, so an unchanged result is not set again. This matters
        // because refit() itself runs from a resize.
        if (shown != text()) setText(shown);
    }
    int lines_;
    QString full_;
};

// With `lines` above 0 this makes a LineLimitedLabel, otherwise an ordinary wrapping QLabel. Text
// set later should go through setLabelText(), which tells the two apart.
QLabel* label(const QString& value, double points, QFont::Weight weight, bool secondary,
              QWidget* parent, int lines = 0) {
    QLabel* view = lines > 0 ? new LineLimitedLabel(lines, parent) : new QLabel(value, parent);
    view->setTextFormat(Qt::PlainText);
    view->setWordWrap(true);
    // Sizes are the design's points at one pixel each, as the window's other labels take them.
    auto font = view->font();
    // A pixel size is a whole number, and qRound takes halves up here: 12.5 becomes 13 pixels and
    // 10.5 becomes 11.
    font.setPixelSize(qRound(points));
    font.setWeight(weight);
    view->setFont(font);
    if (secondary) setForegroundColor(view, view->palette().color(QPalette::PlaceholderText));
    // Comes after the font is set, because refit() measures with the label's current font. The
    // cast holds because the same test on `lines` chose the type above.
    if (lines > 0) static_cast<LineLimitedLabel*>(view)->setFullText(value);
    return view;
}

void setLabelText(QLabel* view, const std::string& value) {
    // Calling setText() on a limited label would leave full_ at the old text, which the next refit
    // would then bring back.
    if (auto* limited = dynamic_cast<LineLimitedLabel*>(view))
        limited->setFullText(text(value));
    else
        view->setText(text(value));
}

QPushButton* pushButton(const QString& title, QWidget* parent, bool small = true) {
    auto* button = new QPushButton(literalLabel(title), parent);
    button->setAutoDefault(false);
    if (small) {
        auto font = button->font();
        // Scales whatever the platform's button font is: a 10-point font becomes 9 points.
        font.setPointSizeF(font.pointSizeF() * 0.9);
        button->setFont(font);
    }
    return button;
}

QFrame* card(QWidget* parent, const QColor& background, const QColor& border, int radius) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("tutorCard"));
    // The object name in the selector confines the style to the frame; a bare rule would be
    // inherited by the labels inside it. HexArgb writes the alpha channel too, so translucent
    // tints stay translucent.
    frame->setStyleSheet(QStringLiteral("QFrame#tutorCard { background: %1; border: 1px solid %2; "
                                        "border-radius: %3px; }")
                             .arg(background.name(QColor::HexArgb), border.name(QColor::HexArgb))
                             .arg(radius));
    return frame;
}

// A read-only, selectable view of styled code at most `lines` lines tall.
QTextEdit* codeField(QWidget* parent) {
    // Long code lines scroll sideways instead of wrapping, so one source line takes one drawn
    // line. There is no vertical scroll bar because showCode() fixes the height to the content
    // after each fill.
    auto* field = new QTextEdit(parent);
    field->setReadOnly(true);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    field->setFrameShape(QFrame::NoFrame);
    field->setLineWrapMode(QTextEdit::NoWrap);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setAutoFillBackground(false);
    field->viewport()->setAutoFillBackground(false);
    field->document()->setDocumentMargin(2);
    return field;
}

// The first `lines` lines of `value`.
std::string firstLines(const std::string& value, std::size_t lines) {
    // `at` is the position just after the last line feed found. For "a\nb\nc" and 2 lines it goes
    // 0, 2, 4, and the first 3 characters, "a\nb", are returned. With fewer line feeds than asked
    // for, the value comes back whole, including a closing line feed; 0 lines give an empty
    // string.
    std::size_t at = 0;
    for (std::size_t n = 0; n < lines; ++n) {
        at = value.find('\n', at);
        if (at == std::string::npos) return value;
        ++at;
    }
    return value.substr(0, at == 0 ? 0 : at - 1);
}

void showCode(QTextEdit* field, const std::string& code, bool diff, double size,
              std::size_t maxLines) {
    auto shown = firstLines(code, maxLines);
    // A closing line feed would draw as one more, empty line.
    if (shown.ends_with('\n')) shown.pop_back();
    // The design's points are one pixel each here, as for the labels around the field.
    const double points = size * 72.0 / std::max(field->logicalDpiY(), 1);
    // The size arrives in pixels and is passed on in points: 12 pixels at 96 dots per inch are 12
    // * 72 / 96 = 9 points.
    StyledTextFormats::fill(*field->document(), core::CodeOutline::highlight(shown, diff, points),
                            StyledTextFormats::appearanceOf(field->palette()));
    // Measured after the fill, since the size follows the new content. Rounding up keeps a
    // fraction of a pixel from cutting off the last line.
    const int height = static_cast<int>(std::ceil(field->document()->size().height()));
    // Empty code folds the field to no height, so the card around it shows no blank strip.
    field->setFixedHeight(shown.empty() ? 0 : height + 2 * field->frameWidth());
}

// The button is merely checkable; that one segment of a row is chosen at a time comes from the
// exclusive QButtonGroup the caller adds it to.
QToolButton* segment(const QString& title, QWidget* parent, bool mini) {
    auto* button = new QToolButton(parent);
    button->setText(literalLabel(title));
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (mini) {
        auto font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        button->setFont(font);
    }
    return button;
}

} // namespace

// Delegates with a default-made TutorGit, for callers that bring none of their own.
CodeTutorWindow::CodeTutorWindow(std::string fileName, std::string filePath,
                                 std::string repoFolder, std::string sourceText,
                                 std::vector<core::CodeDeclaration> declarations, Jump onJump,
                                 AskInChat onAskInChat, AskTutor onAskTutor, QWidget* parent)
    : CodeTutorWindow(std::move(fileName), std::move(filePath), std::move(repoFolder),
                      std::move(sourceText), std::move(declarations), std::move(onJump),
                      std::move(onAskInChat), std::move(onAskTutor), core::TutorGit{}, parent) {}

CodeTutorWindow::CodeTutorWindow(std::string fileName, std::string filePath,
                                 std::string repoFolder, std::string sourceText,
                                 std::vector<core::CodeDeclaration> declarations, Jump onJump,
                                 AskInChat onAskInChat, AskTutor onAskTutor, core::TutorGit git,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), repoFolder_(std::move(repoFolder)), git_(std::move(git)),
      outline_(std::move(fileName), std::move(filePath), std::move(sourceText),
               std::move(declarations)),
      conversation_(std::move(onAskTutor)), onJump_(std::move(onJump)),
      onAskInChat_(std::move(onAskInChat)), badgeText_(changes::kCheckingText) {
    // The order below matters: buildUI() creates the widgets that the refresh and reload calls
    // write to, and it reads badgeText_ for the badge's first text.
    setObjectName(QStringLiteral("codeTutorWindow"));
    resize(kWidth, kHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // The callback sets the busy state from the conversation rather than from an argument, so a
    // call that arrives late or twice still leaves the controls matching the present state.
    conversation_.onChange = [this] {
        setTutorBusy(conversation_.pending());
        renderTranscript();
    };
    buildUI();
    // A window of its own, closed from the keyboard like any other.
    for (const auto& keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    refreshBanner();
    reloadOutline();
    renderTranscript();
    // Both loads only start here. The window can appear with its placeholder popup and checking
    // badge, and the results replace them later.
    loadRecentChangedFiles();
    loadRecentDiff();
    JourneyStyle::fitWindow(this, std::nullopt, 24, true);
}

CodeTutorWindow::~CodeTutorWindow() = default;

// --- Building -------------------------------------------------------------------------------

void CodeTutorWindow::buildUI() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 14, 18, 16);
    root->setSpacing(12);

    auto* topBar = new QHBoxLayout;
    topBar->setSpacing(10);
    // The ids 0 and 1 given to the tabs are the page numbers switchPage() takes.
    pageTabs_ = new QButtonGroup(this);
    pageTabs_->setExclusive(true);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    const QString pageTitles[] = {QStringLiteral("Overview & Map"), QStringLiteral("1-on-1 Tutor")};
    for (int i = 0; i < 2; ++i) {
        auto* tab = segment(pageTitles[i], this, false);
        pageTabs_->addButton(tab, i);
        tabs->addWidget(tab);
    }
    pageTabs_->button(0)->setChecked(true);
    // idClicked follows a user's click but not setChecked(). Code that ticks a tab itself
    // therefore has to call switchPage() as well, as present() and the back button do.
    connect(pageTabs_, &QButtonGroup::idClicked, this, [this](int page) { switchPage(page); });
    topBar->addLayout(tabs);

    recentFilesPopup_ = new QComboBox(this);
    recentFilesPopup_->setObjectName(QStringLiteral("recentFilesPopup"));
    // A single placeholder until the scan is done; fillRecentFiles() then clears it and adds one
    // entry per changed file.
    recentFilesPopup_->addItem(QStringLiteral("Current: ") + text(outline_.fileName()));
    recentFilesPopup_->setToolTip(
        QStringLiteral("Switch between the most recently changed files in this workspace"));
    recentFilesPopup_->setMaximumWidth(kPopupWidth);
    // The width comes from a fixed number of characters and not from the longest entry, so long
    // paths cannot squeeze the stepper out of the top bar.
    recentFilesPopup_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    recentFilesPopup_->setMinimumContentsLength(kPopupCharacters);
    // `activated` is sent for a user's choice only, so setCurrentIndex() in fillRecentFiles() does
    // not start a file switch.
    connect(recentFilesPopup_, &QComboBox::activated, this,
            [this](int index) { selectRecentFile(index); });
    topBar->addWidget(recentFilesPopup_);
    topBar->addStretch(1);

    prevStepButton_ = pushButton(QStringLiteral("\u25C0 Prev"), this);
    stepCounterLabel_ = label({}, 11, QFont::Medium, true, this);
    stepCounterLabel_->setWordWrap(false);
    nextStepButton_ = pushButton(QStringLiteral("Next \u25B6"), this);
    jumpButton_ = pushButton(QStringLiteral("Jump to Code"), this);
    JourneyStyle::accent(jumpButton_);
    // The outline moves its own selection, and reloadOutline() then carries it into the list, the
    // lesson and the two step buttons' enabled states.
    connect(prevStepButton_, &QPushButton::clicked, this, [this] {
        outline_.previousStep();
        reloadOutline();
    });
    connect(nextStepButton_, &QPushButton::clicked, this, [this] {
        outline_.nextStep();
        reloadOutline();
    });
    connect(jumpButton_, &QPushButton::clicked, this, [this] { jumpToSelected(); });
    auto* stepper = new QHBoxLayout;
    stepper->setSpacing(6);
    for (auto* w : std::initializer_list<QWidget*>{prevStepButton_, stepCounterLabel_,
                                                   nextStepButton_, jumpButton_})
        stepper->addWidget(w);
    topBar->addLayout(stepper);
    root->addLayout(topBar);

    overviewPage_ = buildOverviewPage();
    tutorPage_ = buildTutorPage();
    tutorPage_->hide();
    // Both pages sit in the same layout with one of them hidden. A hidden widget takes no space,
    // so the visible page gets the full height.
    root->addWidget(overviewPage_, 1);
    root->addWidget(tutorPage_, 1);
}

QWidget* CodeTutorWindow::buildOverviewPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("overviewPage"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // Banner.
    auto* banner = card(page, StyledTextFormats::roleColor(this, ColorRole::controlAccent, 0.08),
                        StyledTextFormats::roleColor(this, ColorRole::controlAccent, 0.22), 9);
    auto* bannerStack = new QVBoxLayout(banner);
    bannerStack->setContentsMargins(14, 12, 14, 12);
    bannerStack->setSpacing(5);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setSpacing(8);
    zoneBadge_ = label({}, 10, QFont::DemiBold, false, banner);
    setForegroundColor(zoneBadge_, StyledTextFormats::roleColor(this, ColorRole::controlAccent));
    changesBadge_ = label(text(badgeText_), 11, QFont::Medium, true, banner);
    changesBadge_->setObjectName(QStringLiteral("changesBadge"));
    changesBadge_->setWordWrap(false);
    bannerRow->addWidget(zoneBadge_);
    bannerRow->addStretch(1);
    bannerRow->addWidget(changesBadge_);
    bannerStack->addLayout(bannerRow);
    bannerHeading_ = label({}, 17, QFont::DemiBold, false, banner);
    bannerStack->addWidget(bannerHeading_);
    // The last argument is the line limit: the role text is elided after its third line.
    bannerRoleText_ = label({}, 12.5, QFont::Normal, true, banner, 3);
    bannerStack->addWidget(bannerRoleText_);
    stack->addWidget(banner);

    // Outline column.
    auto* split = new QHBoxLayout;
    split->setSpacing(14);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    searchField_ = new QLineEdit(page);
    searchField_->setPlaceholderText(
        QStringLiteral("Filter components, actions, or line numbers\u2026"));
    searchField_->setClearButtonEnabled(true);
    // Runs on each edit, including the clear button, and rebuilds the rows from the newly filtered
    // outline.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& query) {
        outline_.setQuery(text(query));
        reloadOutline();
    });
    column->addWidget(searchField_);
    categoryTabs_ = new QButtonGroup(this);
    categoryTabs_->setExclusive(true);
    auto* categories = new QHBoxLayout;
    categories->setSpacing(0);
    // The position in kTutorCategoryTabs serves as the button id, and the same number goes to
    // selectCategorySegment() and comes back from selectedSegment(). Reordering the tabs therefore
    // changes what the ids mean.
    for (std::size_t i = 0; i < core::kTutorCategoryTabs.size(); ++i) {
        auto* tab = segment(text(std::string(core::kTutorCategoryTabs[i].label)), page, true);
        categoryTabs_->addButton(tab, static_cast<int>(i));
        categories->addWidget(tab);
    }
    categories->addStretch(1);
    categoryTabs_->button(core::kTutorAllSegment)->setChecked(true);
    connect(categoryTabs_, &QButtonGroup::idClicked, this, [this](int index) {
        outline_.selectCategorySegment(index);
        reloadOutline();
    });
    column->addLayout(categories);

    table_ = new KeyboardListView(page);
    table_->setObjectName(QStringLiteral("tutorOutline"));
    rows_ = new QStandardItemModel(0, 1, table_);
    table_->setModel(rows_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have one fixed height, so the list never has to measure the cell widgets placed in
    // them.
    table_->verticalHeader()->setDefaultSectionSize(kOutlineRowHeight);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // These callbacks are stored in the list instead of being connected with a receiver, so Qt
    // does not cut them off when the window goes. The QPointer turns them into no-ops from then
    // on.
    QPointer<CodeTutorWindow> weak(this);
    table_->onActivate = [weak] {
        if (weak) weak->jumpToSelected();
    };
    table_->onCancel = [weak] {
        if (weak) weak->close();
    };
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { jumpToSelected(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // While reloadOutline() empties and refills the rows, the current row jumps about.
                // Passing those changes on would overwrite the outline's selection, which the
                // reload is about to restore.
                if (!reloading_) rowSelected(current.isValid() ? current.row() : -1);
            });
    column->addWidget(table_, 1);

    // Lesson detail.
    auto* detail = new QWidget(page);
    auto* detailStack = new QVBoxLayout(detail);
    detailStack->setContentsMargins(18, 16, 18, 16);
    detailStack->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    detailCategoryBadge_ = label({}, 10.5, QFont::DemiBold, true, detail);
    startTutorButton_ = pushButton(QStringLiteral("Discuss 1-on-1 \u2192"), detail, false);
    startTutorButton_->setIcon(symbolImage(QStringLiteral("sparkles")));
    startTutorButton_->setAccessibleDescription(QStringLiteral("Discuss 1-on-1"));
    JourneyStyle::accent(startTutorButton_);
    connect(startTutorButton_, &QPushButton::clicked, this, [this] { openTutorForSelected(); });
    header->addWidget(detailCategoryBadge_);
    header->addStretch(1);
    header->addWidget(startTutorButton_);
    detailStack->addLayout(header);
    detailTitle_ = label({}, 17, QFont::DemiBold, false, detail, 2);
    detailStack->addWidget(detailTitle_);
    analogyLabel_ = label({}, 12.5, QFont::Medium, false, detail, 3);
    setForegroundColor(analogyLabel_, StyledTextFormats::roleColor(this, ColorRole::controlAccent));
    detailStack->addWidget(analogyLabel_);

    const auto green = StyledTextFormats::roleColor(this, ColorRole::systemGreen);
    // The card is a member because updateDetail() shows it just for lessons that have mentor text;
    // it starts hidden.
    mentorCard_ = card(detail, StyledTextFormats::roleColor(this, ColorRole::systemGreen, 0.08),
                       StyledTextFormats::roleColor(this, ColorRole::systemGreen, 0.28), 8);
    auto* mentor = new QVBoxLayout(mentorCard_);
    mentor->setContentsMargins(12, 10, 12, 10);
    mentor->setSpacing(6);
    auto* caption = label(QStringLiteral("WHY THIS RECENT PASS IS VIABLE"), 10, QFont::DemiBold,
                          false, mentorCard_);
    setForegroundColor(caption, green);
    mentor->addWidget(caption);
    mentorIntentLabel_ = label({}, 12.5, QFont::Medium, false, mentorCard_, 4);
    mentorViabilityLabel_ = label({}, 11.5, QFont::Normal, true, mentorCard_, 6);
    mentorTakeawayLabel_ = label({}, 11.5, QFont::Normal, true, mentorCard_, 4);
    mentorDiffField_ = codeField(mentorCard_);
    for (auto* w : std::initializer_list<QWidget*>{mentorIntentLabel_, mentorViabilityLabel_,
                                                   mentorTakeawayLabel_, mentorDiffField_})
        mentor->addWidget(w);
    mentorCard_->hide();
    detailStack->addWidget(mentorCard_);

    const auto separator = [detail] {
        auto* line = new QFrame(detail);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    detailStack->addWidget(separator());
    detailStack->addWidget(label(QStringLiteral("What it does here"), 11, QFont::DemiBold, true,
                                 detail));
    purposeBody_ = label({}, 13, QFont::Normal, false, detail, 6);
    ioBody_ = label({}, 11.5, QFont::Normal, true, detail, 4);
    detailStack->addWidget(purposeBody_);
    detailStack->addWidget(ioBody_);
    detailStack->addWidget(separator());
    detailStack->addWidget(label(QStringLiteral("Mental model"), 11, QFont::DemiBold, true, detail));
    conceptBody_ = label({}, 12.5, QFont::Normal, true, detail, 5);
    detailStack->addWidget(conceptBody_);
    detailStack->addWidget(
        label(QStringLiteral("How it connects"), 11, QFont::DemiBold, true, detail));
    contextBody_ = label({}, 12, QFont::Normal, true, detail, 6);
    detailStack->addWidget(contextBody_);
    detailStack->addWidget(label(QStringLiteral("Code preview"), 11, QFont::DemiBold, true, detail));
    auto* snippetCard = card(detail, StyledTextFormats::roleColor(this, ColorRole::textBackground),
                             StyledTextFormats::roleColor(this, ColorRole::separator, 0.45), 7);
    auto* snippetStack = new QVBoxLayout(snippetCard);
    snippetStack->setContentsMargins(12, 10, 12, 10);
    snippetField_ = codeField(snippetCard);
    snippetStack->addWidget(snippetField_);
    detailStack->addWidget(snippetCard);
    detailStack->addStretch(1);

    detailScroll_ = new QScrollArea(page);
    detailScroll_->setWidgetResizable(true);
    detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroller that came and went would change the width its line-limited labels are fitted
    // to, and so their height, and so whether it is needed: the layout would never settle.
    detailScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detailScroll_->setWidget(detail);

    // The stretch factors split the free width 38 to 62. A 1160-pixel window leaves 1110 after
    // margins and spacing, which gives about 422 for the outline and 688 for the lesson.
    split->addLayout(column, 38);
    split->addWidget(detailScroll_, 62);
    stack->addLayout(split, 1);
    return page;
}

QWidget* CodeTutorWindow::buildTutorPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("tutorPage"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* back = pushButton(QStringLiteral("\u2190 Overview & Map"), page);
    // Ticking the tab does not emit idClicked, so the page is switched explicitly; without the
    // tick the tab row would still mark the tutor page.
    connect(back, &QPushButton::clicked, this, [this] {
        pageTabs_->button(0)->setChecked(true);
        switchPage(0);
    });
    tutorContextLabel_ = label({}, 12, QFont::Medium, true, page);
    tutorContextLabel_->setWordWrap(false);
    // The context text can be long; ignoring its natural width lets it be cut at the edge instead
    // of widening the window.
    tutorContextLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tutorSpinner_ = new QProgressBar(page);
    // An equal minimum and maximum of 0 makes the bar a moving busy indicator without a
    // percentage.
    tutorSpinner_->setRange(0, 0);
    tutorSpinner_->setTextVisible(false);
    tutorSpinner_->setMaximumWidth(60);
    tutorSpinner_->hide();
    sendToMainButton_ = pushButton(QStringLiteral("Edit in Main Chat\u2026"), page);
    connect(sendToMainButton_, &QPushButton::clicked, this, [this] { sendToMainChat(); });
    // Decided once, when the page is built: without a callback at construction the button stays
    // hidden.
    sendToMainButton_->setVisible(static_cast<bool>(onAskInChat_));
    header->addWidget(back);
    header->addWidget(tutorContextLabel_, 1);
    header->addWidget(tutorSpinner_);
    header->addStretch(0);
    header->addWidget(sendToMainButton_);
    stack->addLayout(header);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (std::size_t tag = 0; tag < core::kTutorChips.size(); ++tag) {
        const auto& chip = core::kTutorChips[tag];
        auto* button = pushButton(text(std::string(chip.title)), page);
        button->setToolTip(text(std::string(chip.toolTip)));
        // The chip's index is captured by value, and the instruction is made at the click, so it
        // names the file open at that moment and not the one the window started with.
        connect(button, &QPushButton::clicked, this, [this, tag] {
            const auto instruction =
                core::TutorConversation::chipInstruction(static_cast<int>(tag), outline_.fileName());
            if (!instruction) return;
            sendTutorPrompt(std::string(core::kTutorChips[tag].title), *instruction);
        });
        // Kept so that setTutorBusy() can disable the chips while an answer is pending.
        promptChips_.push_back(button);
        chips->addWidget(button);
    }
    chips->addStretch(1);
    stack->addLayout(chips);

    tutorTranscript_ = new QTextBrowser(page);
    tutorTranscript_->setObjectName(QStringLiteral("tutorTranscript"));
    // Keeps the browser from following a clicked link, which would replace the transcript with the
    // link's target.
    tutorTranscript_->setOpenLinks(false);
    tutorTranscript_->setOpenExternalLinks(false);
    tutorTranscript_->setReadOnly(true);
    tutorTranscript_->document()->setDocumentMargin(16);
    stack->addWidget(tutorTranscript_, 1);

    tutorStatus_ = label(text(conversation_.status()), 11, QFont::Normal, true, page);
    tutorStatus_->setObjectName(QStringLiteral("tutorStatus"));
    stack->addWidget(tutorStatus_);

    auto* input = new QHBoxLayout;
    input->setSpacing(8);
    tutorInput_ = new QLineEdit(page);
    tutorInput_->setPlaceholderText(QStringLiteral(
        "Ask your mentor anything \u2014 e.g. 'Why was this safer than the old way?' or 'Walk "
        "me through it'\u2026"));
    // Enter and the Ask button share one handler, so trimming and the empty check apply to both.
    connect(tutorInput_, &QLineEdit::returnPressed, this, [this] { submitTutorQuestion(); });
    tutorSendButton_ = pushButton(QStringLiteral("Ask"), page, false);
    JourneyStyle::accent(tutorSendButton_);
    connect(tutorSendButton_, &QPushButton::clicked, this, [this] { submitTutorQuestion(); });
    input->addWidget(tutorInput_, 1);
    input->addWidget(tutorSendButton_);
    stack->addLayout(input);
    return page;
}

// --- The outline and the detail ---------------------------------------------------------------

void CodeTutorWindow::refreshBanner() {
    // Run at construction and after a file switch. The title is set explicitly because Qt
    // otherwise derives one from the window's file path.
    setWindowTitle(text(outline_.windowTitle()));
    setWindowFilePath(text(outline_.filePath()));
    setLabelText(zoneBadge_, outline_.zoneBadge());
    setLabelText(bannerHeading_, outline_.bannerHeading());
    setLabelText(bannerRoleText_, outline_.bannerRoleText());
}

// Rebuilds the rows from scratch. The flag stays up from the first removal until the selection is
// restored, and updateDetail() then runs once for the final state instead of for every step
// between.
void CodeTutorWindow::reloadOutline() {
    reloading_ = true;
    // The outline can change the segment by itself, so the tab is ticked from it. An id without a
    // button yields null and leaves the tabs alone.
    if (auto* tab = categoryTabs_->button(outline_.selectedSegment())) tab->setChecked(true);
    rows_->removeRows(0, rows_->rowCount());
    const auto& filtered = outline_.filtered();
    rows_->setRowCount(static_cast<int>(filtered.size()));
    const auto green = StyledTextFormats::roleColor(this, ColorRole::systemGreen);
    for (int i = 0; i < static_cast<int>(filtered.size()); ++i) {
        const auto row = outline_.row(i);
        // Created without a parent, since setIndexWidget() below hands the cell to the view, which
        // then owns and deletes it.
        auto* cell = new QWidget;
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(5, 5, 5, 5);
        line->setSpacing(8);
        auto* icon = new QLabel(cell);
        const auto image = symbolImage(text(row.symbolName));
        if (!image.isNull()) icon->setPixmap(image.pixmap(16, 16));
        icon->setAccessibleDescription(text(row.category));
        icon->setFixedWidth(16);
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        auto* title = new QLabel(text(row.title), cell);
        title->setTextFormat(Qt::PlainText);
        auto font = title->font();
        font.setPixelSize(13);
        font.setWeight(row.changed ? QFont::DemiBold : QFont::Medium);
        title->setFont(font);
        // Long titles are cut at the cell's edge; with their natural width they would force the
        // row wider than the list.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* subtitle = new QLabel(text(row.subtitle), cell);
        subtitle->setTextFormat(Qt::PlainText);
        font = subtitle->font();
        font.setPixelSize(11);
        font.setWeight(QFont::Normal);
        subtitle->setFont(font);
        subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setForegroundColor(subtitle,
                           row.changed ? green : palette().color(QPalette::PlaceholderText));
        words->addWidget(title);
        words->addWidget(subtitle);
        line->addWidget(icon);
        line->addLayout(words, 1);
        // The item is empty because the cell widget draws the row; text here would show through
        // behind it.
        rows_->setItem(i, 0, new QStandardItem);
        table_->setIndexWidget(rows_->index(i, 0), cell);
    }
    // The outline's selection is the one that counts, and a negative row means none. The row is
    // made current as well as selected, so the arrow keys go on from there.
    if (outline_.selectedRow() >= 0) {
        const auto index = rows_->index(outline_.selectedRow(), 0);
        table_->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table_->scrollTo(index);
    } else {
        table_->selectionModel()->clearSelection();
    }
    reloading_ = false;
    updateDetail();
}

void CodeTutorWindow::rowSelected(int row) {
    // Row -1 stands for no current row. The rows themselves have not changed, so just the lesson
    // is refreshed, and the list is not rebuilt in the middle of its own selection signal.
    outline_.selectRow(row);
    updateDetail();
}

void CodeTutorWindow::updateDetail() {
    // The sole place that fills the lesson, reached from a reload and from a row selection, so
    // whatever depends on the selection belongs here.
    prevStepButton_->setEnabled(outline_.previousEnabled());
    nextStepButton_->setEnabled(outline_.nextEnabled());
    stepCounterLabel_->setText(text(outline_.stepCounter()));
    updateTutorContextLabel();
    const auto detail = outline_.detail();
    setLabelText(detailCategoryBadge_, detail.categoryBadge);
    setLabelText(detailTitle_, detail.title);
    setLabelText(analogyLabel_, detail.analogy);
    mentorCard_->setVisible(detail.mentorVisible);
    setLabelText(mentorIntentLabel_, detail.mentorIntent);
    setLabelText(mentorViabilityLabel_, detail.mentorViability);
    setLabelText(mentorTakeawayLabel_, detail.mentorTakeaway);
    // Shown as a diff at 11 pixels and at most 12 lines; the snippet below is plain code at 12
    // pixels and at most 14 lines.
    showCode(mentorDiffField_, detail.mentorDiff, true, 11, 12);
    setLabelText(purposeBody_, detail.purpose);
    setLabelText(ioBody_, detail.io.value_or(""));
    // Hidden rather than left empty, so the layout keeps no gap where the text would be.
    ioBody_->setVisible(detail.io.has_value());
    setLabelText(conceptBody_, detail.conceptText);
    setLabelText(contextBody_, detail.context);
    showCode(snippetField_, detail.snippet, false, 12, 14);
    // The scroll position belonged to the previous content; a new lesson is read from its top.
    detailScroll_->verticalScrollBar()->setValue(0);
    jumpButton_->setEnabled(detail.jumpEnabled);
    jumpButton_->setText(text(detail.jumpTitle));
}

void CodeTutorWindow::jumpToSelected() {
    // Enter and a double click come here without passing the Jump button, so its disabled state
    // does not protect this path. The selection and the callback, which dispose() clears, are
    // checked again.
    const auto selected = outline_.selectedDeclaration();
    if (selected && onJump_) onJump_(*selected);
}

void CodeTutorWindow::switchPage(int page) {
    // Any number other than 1 shows the overview. The tabs are not touched here; callers that were
    // not started by a tab click tick the right one first.
    overviewPage_->setVisible(page != 1);
    tutorPage_->setVisible(page == 1);
    updateTutorContextLabel();
    if (page == 1) tutorInput_->setFocus(Qt::OtherFocusReason);
}

// --- Recent changes ---------------------------------------------------------------------------

template <class Work, class Apply>
void CodeTutorWindow::inBackground(Work work, Apply apply) {
    // `work` runs on a pool thread and must not touch the window, which is why callers copy the
    // folder, path and git access into it. `apply` runs on the application's thread and receives
    // the window as a reference.
    background_.started();
    QPointer<CodeTutorWindow> guard(this);
    QThreadPool::globalInstance()->start([guard, work = std::move(work),
                                          apply = std::move(apply)]() mutable {
        auto result = work();
        // The result is posted to the application object, not to the window, which may be gone by
        // then. The guard is tested on the thread where widgets live, so the window cannot
        // disappear between the test and its use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, apply = std::move(apply), result = std::move(result)]() mutable {
                if (!guard) return;
                // Marked finished before `apply` runs, because `apply` can start a job of its own,
                // as a file switch does with the diff.
                guard->background_.finished();
                apply(*guard, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void CodeTutorWindow::loadRecentChangedFiles() {
    inBackground([git = git_, folder = repoFolder_,
                  current = outline_.filePath()] { return changes::scan(git, folder, current); },
                 [](CodeTutorWindow& window, std::optional<std::vector<std::string>> files) {
                     // No result leaves the placeholder entry in the popup.
                     if (!files) return;
                     window.recentChangedFiles_ = std::move(*files);
                     window.fillRecentFiles();
                 });
}

void CodeTutorWindow::fillRecentFiles() {
    // Entry i of the popup stands for recentChangedFiles_[i]; selectRecentFile() and
    // retitleRecentFiles() rely on that, so nothing else may be inserted.
    recentFilesPopup_->clear();
    for (const auto& path : recentChangedFiles_)
        recentFilesPopup_->addItem(text(changes::itemTitle(path, outline_.filePath())));
    const auto current = changes::currentIndex(recentChangedFiles_, outline_.filePath());
    if (current) recentFilesPopup_->setCurrentIndex(static_cast<int>(*current));
}

void CodeTutorWindow::retitleRecentFiles() {
    // A title depends on which file is open. Changing the texts in place keeps the order and the
    // chosen entry, where a refill would reset the choice.
    for (std::size_t i = 0; i < recentChangedFiles_.size(); ++i)
        recentFilesPopup_->setItemText(
            static_cast<int>(i), text(changes::itemTitle(recentChangedFiles_[i], outline_.filePath())));
}

void CodeTutorWindow::loadRecentDiff() {
    inBackground([git = git_, folder = repoFolder_,
                  path = outline_.filePath()] { return std::pair(path, changes::loadDiff(git, folder, path)); },
                 [](CodeTutorWindow& window, std::pair<std::string, changes::DiffLoad> result) {
                     // The path asked about travels with the result, because another file may have
                     // been opened while git was running. tutorDiffUse() compares it with the open
                     // file's path, and a result to be dropped leaves the badge and outline as
                     // they are.
                     auto& [path, load] = result;
                     const auto use = core::tutorDiffUse(load, path, window.outline_.filePath());
                     if (use == core::TutorDiffUse::showNoHistory) {
                         window.setBadge(std::string(changes::kNoHistoryText), std::nullopt);
                         return;
                     }
                     if (use == core::TutorDiffUse::drop) return;
                     // The outline takes the diff first and supplies the badge; the reload then
                     // draws the rows and the lesson with the change marks.
                     const auto badge =
                         window.outline_.applyDiff(std::move(load.text), load.added, load.removed);
                     window.setBadge(badge.text, badge.green);
                     window.reloadOutline();
                 });
}

void CodeTutorWindow::setBadge(const std::string& value, std::optional<bool> green) {
    // Stored as well as shown, because the tutor page's context label is built from it. For
    // `green`, true gives the green colour, false the muted one, and no value leaves the colour as
    // it is.
    badgeText_ = value;
    changesBadge_->setText(text(value));
    if (green)
        setForegroundColor(changesBadge_,
                           *green ? StyledTextFormats::roleColor(this, ColorRole::systemGreen)
                                  : palette().color(QPalette::PlaceholderText));
    updateTutorContextLabel();
}

void CodeTutorWindow::selectRecentFile(int index) {
    const auto entry = core::recentFileToOpen(recentChangedFiles_, index, outline_.filePath());
    if (!entry) return;
    // A large file is read off this thread; only the latest switch is applied.
    const int serial = background_.beginSwitch();
    inBackground([folder = repoFolder_,
                  entry = *entry] { return changes::readConfined(folder, entry); },
                 [serial](CodeTutorWindow& window, std::optional<changes::ConfinedFile> file) {
                     // If file A is chosen and then B before A has been read, A's text arrives
                     // with a serial that is no longer current and is dropped. An unreadable file
                     // also leaves the open one in place.
                     if (!file || !window.background_.switchCurrent(serial)) return;
                     auto declarations = core::CodeOutline::declarations(file->text, file->path);
                     // The declarations are taken before this call because it moves the text and
                     // path away. The steps after it read the outline and must follow:
                     // loadRecentDiff() copies the new file path when it starts its job.
                     window.outline_.switchFile(std::move(file->fileName), std::move(file->path),
                                                std::move(file->text), std::move(declarations));
                     window.refreshBanner();
                     window.reloadOutline();
                     window.loadRecentDiff();
                     window.retitleRecentFiles();
                 });
}

// --- The mentor conversation -----------------------------------------------------------------

void CodeTutorWindow::updateTutorContextLabel() {
    // The label combines the file, the selected declaration, the diff and the badge. It is
    // refreshed from updateDetail(), switchPage() and setBadge(), where these change.
    const auto selected = outline_.selectedDeclaration();
    const auto focus = selected ? std::optional(core::TutorConversation::focusLabel(*selected))
                                : std::nullopt;
    tutorContextLabel_->setText(text(core::TutorConversation::contextLabel(
        outline_.fileName(), focus, outline_.recentDiffText(), badgeText_)));
}

void CodeTutorWindow::sendTutorPrompt(const std::string& display, const std::string& instruction) {
    // `display` and `instruction` are separate because a chip shows a short title but sends a
    // longer request; a typed question is used for both. The context is taken from the outline
    // now, so later selection changes do not affect a question already sent.
    const auto sent =
        conversation_.send(display, instruction, core::TutorPromptContext::of(outline_));
    // A dropped prompt changed nothing, so the controls and the transcript are left alone.
    if (sent == core::TutorConversation::Sent::dropped) return;
    setTutorBusy(conversation_.pending());
    renderTranscript();
}

void CodeTutorWindow::openTutorForSelected() {
    // The page is switched before the prompt goes out, so the reader sees the question and its
    // progress. Without a selected declaration the discussion is about the file.
    pageTabs_->button(1)->setChecked(true);
    switchPage(1);
    const auto selected = outline_.selectedDeclaration();
    const auto subject = selected ? core::tutorDisplayName(*selected) : outline_.fileName();
    sendTutorPrompt(core::TutorConversation::discussQuestion(subject),
                    core::TutorConversation::discussInstruction(subject));
}

void CodeTutorWindow::submitTutorQuestion() {
    const auto question = std::string(core::trimWhiteSpace(text(tutorInput_->text())));
    // Input of nothing but white space stops here and stays in the field.
    if (question.empty()) return;
    tutorInput_->clear();
    sendTutorPrompt(question, question);
}

void CodeTutorWindow::sendToMainChat() {
    // The selection is passed on as it is, so the receiver has to handle having no declaration.
    if (onAskInChat_) onAskInChat_(outline_.selectedDeclaration());
}

void CodeTutorWindow::setTutorBusy(bool busy) {
    // Locks this page's ways of asking together. The Discuss button on the other page stays
    // enabled; its prompt goes through sendTutorPrompt(), which copes with a dropped one.
    tutorSpinner_->setVisible(busy);
    tutorStatus_->setText(text(conversation_.status()));
    tutorInput_->setEnabled(!busy);
    tutorSendButton_->setEnabled(!busy);
    for (auto* chip : promptChips_) chip->setEnabled(!busy);
}

void CodeTutorWindow::renderTranscript() {
    tutorStatus_->setText(text(conversation_.status()));
    // The transcript is laid out anew from the conversation on each call, so no part of it has to
    // be patched as answers change.
    StyledTextFormats::fill(*tutorTranscript_->document(),
                            conversation_.transcript(outline_.fileName()),
                            StyledTextFormats::appearanceOf(palette()));
    // Read after the fill, since the bar's maximum depends on the new content; the latest turn is
    // then in view.
    auto* bar = tutorTranscript_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// --- Showing and closing ----------------------------------------------------------------------

void CodeTutorWindow::present() {
    // show() alone does not bring forward a window that is already open behind others, so it is
    // raised and activated too.
    show();
    raise();
    activateWindow();
    // Asks for all items and not the filtered ones, so a filter that matches nothing does not
    // count as a file without declarations.
    if (!outline_.allItems().empty()) {
        searchField_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A file without declarations has nothing to step through: it opens on the mentor.
    pageTabs_->button(1)->setChecked(true);
    switchPage(1);
    tutorInput_->setFocus(Qt::OtherFocusReason);
}

void CodeTutorWindow::dispose() {
    // The callbacks are cleared before close(), so closeEvent() finds no onClosed and the owner
    // that disposes of the window is not called back.
    onJump_ = nullptr;
    onAskInChat_ = nullptr;
    onClosed = nullptr;
    conversation_.dispose();
    close();
}

void CodeTutorWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A refused close keeps onClosed for the next attempt.
    if (!event->isAccepted() || !onClosed) return;
    // Once: a second close of a hidden window hands nothing back.
    const auto closed = std::exchange(onClosed, nullptr);
    // The member is already empty when this runs, so a close triggered from inside the callback
    // does not call it a second time.
    closed();
}

#ifdef VAVEVIV_CORE_TEST_HOOKS
CodeTutorWindow::Diagnostics CodeTutorWindow::diagnostics() const {
    // Most values are read from the widgets and not from the models behind them, so a missed
    // refresh shows up in a test; the category and the number of turns come from the models.
    Diagnostics out;
    out.title = text(windowTitle());
    out.badge = text(changesBadge_->text());
    out.category = outline_.selectedCategory();
    out.counter = text(stepCounterLabel_->text());
    out.jump = text(jumpButton_->text());
    for (int i = 0; i < recentFilesPopup_->count(); ++i)
        out.popup.push_back(text(recentFilesPopup_->itemText(i)));
    out.turns = static_cast<int>(conversation_.turns().size());
    out.status = text(tutorStatus_->text());
    return out;
}

CodeTutorWindow::Controls CodeTutorWindow::controls() const {
    // Filled by position, so this order has to match the order of the fields in Controls; two
    // neighbours of the same type could be swapped without a compile error.
    return {pageTabs_->button(0), pageTabs_->button(1), recentFilesPopup_, prevStepButton_,
            nextStepButton_,      jumpButton_,          searchField_,      categoryTabs_,
            table_,               overviewPage_,        tutorPage_,        mentorCard_,
            detailTitle_,         detailCategoryBadge_, analogyLabel_,     snippetField_,
            tutorInput_,          tutorSendButton_,     startTutorButton_, sendToMainButton_,
            promptChips_,         tutorTranscript_,     tutorContextLabel_};
}
#endif

} // namespace vaveviv::app
