/*
 * Shows a commit history as a one-column table below a header with the repository name and buttons
 * for fetch, pull, push and refresh. The view, its model and its row delegate all refer to the
 * same `SourceControlGraphState` and keep no copy of the rows, so that state has to outlive them.
 * Button presses and row clicks are passed to the state and change nothing here directly. Nothing
 * in the view listens for changes either: whoever changes the state calls `reload`, which updates
 * the header and resets the model so that the table asks for its rows again.
 */
#include "VavevivCode/source_control/SourceControlGraphView.hpp"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/foundation/StyledTextFormats.hpp"

namespace vaveviv::app {
namespace {

// Used both for the delegate's size hint and for the table's fixed section size, which keeps the
// two in agreement.
constexpr int kRowHeight = 24;

} // namespace

// Rows of the history table; the delegate draws them from the state.
class SourceControlGraphModel : public QAbstractListModel {
public:
    explicit SourceControlGraphModel(core::SourceControlGraphState& state, QObject* parent)
        : QAbstractListModel(parent), state_(state) {}

    int rowCount(const QModelIndex& parent) const override {
        // A flat list: only the invisible root has rows, so a valid parent reports none.
        return parent.isValid() ? 0 : static_cast<int>(state_.rowCount());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto row = state_.row(static_cast<std::size_t>(index.row()));
        // An index for which the state has no row gives an empty value instead of stale text.
        if (!row) return {};
        // The delegate paints the subject itself, but this role is still needed: Qt's
        // type-to-search and the default size hint read it.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qt(row->subject);
        // A tooltip that looks like markup would be read as markup; this one never is.
        if (role == Qt::ToolTipRole) return Qt::convertFromPlainText(qt(row->toolTip));
        return {};
    }
    // The model stores nothing, so an empty reset is enough to make the table query the state
    // again. It also clears the table's selection and current row.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    core::SourceControlGraphState& state_;
};

namespace {

class GraphRowDelegate : public QStyledItemDelegate {
public:
    GraphRowDelegate(core::SourceControlGraphState& state, QObject* parent)
        : QStyledItemDelegate(parent), state_(state) {}

    // Paints the whole row without the base class: selection fill, rail line, dot, badge, then the
    // subject in whatever width is left. The order matters, since the dot has to cover the line
    // and the badge has to be measured before the subject is shortened.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto row = state_.row(static_cast<std::size_t>(index.row()));
        if (!row) return;
        // The table uses one painter for many rows, so pen, brush, font and render hints are
        // restored at the end to keep them out of the next row.
        painter->save();
        const auto appearance = StyledTextFormats::appearanceOf(option.palette);
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, option.palette.highlight());
        }
        const auto blue = StyledTextFormats::color({core::ColorRole::systemBlue, 1}, appearance);
        // The rail, 14 wide, 4 from the leading edge.
        const QRectF rail(option.rect.left() + 4, option.rect.top(), core::CommitGraphRail::kWidth,
                          option.rect.height());
        painter->setRenderHint(QPainter::Antialiasing);
        // Some rows may have no line. The two ends are offsets from the top of the row, so
        // `rail.top()` is added to place them in the table.
        if (const auto line = row->rail.line(rail.height())) {
            QColor stroke = blue;
            stroke.setAlphaF(0.75f);
            painter->setPen(QPen(stroke, core::CommitGraphRail::kLineWidth));
            painter->drawLine(QPointF(rail.center().x(), rail.top() + line->y0),
                              QPointF(rail.center().x(), rail.top() + line->y1));
        }
        const double radius = core::CommitGraphRail::kDotDiameter / 2;
        const QRectF dot(rail.center().x() - radius, rail.center().y() - radius, 2 * radius,
                         2 * radius);
        if (row->rail.hollowDot()) {
            painter->setPen(QPen(blue, core::CommitGraphRail::kLineWidth));
            // Filled with the background colour, not left open, so the rail line drawn beneath
            // does not show through the ring.
            painter->setBrush(option.palette.base());
        } else {
            painter->setPen(Qt::NoPen);
            painter->setBrush(blue);
        }
        painter->drawEllipse(dot);

        // Right limit for what is still to be drawn. It starts 6 inside the row's edge and moves
        // left past the badge if there is one.
        int right = option.rect.right() - 6;
        if (!row->badge.empty()) {
            QFont font = option.font;
            font.setPointSizeF(9.5);
            font.setWeight(QFont::DemiBold);
            const QFontMetrics metrics(font);
            const QString badge = qt(row->badge);
            const int width = metrics.horizontalAdvance(badge) + 2;
            // Right-aligned at the limit and centred on the row, with the height padded by 1 above
            // and below. In a row with top 0 and height 24 the integer centre is 11, so a font
            // height of 14 gives a box from 3 to 19.
            const QRectF box(right - width, option.rect.center().y() - metrics.height() / 2.0 - 1,
                             width, metrics.height() + 2);
            QColor fill = blue;
            fill.setAlphaF(0.12f);
            QColor border = blue;
            border.setAlphaF(0.6f);
            painter->setPen(QPen(border, 1));
            painter->setBrush(fill);
            painter->drawRoundedRect(box, 4, 4);
            painter->setFont(font);
            painter->setPen(blue);
            painter->drawText(box, Qt::AlignCenter, badge);
            right = static_cast<int>(box.left()) - 5;
        }
        QFont font = option.font;
        font.setPointSizeF(11.5);
        font.setWeight(row->semibold ? QFont::DemiBold : QFont::Normal);
        painter->setFont(font);
        // The selected row has the highlight colour behind it, so its text needs the matching
        // palette colour to stay readable.
        painter->setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        // The subject gets the gap between rail and limit. In a row from 0 with width 300, the
        // rail ends at 4 + 14 = 18 and the limit is 299 - 6 = 293, so the text starts at 23 and is
        // 270 wide. A badge 42 wide starts at 251, moves the limit to 246 and leaves 223.
        const QRect text(static_cast<int>(rail.right()) + 5, option.rect.top(),
                         right - static_cast<int>(rail.right()) - 5, option.rect.height());
        const QFontMetrics metrics(font);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(qt(row->subject), Qt::ElideRight, text.width()));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Only the width comes from the base class; its height would vary with the font.
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }

