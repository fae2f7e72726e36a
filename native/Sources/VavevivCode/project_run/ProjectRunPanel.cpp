/*
 * Builds the run panel's widgets and ties them to one `core::ProjectRunView`, held by value as
 * `console_`. User actions go one way, from a button, combo box or text field straight into a
 * `console_` method; results come back through three callbacks the constructor installs, for
 * controls, console text and revealing the save button. `redraw` copies the console's current
 * controls into the widgets, so the widgets hold no state of their own that must survive a redraw.
 * `build` must run before the callbacks are set, because they use the widgets it creates, and the
 * destructor takes the pieces apart in a fixed order.
 */
#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {

namespace {

constexpr int kMainSpacing = 9;
constexpr int kRowSpacing = 8;
constexpr int kFormSpacing = 6;
constexpr int kStatusPixels = 12;
constexpr int kSmallPixels = 11;
constexpr int kConsoleInset = 8;
constexpr int kConsoleMinimumHeight = 60;
constexpr int kCommandLines = 3;

// Plain text format matters because status lines, commands and addresses come from the project;
// with automatic detection, text such as `<b>` would be taken as markup rather than shown.
QLabel* journeyPlainLabel(const QString& text, int pixels, bool secondary) {
    auto* label = JourneyStyle::label(text, pixels, false, secondary);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFont consoleFont(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    return font;
}

// Puts one button description from the core on a widget. An empty symbol leaves the icon the
// button already has, so the icons given in `build` stay until a description names another.
void apply(QPushButton* button, const core::ProjectRunControls::Button& b) {
    button->setText(literalLabel(qt(b.title))); // "Free Port 3000 & Retry" shows its "&"
    if (!b.symbol.empty()) {
        const QIcon icon = symbolImage(qt(b.symbol));
        button->setIcon(icon);
    }
    button->setToolTip(plainToolTip(b.toolTip));
    // Falls back to the title when there is no separate label. The raw title is used here, not the
    // `literalLabel` form, since an accessible name is not the button's displayed text.
    button->setAccessibleName(qt(b.accessibilityLabel.empty() ? b.title : b.accessibilityLabel));
    button->setVisible(b.visible);
    button->setEnabled(b.enabled);
}

// The layout is returned without a parent, so the caller has to add it to another layout, which
// then owns it and gives its widgets their parent.
QHBoxLayout* centredRow() {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(kRowSpacing);
    layout->setAlignment(Qt::AlignVCenter);
    return layout;
}

} // namespace

ProjectRunPanel::ProjectRunPanel(core::MainQueue& main, QWidget* parent)
    : QWidget(parent), console_(&main) {
    build();
    // The callbacks hold this guard instead of `this`, so one that is copied and run after the
    // panel is gone does nothing.
    QPointer<ProjectRunPanel> guard(this);
    console_.previewOpener = [](const std::string& url) {
        // Strict parsing turns a malformed address into an invalid `QUrl` instead of letting Qt
        // repair it into some other address.
        return openWithDesktop(QUrl(qt(url), QUrl::StrictMode));
    };
    console_.copyPreview = [](const std::string& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return false;
        // Clearing first makes the read-back below mean something: if the clipboard already held
        // the same link, a `setText` that did not take effect would otherwise still compare equal
        // and report success.
        clipboard->clear();
        clipboard->setText(qt(text));
        return clipboard->text() == qt(text);
    };
    console_.onControls = [guard] {
        if (guard) guard->redraw();
    };
    console_.onConsoleText = [guard](const core::ConsoleTextChange& change) {
        if (guard) guard->applyConsoleText(change);
    };
    console_.onRevealSave = [guard] {
        if (guard) guard->revealSave();
    };
    // Comes last, so that any report of controls made during this call finds both the widgets and
    // the `onControls` handler in place.
    console_.updateControls();
}

ProjectRunPanel::~ProjectRunPanel() {
    // The preview draws a model that the console owns, so it goes first.
    delete inAppPreview_;
    inAppPreview_ = nullptr;
    // The `QPointer` guard is still set while this destructor body runs, since Qt clears it only
    // in the base destructor. The callbacks are therefore removed before `dispose`, so nothing it
    // reports can reach a panel that is being taken apart.
    console_.onControls = nullptr;
    console_.onConsoleText = nullptr;
    console_.onRevealSave = nullptr;
    console_.dispose();
}

// These three are defined here because turning a `JourneyButton*` into a `QPushButton*` needs the
// full class, which the header only forward declares.
QPushButton* ProjectRunPanel::runButton() const { return run_; }
QPushButton* ProjectRunPanel::stopButton() const { return stop_; }
QPushButton* ProjectRunPanel::refreshButton() const { return refresh_; }

void ProjectRunPanel::build() {
    // The lambdas below capture this plain pointer to the `console_` member. Its address stays the
    // same for the panel's lifetime because the member is held by value and a widget cannot be
    // copied or moved.
    core::ProjectRunView* console = &console_;
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(kMainSpacing);
    stack->setAlignment(Qt::AlignTop);

    targets_ = new QComboBox;
    targets_->setAccessibleName(QStringLiteral("App to run"));
    // With this policy and the length of 8, the box asks for room for about eight characters
    // however long the target titles are, so a long title cannot widen the panel; the expanding
    // size policy then fills the row.
    targets_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    targets_->setMinimumContentsLength(8);
    targets_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // `activated` fires only when the user picks an entry, also when it is the entry already
    // shown. `redraw` can therefore set the index without calling `selectTarget` again.
    connect(targets_, &QComboBox::activated, this,
            [console](int index) { console->selectTarget(index); });
    refresh_ = new JourneyButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                                 [console] { console->load(); });
    refresh_->setToolTip(QStringLiteral("Look for runnable apps and refresh their status."));
    refresh_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row1 = centredRow();
    row1->addWidget(targets_, 1);
    row1->addWidget(refresh_);
    stack->addLayout(row1);

