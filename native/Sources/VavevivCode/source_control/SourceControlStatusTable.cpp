/*
 * Shows the change list straight from the window model's items, without keeping a copy of the
 * rows. The list model answers for row count, titles and tooltips, while the delegate paints each
 * row and turns a left click on a row button into an onButton call. Painting and hit-testing both
 * take their geometry from buttonRects(), so a click lands on what was drawn. Rows are plain
 * indexes into the live items, so the views must be told through reset() when those change.
 */
#include "VavevivCode/source_control/SourceControlStatusTable.hpp"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"

namespace vaveviv::app {
namespace {

// The glyph a row button shows where the application has no symbol image for it.
QString glyphOf(core::ChangeRowButton::Kind kind) {
    switch (kind) {
    case core::ChangeRowButton::Kind::unstage: return QStringLiteral("−");
    case core::ChangeRowButton::Kind::discard: return QStringLiteral("↺");
    case core::ChangeRowButton::Kind::stage: return QStringLiteral("+");
    }
    // Reached only for a value outside the three kinds; the button then shows no glyph.
    return {};
}

} // namespace

SourceControlStatusModel::SourceControlStatusModel(const core::SourceControlWindowModel& window,
                                                   QObject* parent)
    : QAbstractListModel(parent), window_(window) {}

// A flat list: a valid parent means a row is being asked for children, and it has none.
int SourceControlStatusModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(window_.items().size());
}

QVariant SourceControlStatusModel::data(const QModelIndex& index, int role) const {
    const auto& items = window_.items();
    // A view may still ask for an old row after the items shrank and before reset(): with three
    // items left, row 4 gets an empty answer instead of a read past the end.
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= items.size()) return {};
    const auto& item = items[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return qt(core::SourceControlWindowModel::rowTitle(item));
    case Qt::ToolTipRole:
        if (item.isSectionHeader) return {};
        // Tooltips are read as rich text when they look like it. The conversion escapes the path,
        // so a file named "<b>x" shows those very characters.
        return Qt::convertFromPlainText(qt(item.path));
    default: return {};
    }
}

Qt::ItemFlags SourceControlStatusModel::flags(const QModelIndex& index) const {
    return QAbstractListModel::flags(index) & ~Qt::ItemIsEditable;
}

// The items have already changed by the time this runs, so nothing stands between the two calls.
// The reset makes attached views drop their current row and selection; whoever calls it has to
// restore them.
void SourceControlStatusModel::reset() {
    beginResetModel();
    endResetModel();
}

SourceControlStatusDelegate::SourceControlStatusDelegate(
    const core::SourceControlWindowModel& window, QObject* parent)
    : QStyledItemDelegate(parent), window_(window) {}

// Lays the buttons out from the right edge inwards. With rect.right() at 299 the last button
// covers 274 to 293 and the one before it 248 to 267, which leaves six pixels between them. A row
// out of range, or one without buttons, gives an empty list.
std::vector<QRect> SourceControlStatusDelegate::buttonRects(const QRect& rect, int row) const {
    const auto& items = window_.items();
    if (row < 0 || static_cast<std::size_t>(row) >= items.size()) return {};
    const auto buttons =
        core::SourceControlWindowModel::rowButtons(items[static_cast<std::size_t>(row)]);
    std::vector<QRect> rects(buttons.size());
    int right = rect.right() - 6;
    // Counts down from the last button to 0; the test before the decrement keeps the unsigned
    // index from wrapping and skips the loop when there are no buttons.
    for (std::size_t i = buttons.size(); i-- > 0;) {
        rects[i] = QRect(right - kButtonSize + 1, rect.center().y() - kButtonSize / 2, kButtonSize,
                         kButtonSize);
        right -= kButtonSize + 6;
    }
    return rects;
}

void SourceControlStatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    const auto& items = window_.items();
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= items.size()) return;
    const auto& item = items[static_cast<std::size_t>(index.row())];
    // The view shares this painter between rows, so each way out below this point has to restore
    // it.
    painter->save();
    const auto appearance = StyledTextFormats::appearanceOf(option.palette);
    // A heading can be the current row, but it is never painted as selected.
    const bool selected = (option.state & QStyle::State_Selected) && !item.isSectionHeader;
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (item.isSectionHeader) {
        QFont font = option.font;
        font.setPointSizeF(10.5);
        font.setWeight(QFont::Bold);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(option.rect.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          qt(core::SourceControlWindowModel::rowTitle(item)));
        painter->restore();
        return;
    }
    const auto buttons = core::SourceControlWindowModel::rowButtons(item);
    const auto rects = buttonRects(option.rect, index.row());
    painter->setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The symbol image wins, inset by two pixels to 16 by 16; without one, the kind's glyph is
        // drawn in the text colour.
        const auto image = symbolImage(qt(buttons[i].symbol));
        if (!image.isNull()) {
            image.paint(painter, rects[i].adjusted(2, 2, -2, -2));
            continue;
        }
        QFont font = option.font;
        font.setPointSizeF(13);
        painter->setFont(font);
        painter->setPen(text);
        painter->drawText(rects[i], Qt::AlignCenter, glyphOf(buttons[i].kind));
    }
    // Everything else is placed leftwards from the first button. If that starts at 248, the badge
    // ends just before 242; a row without buttons starts from the row's own right edge.
    int right = (rects.empty() ? option.rect.right() - 6 : rects.front().left()) - 6;
    QFont badgeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    badgeFont.setPointSizeF(11);
    badgeFont.setWeight(QFont::Bold);
    const QFontMetrics badgeMetrics(badgeFont);
    const QString badge = qt(item.statusBadge);
    const int badgeWidth = badgeMetrics.horizontalAdvance(badge);
    painter->setFont(badgeFont);
    painter->setPen(StyledTextFormats::color(
        {core::SourceControlWindowModel::badgeColor(item.statusBadge), 1}, appearance));
    painter->drawText(
        QRect(right - badgeWidth, option.rect.top(), badgeWidth, option.rect.height()),
        Qt::AlignVCenter | Qt::AlignRight, badge);
    right -= badgeWidth + 6;
    QFont titleFont = option.font;
    titleFont.setPointSizeF(12);
    painter->setFont(titleFont);
    painter->setPen(text);
    // The title gets what is left. With the row starting at 0, the badge's right edge at 242 and a
    // badge 8 wide, right becomes 228 and the title 222 wide. The floor of 0 covers rows too
    // narrow for any title.
    const QRect titleRect(option.rect.left() + 6, option.rect.top(),
                          std::max(0, right - option.rect.left() - 6), option.rect.height());
    painter->drawText(
        titleRect, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(titleFont).elidedText(qt(item.title), Qt::ElideMiddle, titleRect.width()));
    painter->restore();
}

QSize SourceControlStatusDelegate::sizeHint(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    // The height is fixed, matching the section size the window gives the table, so the text has
    // no influence on it.
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
}

bool SourceControlStatusDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                              const QStyleOptionViewItem& option,
                                              const QModelIndex& index) {
    // Only these three types go on, which is what makes the cast to QMouseEvent below valid.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const auto rects = buttonRects(option.rect, index.row());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (!rects[i].contains(mouse->position().toPoint())) continue;
        // A press on a button neither selects the row nor loads its diff; the release acts.
        if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
            onButton) {
            // A hit means buttonRects() accepted this row, so the index is in range, and rects and
            // buttons have the same order.
            const auto& items = window_.items();
            const auto buttons = core::SourceControlWindowModel::rowButtons(
                items[static_cast<std::size_t>(index.row())]);
            onButton(buttons[i].kind, index.row());
        }
        // Presses, double clicks and other mouse buttons on a row button are swallowed as well.
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace vaveviv::app
