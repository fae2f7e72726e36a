/*
 * Draws a searchable action list in a tool window and leaves the decisions to its model. Typing
 * sets the model's query and rebuilds the rows; the arrow keys move the model's selection, which
 * is then copied to the list, and a row picked in the list is written back to the model. The
 * search field keeps the focus, so an event filter on it takes the list's keys. Every way of
 * closing goes through the model's dismiss, and its onDismiss callback is what hides the panel.
 */
#include "VavevivCode/workspace/ActionPalettePanel.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/widgets/ToolWindowPlacement.hpp"

namespace vaveviv::app {
namespace {

QWidget* actionCell(const core::WorkspaceAction& action) {
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(12);
    auto* title = new QLabel;
    title->setTextFormat(Qt::PlainText);
    title->setText(qt(action.title));
    // An ignored width lets a long title shrink instead of pushing the shortcut out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1, Qt::AlignVCenter);
    if (!action.shortcut.empty()) {
        auto* shortcut = JourneyStyle::label(qt(action.shortcut), 11, false, true);
        shortcut->setWordWrap(false);
        row->addWidget(shortcut, 0, Qt::AlignVCenter);
    }
    return cell;
}

} // namespace

ActionPalettePanel::ActionPalettePanel(QWidget* window, std::vector<core::WorkspaceAction> actions)
    : QWidget(window,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      model_(std::move(actions)), window_(window) {
    setWindowTitle(qt(std::string(core::ActionPaletteModel::kTitle)));
    resize(kWidth, kHeight);

    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Search actions"));
    search_->setAccessibleName(QStringLiteral("Search workspace actions"));
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textEdited, this, &ActionPalettePanel::textChanged);

    empty_ =
        JourneyStyle::label(qt(std::string(core::ActionPaletteModel::kNoMatches)), 13, false, true);
    table_ = new KeyboardListView;
    rows_ = new QStandardItemModel(this);
    table_->setModel(rows_);
    table_->useAsRowList(kRowHeight);
    table_->setAccessibleName(QStringLiteral("Matching actions"));
    table_->onActivate = [this] { model_.choose(); };
    table_->onCancel = [this] { dismiss(true); };
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { model_.choose(); });
    // The selection model comes with setModel(), so this connection has to follow it; setting
    // another model later would leave it on the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!rendering_) model_.select(current.isValid() ? current.row() : -1);
            });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(search_);
    column->addWidget(empty_);
    column->addWidget(table_, 1);

    model_.onDismiss = [this](bool restoreFocus) { finishDismiss(restoreFocus); };
    // present() does not draw the rows, so the first list is made here.
    renderRows();
}

void ActionPalettePanel::present() {
    model_.present();
    // Read before the panel is shown and the search field takes the focus, or it would name the
    // palette's own field. It is a QPointer, so a control deleted meanwhile reads as null when the
    // focus is handed back.
    previousFocus_ = QApplication::focusWidget();
    if (window_ != nullptr) setPalette(window_->palette());
    placeOverWindow(this, window_, kTopOffset);
    show();
    // Again with the frame the platform gave the shown panel.
    placeOverWindow(this, window_, kTopOffset);
    raise();
    activateWindow();
    search_->setFocus(Qt::OtherFocusReason);
}

void ActionPalettePanel::searchProbe(const std::string& text) {
    const auto value = qt(text);
    search_->setText(value);
    // setText() does not emit textEdited, so the handler is called by hand.
    textChanged(value);
}

void ActionPalettePanel::textChanged(const QString& text) {
    if (model_.dismissed()) return;
    model_.setQuery(text.toStdString());
    renderRows();
}

void ActionPalettePanel::renderRows() {
    // While this is set, a change of current row coming from the list is not written back to the
    // model as the user's choice.
    rendering_ = true;
    rows_->clear();
    const auto& matches = model_.matches();
    rows_->setRowCount(static_cast<int>(matches.size()));
    rows_->setColumnCount(1);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        auto* item = new QStandardItem;
        // The item has no display text because the cell widget draws the title; this role gives
        // assistive tools something to read.
        item->setData(qt(matches[i].title), Qt::AccessibleTextRole);
        rows_->setItem(static_cast<int>(i), 0, item);
        // The view takes ownership of the cell and deletes it with its row.
        table_->setIndexWidget(rows_->index(static_cast<int>(i), 0), actionCell(matches[i]));
    }
    empty_->setVisible(model_.emptyLabelShown());
    rendering_ = false;
    // Comes after the rebuild because the selected row is looked up by number among the new rows.
    // It raises and lowers rendering_ itself.
    renderSelection();
}

void ActionPalettePanel::renderSelection() {
    // setCurrentIndex() below reports a row change; without the flag it would be sent back to the
    // model that just supplied it.
    rendering_ = true;
    const int selected = model_.selectedRow();
    if (selected >= 0) {
        const auto index = rows_->index(selected, 0);
        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        table_->scrollTo(index);
    } else {
        table_->selectionModel()->clearSelection();
    }
    rendering_ = false;
}

void ActionPalettePanel::finishDismiss(bool restoreFocus) {
    hide();
    // The focus goes back only while this application is the active one, so closing the palette
    // does not pull the window in front of another program.
    if (!restoreFocus || window_ == nullptr || !window_->isVisible() ||
        QGuiApplication::applicationState() != Qt::ApplicationActive)
        return;
    window_->raise();
    window_->activateWindow();
    if (previousFocus_ != nullptr) previousFocus_->setFocus(Qt::OtherFocusReason);
}

bool ActionPalettePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != search_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::InputMethod) {
        // While an input method composes, its keys belong to the composition.
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        // The field still needs this event to show the composition; only the state is noted here.
        return false;
    }
    // Keys let through here reach the field as usual. During a composition that includes Return
    // and Escape, which then confirm or cancel the composed text instead of running an action or
    // closing the palette.
    if (event->type() != QEvent::KeyPress || composing_ || model_.dismissed()) return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Escape: dismiss(true); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: model_.choose(); return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Returning true below keeps the arrows from the field, so the caret stays put while the
        // selection moves.
        model_.moveSelection(static_cast<QKeyEvent*>(event)->key() == Qt::Key_Up ? -1 : 1);
        renderSelection();
        return true;
    default: return false;
    }
}

bool ActionPalettePanel::event(QEvent* event) {
    // Clicking back into the workspace window closes the palette where it is.
    if (event->type() == QEvent::WindowDeactivate && closesOnDeactivate_ && isVisible() &&
        !model_.dismissed())
        model_.dismiss(false);
    return QWidget::event(event);
}

void ActionPalettePanel::closeEvent(QCloseEvent* event) {
    // Refusing the close leaves the hiding to finishDismiss(), so the title bar's button takes the
    // same path as Escape.
    event->ignore();
    dismiss(true);
}

} // namespace vaveviv::app