    run_ = new JourneyButton(QStringLiteral("Run"), QStringLiteral("play.fill"),
                             [console] { console->run(); });
    JourneyStyle::accent(run_);
    stop_ = new JourneyButton(QStringLiteral("Stop App"), QStringLiteral("stop.fill"),
                              [console] { console->stop(); });
    configure_ = new JourneyButton(QStringLiteral("Set Run Command\u2026"),
                                   QStringLiteral("slider.horizontal.3"),
                                   [console] { console->openConfiguration(); });
    auto* row2 = centredRow();
    row2->addWidget(run_);
    row2->addWidget(stop_);
    row2->addStretch(1);
    stack->addLayout(row2);
    // A row of its own: beside Run and Stop App it ran past the narrowest panel.
    auto* row2b = centredRow();
    row2b->addWidget(configure_);
    row2b->addStretch(1);
    stack->addLayout(row2b);

    status_ = journeyPlainLabel(QStringLiteral("No app is running."), kStatusPixels, true);
    stack->addWidget(status_);
    outputStatus_ = journeyPlainLabel(QString(), kSmallPixels, true);
    stack->addWidget(outputStatus_);

    retryFreePortButton_ = new JourneyButton(QStringLiteral("Retry on Free Port"),
                                             QStringLiteral("arrow.triangle.2.circlepath"),
                                             [console] { console->retryOnFreePort(); });
    JourneyStyle::accent(retryFreePortButton_);
    reclaimPortButton_ =
        new JourneyButton(literalLabel(QStringLiteral("Free Port & Retry")), QStringLiteral("bolt.slash"),
                          [console] { console->reclaimPortAndRetry(); });
    repairButton_ =
        new JourneyButton(QStringLiteral("Fix with ZIVI"), QStringLiteral("wrench.and.screwdriver"),
                          [console] { console->repair(); });
    auto* row5 = centredRow();
    row5->addWidget(retryFreePortButton_);
    row5->addWidget(reclaimPortButton_);
    row5->addWidget(repairButton_);
    row5->addStretch(1);
    stack->addLayout(row5);

