/*
 * Draws the core list model and passes user input back to it, keeping no selection or filter of
 * its own. Typing, keys, clicks and row changes call into model_, which answers through onReload
 * and onSearchTextChanged to rebuild the rows or rewrite the search field. reloading_ breaks the
 * loop that would arise when a rebuild moves the table's current row. Both callbacks capture this
 * widget, so the destructor takes them back while the model must still exist.
 */
#include "VavevivCode/models/ModelChoiceList.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace vaveviv::app {

ModelChoiceList::ModelChoiceList(core::ModelChoiceListModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Search models"));
    search_->setAccessibleName(QStringLiteral("Search models for this provider"));
    search_->installEventFilter(this);
    // textEdited reports user typing only, so the setText() in onSearchTextChanged does not come
    // back to the model as a new search.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setSearchText(text.toStdString()); });
    stack->addWidget(search_);

    empty_ = JourneyStyle::label(QString(), 12, false, true);
    // Room for two text lines plus 4 pixels: a line spacing of 15 gives a limit of 34.
    empty_->setMaximumHeight(empty_->fontMetrics().lineSpacing() * 2 + 4);
    empty_->hide();
    stack->addWidget(empty_);

    rows_ = new QStandardItemModel(0, 1, this);
    table_ = new KeyboardListView;
    table_->setModel(rows_);
    table_->setObjectName(QStringLiteral("model"));
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(core::ModelChoiceListModel::kPlainRowHeight);
    table_->setShowGrid(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setMinimumHeight(90);
    table_->setAccessibleName(QStringLiteral("Models. Checkmark identifies the current model."));
    table_->onActivate = [this] { model_.activate(); };
    table_->onCancel = [this] {
        if (model_.cancelSearch()) search_->setFocus();
    };
    connect(table_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) model_.click(static_cast<std::size_t>(index.row()));
    });
    // setModel() gives the table a new selection model, so this connection has to follow it; a
    // later setModel() would leave it attached to the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Removing rows and restoring the selection in reload() also move the current row.
                // Reporting those moves would overwrite the model's selection with a passing state
                // of the table.
                if (reloading_) return;
                model_.selectRow(current.isValid()
                                     ? std::optional<std::size_t>(
                                           static_cast<std::size_t>(current.row()))
                                     : std::nullopt);
            });
    stack->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    auto* hint = JourneyStyle::label(QStringLiteral("↑ ↓ to browse · Return to switch"), 11,
                                     false, true);
    hint->setWordWrap(false);
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bottom->addWidget(hint, 1);
    custom_ = new JourneyButton(QStringLiteral("Other model ID…"), std::nullopt,
                                [this] { model_.chooseCustom(); });
    custom_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bottom->addWidget(custom_);
    stack->addLayout(bottom);

    // Installed once all widgets exist, since both callbacks touch them. The explicit reload()
    // then draws what the model already holds.
    model_.onReload = [this](core::ModelChoiceListModel::Scroll scroll) { reload(scroll); };
    model_.onSearchTextChanged = [this] { search_->setText(qt(model_.searchText())); };
    reload(core::ModelChoiceListModel::Scroll::none);
}

ModelChoiceList::~ModelChoiceList() {
    model_.onReload = nullptr;
    model_.onSearchTextChanged = nullptr;
}

void ModelChoiceList::setControlsEnabled(bool enabled) {
    search_->setEnabled(enabled);
    table_->setEnabled(enabled);
    custom_->setEnabled(enabled);
}

void ModelChoiceList::reload(core::ModelChoiceListModel::Scroll scroll) {
    reloading_ = true;
    // Read before the rows go, because an emptied table loses its scroll position.
    const int origin = table_->verticalScrollBar()->value();
    const auto& matches = model_.matches();
    rows_->removeRows(0, rows_->rowCount());
    const auto check = style()->standardIcon(QStyle::SP_DialogApplyButton);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const auto row = model_.row(i);
        auto* item = new QStandardItem;
        // Title and subtitle share one cell, split by a newline: "A" and "B" become two lines,
        // while an empty subtitle leaves just "A" with no blank line below it.
        item->setText(row.subtitle.empty() ? qt(row.title)
                                           : qt(row.title) + QLatin1Char('\n') + qt(row.subtitle));
        if (row.current) item->setIcon(check);
        if (row.emphasised) {
            auto font = item->font();
            font.setWeight(QFont::Medium);
            item->setFont(font);
        }
        item->setToolTip(qt(row.tooltip));
        item->setData(qt(row.accessibility), Qt::AccessibleTextRole);
        rows_->appendRow(item);
        // The header only accepts a height for a row that exists, so this follows appendRow().
        table_->setRowHeight(static_cast<int>(i), model_.rowHeight(i));
    }
    table_->clearSelection();
    if (const auto& selected = model_.selectedRow()) {
        const auto index = rows_->index(static_cast<int>(*selected), 0);
        table_->setCurrentIndex(index);
        if (scroll == core::ModelChoiceListModel::Scroll::revealSelection)
            table_->scrollTo(index);
    }
    // Comes after setCurrentIndex(), which can itself scroll to the current row; restoring the
    // offset earlier could be undone by it.
    if (scroll == core::ModelChoiceListModel::Scroll::restoreOrigin)
        table_->verticalScrollBar()->setValue(origin);
    empty_->setText(qt(std::string(model_.emptyText())));
    empty_->setVisible(model_.emptyVisible());
    reloading_ = false;
}

// Lets the user drive the list while the focus stays in the search field. Returning true swallows
// the key, so neither the line edit nor the window around it sees it. Escape is swallowed even
// when cancelSearch() returns false, so the window's own Escape handling does not run for it.
// Other keys go on to the field as normal typing.
bool ModelChoiceList::eventFilter(QObject* watched, QEvent* event) {
    if (watched != search_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Escape:
        if (model_.cancelSearch()) search_->setFocus();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        model_.activate();
        return true;
    case Qt::Key_Down:
        model_.moveSelection(+1);
        return true;
    case Qt::Key_Up:
        model_.moveSelection(-1);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace vaveviv::app
