/*
 * Draws the state of a QuickOpenModel as a floating tool window and passes typing, keys, clicks
 * and row changes back to it. Input runs one way and drawing the other: a handler calls the model,
 * the model calls onChange, and render() copies its text, labels, rows and selection into the
 * widgets. Closing takes the same route, since dismiss() only asks the model and the hiding
 * happens in finishDismiss() when onDismiss arrives. The rendering_ flag keeps selection changes
 * made while drawing from going back to the model as if the user had made them.
 */
#include "VavevivCode/navigation/QuickOpenPanel.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/widgets/ToolWindowPlacement.hpp"

namespace vaveviv::app {
namespace {

// The platform's nearest icon for a row's symbol name.
QIcon rowIcon(const std::string& name, const QStyle* style) {
    if (name == "doc" || name == "doc.text") return style->standardIcon(QStyle::SP_FileIcon);
    if (name == "command") return style->standardIcon(QStyle::SP_CommandLink);
    if (name == "clock.arrow.circlepath") return style->standardIcon(QStyle::SP_BrowserReload);
    if (name == "arrow.down.to.line") return style->standardIcon(QStyle::SP_ArrowDown);
    if (name == "questionmark.circle") return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    return {};
}

// Builds the widget laid over one list row: icon, then title above subtitle, then an optional
// badge. The cell is returned without a parent, so the caller must hand it to an owner;
// renderRows() gives it to the table.
QWidget* rowCell(const core::OmnibarRowText& text, const QStyle* style) {
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(10);
    auto* icon = new QLabel;
    auto image = rowIcon(text.icon, style);
    // rowIcon() answers a null icon for a name it doesn't know, so the fallback name gets a second
    // try. If that is unknown too, the label stays empty but keeps its 18 pixels, and the titles
    // of all rows still line up.
    if (image.isNull()) image = rowIcon(text.fallbackIcon, style);
    icon->setFixedWidth(18);
    if (!image.isNull()) icon->setPixmap(image.pixmap(16, 16));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    const auto oneLine = [](const std::string& value, int pixels, bool medium, bool secondary) {
        auto* label = JourneyStyle::label(qt(value), pixels, false, secondary);
        label->setWordWrap(false);
        label->setTextFormat(Qt::PlainText);
        if (medium) {
            auto font = label->font();
            font.setWeight(QFont::Medium);
            label->setFont(font);
        }
        // Long paths keep both ends in view.
        label->setMinimumWidth(0);
        // With an ignored width the label's text no longer sets how wide the row wants to be. A
        // long path is then squeezed into the space left beside the icon and badge instead of
        // pushing the badge out.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return label;
    };
    texts->addWidget(oneLine(text.title, 13, true, false));
    texts->addWidget(oneLine(text.subtitle, 11, false, true));
    // Stretch 1 gives the spare width to the texts, which have no width demand of their own and
    // would otherwise collapse.
    row->addLayout(texts, 1);
    if (!text.badge.empty()) {
        auto* badge = JourneyStyle::label(qt(text.badge), 11, false, true);
        badge->setWordWrap(false);
        auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(11);
        badge->setFont(font);
        badge->setContentsMargins(6, 2, 6, 2);
        badge->setAutoFillBackground(true);
        badge->setStyleSheet(QStringLiteral("border-radius: 4px; background: palette(midlight);"));
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(badge, 0, Qt::AlignVCenter);
    }
    cell->setToolTip(qt(text.tooltip));
    return cell;
}

} // namespace

QuickOpenPanel::QuickOpenPanel(QWidget* window, const std::string& folder,
                               core::QuickOpenServices services, core::MainQueue& main)
    : QWidget(window,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      model_(std::make_unique<core::QuickOpenModel>(folder, std::move(services), main)),
      window_(window) {
    setWindowTitle(qt(model_->title()));
    resize(kWidth, kHeight);

    scope_ = JourneyStyle::label({}, 12, false, true);
    search_ = new QLineEdit;
    search_->setPlaceholderText(qt(std::string(core::QuickOpenModel::kPlaceholder)));
    search_->setAccessibleName(QStringLiteral("Unified omnibar search"));
    // Keys reach eventFilter() before the line edit sees them, which lets Up, Down, Return and
    // Escape drive the list while the focus stays in the field.
    search_->installEventFilter(this);

    table_ = new KeyboardListView;
    rows_ = new QStandardItemModel(this);
    table_->setModel(rows_);
    table_->useAsRowList(kRowHeight);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setAccessibleName(QStringLiteral("Matching items"));
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    table_->onActivate = [this] { model_->choose(); };
    table_->onCancel = [this] { dismiss(true); };
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { model_->choose(); });

    status_ = JourneyStyle::label({}, 12, false, true);
    auto* hint = JourneyStyle::label(qt(std::string(core::QuickOpenModel::kHint)), 11, false, true);
    hint->setWordWrap(false);
    chooseButton_ = new QPushButton;
    chooseButton_->setEnabled(false);
    connect(chooseButton_, &QPushButton::clicked, this, [this] { model_->choose(); });
    retry_ = new QPushButton;
    connect(retry_, &QPushButton::clicked, this, [this] { model_->refresh(); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(retry_);
    buttons->addStretch(1);
    buttons->addWidget(chooseButton_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->addWidget(scope_);
    column->addWidget(search_);
    column->addWidget(table_, 1);
    column->addWidget(status_);
    column->addWidget(hint);
    column->addLayout(buttons);

    // textEdited fires for the user's edits only. The setText() in render() therefore doesn't come
    // back here as new input, which textChanged would cause.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->textChanged(text.toStdString()); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Selection changes made by render() already come from the model and are dropped
                // here. Losing the current row is reported as -1.
                if (!rendering_) model_->select(current.isValid() ? current.row() : -1);
            });
    // The callbacks and the first render() come last because render() touches the labels, buttons,
    // rows and selection model created above.
    model_->onChange = [this] { render(); };
    model_->onDismiss = [this](bool restoreFocus) { finishDismiss(restoreFocus); };
    render();
}

QuickOpenPanel::~QuickOpenPanel() {
    // The model closes its queue and cancels its scheduled search as it goes.
    model_->onChange = nullptr;
    // Both callbacks capture this panel, so they are cleared before the members are destroyed; a
    // late call would otherwise run on a half-destroyed panel.
    model_->onDismiss = nullptr;
}

void QuickOpenPanel::present(core::OmnibarMode mode) {
    // Read before show() and setFocus(), which move the focus to the search field; afterwards the
    // control to return to could no longer be found. The QPointer turns null if that control is
    // deleted while the panel is open.
    previousFocus_ = QApplication::focusWidget();
    if (window_ != nullptr) setPalette(window_->palette());
    placeOverWindow(this, window_, kTopOffset);
    show();
    // Again with the frame the platform gave the shown panel.
    placeOverWindow(this, window_, kTopOffset);
    raise();
    activateWindow();
    search_->setFocus(Qt::OtherFocusReason);
    model_->present(mode);
}

void QuickOpenPanel::dismiss(bool restoreFocus) { model_->dismiss(restoreFocus); }

void QuickOpenPanel::finishDismiss(bool restoreFocus) {
    hide();
    // The focus goes back only if the caller asked for it, the window still exists and is visible,
    // and the application is active. The last test keeps a closing panel from pulling the window
    // in front of another application.
    if (!restoreFocus || window_ == nullptr || !window_->isVisible() ||
        QGuiApplication::applicationState() != Qt::ApplicationActive)
        return;
    window_->raise();
    window_->activateWindow();
    if (previousFocus_ != nullptr) previousFocus_->setFocus(Qt::OtherFocusReason);
}

void QuickOpenPanel::render() {
    // Held until the end of the drawing, because both rebuilding the rows and setting the current
    // index can emit currentRowChanged.
    rendering_ = true;
    const auto text = qt(model_->text());
    // Setting equal text again would still move the insertion point, so a user typing in the
    // middle of the text would be thrown to its end on each redraw.
    if (search_->text() != text) {
        // A mode guide replaced the text: the insertion point goes to its end.
        search_->setText(text);
        search_->setCursorPosition(static_cast<int>(text.size()));
    }
    scope_->setText(qt(model_->scope()));
    status_->setText(qt(model_->status()));
    chooseButton_->setText(qt(model_->chooseTitle()));
    chooseButton_->setEnabled(model_->chooseEnabled());
    retry_->setText(qt(model_->retryTitle()));
    // Rows are rebuilt only for a new revision; a mere move of the selection keeps the existing
    // cells. This must precede the selection below, whose index has to exist in the new rows.
    if (shownRevision_ != model_->itemsRevision()) renderRows();
    const int selected = model_->selectedRow();
    if (selected >= 0) {
        const auto index = rows_->index(selected, 0);
        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        table_->scrollTo(index);
    } else {
        table_->selectionModel()->clearSelection();
        // Clearing the selection leaves the current index in place. It is reset as well, since a
        // later click on that same row would otherwise be no change of row and wouldn't reach the
        // model.
        table_->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    rendering_ = false;
}

void QuickOpenPanel::renderRows() {
    shownRevision_ = model_->itemsRevision();
    // Clearing also drops the column, so both counts are set again before items and cell widgets
    // are placed.
    rows_->clear();
    const auto& items = model_->items();
    rows_->setRowCount(static_cast<int>(items.size()));
    rows_->setColumnCount(1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto text = core::omnibarRowText(items[i]);
        auto* item = new QStandardItem;
        // The item carries no display text because the cell widget draws the row; the title is
        // given here so that assistive technology has something to read.
        item->setData(qt(text.title), Qt::AccessibleTextRole);
        rows_->setItem(static_cast<int>(i), 0, item);
        // The view takes ownership of the cell and deletes it when the row goes or another widget
        // replaces it.
        table_->setIndexWidget(rows_->index(static_cast<int>(i), 0), rowCell(text, style()));
    }
}

bool QuickOpenPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != search_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::InputMethod) {
        // While an input method composes, its keys belong to the composition.
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        return false;
    }
    // Returning false lets the line edit handle the event as usual. That covers composition keys,
    // and also keys that arrive after the model was dismissed, which must not choose a row.
    if (event->type() != QEvent::KeyPress || composing_ || model_->dismissed()) return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Escape: dismiss(true); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: model_->choose(); return true;
    // Moves by one row relative to the model's selection; returning true keeps the key from the
    // line edit.
    case Qt::Key_Up: model_->moveSelection(-1); return true;
    case Qt::Key_Down: model_->moveSelection(1); return true;
    default: return false;
    }
}

bool QuickOpenPanel::event(QEvent* event) {
    // Clicking back into the workspace window closes the omnibar where it is.
    if (event->type() == QEvent::WindowDeactivate && closesOnDeactivate_ && isVisible() &&
        !model_->dismissed())
        model_->dismiss(false);
    return QWidget::event(event);
}

void QuickOpenPanel::closeEvent(QCloseEvent* event) {
    // The close button closes like Escape; the panel itself stays for its window to drop.
    event->ignore();
    dismiss(true);
}

} // namespace vaveviv::app