    previewButton_ = new QPushButton(QStringLiteral("Open in Browser"));
    connect(previewButton_, &QPushButton::clicked, this, [console] { console->openPreview(); });
    inAppPreviewButton_ =
        new JourneyButton(QStringLiteral("In-App Preview"), QStringLiteral("macwindow"),
                          [console] { console->toggleInAppPreview(); });
    copyButton_ = new QPushButton(QStringLiteral("Copy Link"));
    connect(copyButton_, &QPushButton::clicked, this, [console] { console->copyLink(); });
    auto* row6 = centredRow();
    row6->addWidget(previewButton_);
    row6->addWidget(inAppPreviewButton_);
    row6->addWidget(copyButton_);
    row6->addStretch(1);
    stack->addLayout(row6);

    previewAddress_ = journeyPlainLabel(QString(), kSmallPixels, true);
    previewAddress_->setWordWrap(false);
    previewAddress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previewAddress_->setAccessibleName(QStringLiteral("Running app address"));
    // An ignored width hint keeps a long address from widening the panel; `redraw` shortens the
    // text to fit instead.
    previewAddress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(previewAddress_);

    inAppPreview_ = new NativeAppPreviewView(console_.inAppPreview());
    inAppPreview_->hide();
    // The preview and the details area both have stretch 1, so they share the spare height when
    // both are visible, and a hidden one takes none.
    stack->addWidget(inAppPreview_, 1);

    automaticRepair_ = new QCheckBox(QStringLiteral("Repair automatically"));
    automaticRepair_->setToolTip(QStringLiteral(
        "ZIVI repairs unexpected app stops, runs project checks, and relaunches the app. Stop "
        "ends the current recovery cycle."));
    // Uses `clicked` and not `toggled`, because `redraw` calls `setChecked`, which would emit
    // `toggled` and feed the console's own value back to it.
    connect(automaticRepair_, &QCheckBox::clicked, this, [this, console](bool checked) {
        console->toggleAutomaticRepair(checked);
        // The box has already flipped itself by the time this runs. Redrawing sets it to the value
        // the console now holds, so a change the console did not accept is undone on screen.
        redraw();
    });
    stack->addWidget(automaticRepair_);

    detailsButton_ =
        new JourneyButton(QStringLiteral("Show Details"), QStringLiteral("chevron.right"),
                          [console] { console->toggleDetails(); });
    stack->addWidget(detailsButton_, 0, Qt::AlignLeft);

    details_ = new QWidget;
    auto* detailStack = new QVBoxLayout(details_);
    detailStack->setContentsMargins(0, 0, 0, 0);
    detailStack->setSpacing(kMainSpacing);
    command_ = journeyPlainLabel(QStringLiteral("Choose a command to run this project."),
                                 kSmallPixels, false);
    command_->setFont(consoleFont(kSmallPixels));
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Caps the label at three lines of the fixed font plus 4 pixels: with a line spacing of 14
    // that is 14 * 3 + 4 = 46. A longer command is still readable in the tooltip that `redraw`
    // sets.
    command_->setMaximumHeight(command_->fontMetrics().lineSpacing() * kCommandLines + 4);
    detailStack->addWidget(command_);