private:
    core::SourceControlGraphState& state_;
};

} // namespace

// Creates a flat icon button that runs `action` on each click; an empty `action` is allowed and
// does nothing. The parent owns the button, so with a null parent the caller does.
QAbstractButton* sourceControlIconButton(const QString& symbol, const QString& glyph,
                                         const QString& toolTip, std::function<void()> action,
                                         QWidget* parent) {
    auto* button = new QToolButton(parent);
    const auto image = symbolImage(symbol);
    // Without an image for the symbol the glyph is shown as text, so the button is never blank for
    // lack of an icon.
    if (image.isNull()) {
        button->setText(glyph);
    } else {
        button->setIcon(image);
    }
    button->setAutoRaise(true);
    button->setToolTip(Qt::convertFromPlainText(toolTip));
    // Takes the unconverted text, because the tooltip form contains markup that a screen reader
    // might read out.
    button->setAccessibleName(toolTip);
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

SourceControlGraphView::SourceControlGraphView(core::SourceControlGraphState& state,
                                               QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("graphView"));
    setMinimumHeight(150);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addWidget(separator);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 5, 6, 0);
    header->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Graph"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(11);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    repoLabel_ = new QLabel(this);
    repoLabel_->setObjectName(QStringLiteral("graphRepoLabel"));
    repoLabel_->setTextFormat(Qt::PlainText);
    // An ignored width hint lets a long repository name be cut off instead of widening the view,
    // and stretch 1 in the header pushes the buttons to the right edge.
    repoLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont repoFont = repoLabel_->font();
    repoFont.setPointSizeF(10.5);
    repoLabel_->setFont(repoFont);
    auto palette = repoLabel_->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    repoLabel_->setPalette(palette);
    header->addWidget(title);
    header->addWidget(repoLabel_, 1);
    fetchBtn_ = sourceControlIconButton(
        QStringLiteral("arrow.down.to.line"), QStringLiteral("⤓"),
        QStringLiteral("Fetch from remote"), [this] { state_.fetch(); }, this);
    pullBtn_ = sourceControlIconButton(
        QStringLiteral("arrow.down.circle"), QStringLiteral("↓"), QStringLiteral("Pull (rebase)"),
        [this] { state_.pull(); }, this);
    pushBtn_ = sourceControlIconButton(
        QStringLiteral("arrow.up.circle"), QStringLiteral("↑"), QStringLiteral("Push to remote"),
        [this] { state_.push(); }, this);
    refreshBtn_ = sourceControlIconButton(
        QStringLiteral("arrow.clockwise"), QStringLiteral("⟳"),
        QStringLiteral("Refresh commit graph"), [this] { state_.refresh(); }, this);
    for (auto* button : {fetchBtn_, pullBtn_, pushBtn_, refreshBtn_}) header->addWidget(button);
    layout->addLayout(header);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("graphTable"));
    model_ = new SourceControlGraphModel(state_, this);
    table_->setModel(model_);
    // `setItemDelegate` does not take ownership, so the table is given as parent to have the
    // delegate deleted with it.
    table_->setItemDelegate(new GraphRowDelegate(state_, table_));
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    // The single column fills the table's width. With the horizontal scroll bar off, a long
    // subject is shortened by the delegate instead of scrolling.
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->setShowGrid(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setFrameShape(QFrame::NoFrame);
    table_->viewport()->setAutoFillBackground(false);
    // Every click counts, the row already selected included.
    connect(table_, &QTableView::clicked, this,
            [this](const QModelIndex& index) { state_.rowClicked(index.row()); });
    layout->addWidget(table_, 1);
    // Has to come after the label, buttons and model exist, since it touches all of them.
    reload();
}

// Call after each change of the state. The three remote buttons share one flag, while refresh
// stays enabled even when the remote actions are not available.
void SourceControlGraphView::reload() {
    repoLabel_->setText(qt(state_.repoName()));
    const bool remote = state_.remoteButtonsEnabled();
    fetchBtn_->setEnabled(remote);
    pullBtn_->setEnabled(remote);
    pushBtn_->setEnabled(remote);
    refreshBtn_->setEnabled(true);
    model_->reset();
}

} // namespace vaveviv::app