    configuration_ = new QWidget;
    auto* form = new QVBoxLayout(configuration_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(kFormSpacing);
    const auto field = [this](const QString& placeholder, const QString& name, const QString& id) {
        auto* input = new QLineEdit;
        input->setPlaceholderText(placeholder);
        input->setAccessibleName(name);
        input->setObjectName(id);
        // `textEdited` reports typing only, not `setText`. Were it `textChanged`, each draft
        // written by `redraw` would come back as a user edit.
        connect(input, &QLineEdit::textEdited, this, [this] { draftEdited(); });
        return input;
    };
    commandInput_ = field(QStringLiteral("npm run dev"), QStringLiteral("Run command"),
                          QStringLiteral("run.command"));
    directoryInput_ = field(QStringLiteral("."), QStringLiteral("Directory relative to workspace"),
                            QStringLiteral("run.directory"));
    // Does not count as an edit, since `setText` does not emit `textEdited`; `redraw` later
    // replaces it if the console's directory draft differs.
    directoryInput_->setText(QStringLiteral("."));
    previewInput_ = field(QStringLiteral("http://localhost:3000 (optional)"),
                          QStringLiteral("Local preview URL"), QStringLiteral("run.preview"));
    form->addWidget(journeyPlainLabel(QStringLiteral("Command"), kSmallPixels, false));
    form->addWidget(commandInput_);
    form->addWidget(journeyPlainLabel(QStringLiteral("Project folder"), kSmallPixels, false));
    form->addWidget(directoryInput_);
    form->addWidget(journeyPlainLabel(QStringLiteral("Preview URL"), kSmallPixels, false));
    form->addWidget(previewInput_);
    draftNote_ = journeyPlainLabel(
        QStringLiteral("Changes are saved only when you choose Save Command."), kSmallPixels, true);
    form->addWidget(draftNote_);
    saveButton_ = new QPushButton(QStringLiteral("Save Command"));
    connect(saveButton_, &QPushButton::clicked, this, [console] { console->save(); });
    discardButton_ = new QPushButton(QStringLiteral("Discard Edits"));
    connect(discardButton_, &QPushButton::clicked, this, [console] { console->discardEdits(); });
    auto* formButtons = centredRow();
    formButtons->addWidget(saveButton_);
    formButtons->addWidget(discardButton_);
    formButtons->addStretch(1);
    form->addLayout(formButtons);
    configuration_->hide();
    detailStack->addWidget(configuration_);

    auto* header = centredRow();
    header->addWidget(
        journeyPlainLabel(
            QStringLiteral("Your app runs on this computer. Closing this workspace stops it."),
            kSmallPixels, true),
        1);
    clearOutputButton_ = new JourneyButton(QStringLiteral("Clear Output"), QStringLiteral("trash"),
                                           [console] { console->clearOutput(); });
    header->addWidget(clearOutputButton_);
    detailStack->addLayout(header);

    consoleText_ = new QPlainTextEdit;
    consoleText_->setReadOnly(true);
    // Output is appended and trimmed through document edits, and an undo history would keep the
    // removed text in memory.
    consoleText_->setUndoRedoEnabled(false);
    consoleText_->setFont(consoleFont(kSmallPixels));
    consoleText_->document()->setDocumentMargin(kConsoleInset);
    consoleText_->setAccessibleName(QStringLiteral("Project console output"));
    consoleText_->setMinimumHeight(kConsoleMinimumHeight);
    consoleText_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detailStack->addWidget(consoleText_, 1);
    details_->hide();
    stack->addWidget(details_, 1);
    // Takes the spare height while both stretched areas are hidden, which keeps the rows packed at
    // the top.
    stack->addStretch(0);
}

// Sends all three fields together whichever one was typed in, so the console gets a complete draft
// each time. `toStdString` encodes them as UTF-8.
void ProjectRunPanel::draftEdited() {
    console_.editDraft(commandInput_->text().toStdString(), directoryInput_->text().toStdString(),
                       previewInput_->text().toStdString());
}

// Brings every widget in line with the console's current controls. The setters used here do not
// emit the signals that `build` connects for user input, so a redraw does not call back into the
// console and `c` is not changed through that route halfway down.
void ProjectRunPanel::redraw() {
    const core::ProjectRunControls& c = console_.controls();
    QStringList titles;
    for (const auto& title : c.targetTitles) titles << qt(title);
    QStringList shown;
    for (int i = 0; i < targets_->count(); ++i) shown << targets_->itemText(i);
    // The list is rebuilt only when the titles or their order differ, since `clear` drops the
    // current index and the entries the user may be looking at.
    if (shown != titles) {
        targets_->clear();
        targets_->addItems(titles);
    }
    // Filling an empty combo box makes Qt select its first entry, so the index is set after the
    // rebuild. A selected target of -1 leaves nothing selected, and the tooltip below is then
    // empty.
    if (targets_->currentIndex() != c.selectedTarget) targets_->setCurrentIndex(c.selectedTarget);
    targets_->setToolTip(targets_->currentIndex() >= 0 ? plainToolTip(c.targetTitles.at(
                                                             std::size_t(targets_->currentIndex())))
                                                       : QString());
    targets_->setEnabled(c.targetsEnabled);
    apply(run_, c.run);
    apply(stop_, c.stop);
    apply(configure_, c.configure);
    status_->setText(qt(c.status));
    outputStatus_->setText(qt(c.outputStatus));
    // Hidden when empty so that it leaves no blank line in the stack.
    outputStatus_->setVisible(!c.outputStatus.empty());
    apply(retryFreePortButton_, c.retryFreePort);
    apply(reclaimPortButton_, c.reclaimPort);
    apply(repairButton_, c.repair);
    apply(previewButton_, c.preview);
    apply(inAppPreviewButton_, c.inAppPreview);
    apply(copyButton_, c.copy);
    const QString address = qt(c.previewAddress);
    // Cuts the middle, which keeps the start and the end of the address readable. The lower limit
    // of 200 covers a label that has no useful width yet: at 120 wide the text is fitted to 200,
    // at 340 to 340.
    previewAddress_->setText(previewAddress_->fontMetrics().elidedText(
        address, Qt::ElideMiddle, std::max(previewAddress_->width(), 200)));
    previewAddress_->setToolTip(plainToolTip(c.previewAddressToolTip));
    previewAddress_->setVisible(!c.previewAddress.empty());
    automaticRepair_->setVisible(c.automaticRepairVisible);
    automaticRepair_->setEnabled(c.automaticRepairEnabled);
    automaticRepair_->setChecked(c.automaticRepairOn);
    apply(detailsButton_, c.details);
    details_->setVisible(c.detailsVisible);
    configuration_->setVisible(c.configurationVisible);
    command_->setText(qt(c.command));
    command_->setToolTip(plainToolTip(c.command));
    const auto setDraft = [](QLineEdit* input, const std::string& text, bool enabled) {
        // Writing only on a difference protects the caret: `setText` moves it to the end, so a
        // redraw set off by typing in the middle of a field would throw the user out of place.
        if (input->text() != qt(text)) input->setText(qt(text));
        input->setEnabled(enabled);
    };
    setDraft(commandInput_, console_.commandDraft(), c.draftFieldsEnabled);
    setDraft(directoryInput_, console_.directoryDraft(), c.draftFieldsEnabled);
    setDraft(previewInput_, console_.previewDraft(), c.draftFieldsEnabled);
    draftNote_->setText(qt(c.draftNote));
    saveButton_->setEnabled(c.saveEnabled);
    discardButton_->setEnabled(c.discardEnabled);
    clearOutputButton_->setEnabled(c.clearOutputEnabled);
}

// Replacing a text view's text scrolls it to the top; a reader who is not at the end keeps
// their place instead, and one at the end follows the new output.
void ProjectRunPanel::applyConsoleText(const core::ConsoleTextChange& change) {
    QScrollBar* bar = consoleText_->verticalScrollBar();
    // Measured before the text changes, because the edit moves both the bar's value and its
    // maximum.
    const bool follow = core::ProjectRunView::followsOutput(bar->value(), bar->maximum());
    const int position = bar->value();
    const QString text = QString::fromUtf8(change.text.data(), qsizetype(change.text.size()));
    if (change.kind == core::ConsoleTextChange::Kind::replace) {
        consoleText_->setPlainText(text);
    } else if (change.kind == core::ConsoleTextChange::Kind::slide) {
        // Drops old text from the front and appends new text without replacing the whole document.
        // A new cursor starts at position 0, so moving it with the anchor kept selects exactly the
        // first `dropFront` characters. With "abcdef", `dropFront` 2 and text "gh", "ab" is
        // removed and the result is "cdefgh". Being separate from the widget's own cursor, it does
        // not clear what the user has selected in the rest.
        QTextCursor cursor(consoleText_->document());
        // Groups the removal and the insertion so the document treats them as one change.
        cursor.beginEditBlock();
        if (change.dropFront > 0) {
            cursor.setPosition(int(change.dropFront), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (!text.isEmpty()) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
        }
        cursor.endEditBlock();
    }
    // The maximum is read again here because the edit may have changed it. An old position beyond
    // the new range is clamped by `setValue`.
    bar->setValue(follow ? bar->maximum() : position);
}

// Climbs the parents to the nearest scroll area and scrolls it until the save button shows. The
// panel does not know its host, so when no ancestor is a scroll area the call does nothing.
void ProjectRunPanel::revealSave() {
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(saveButton_);
            return;
        }
    }
}

} // namespace vaveviv::app
