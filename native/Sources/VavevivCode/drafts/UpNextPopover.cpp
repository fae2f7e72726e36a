/*
 * Draws the waiting instructions as rows in a popup frame, built by rebuild() from what list_
 * holds. update() feeds list_ first and rebuilds only when that answers true; showPopover() builds
 * if nothing is laid out yet, then places the frame by its anchor. rebuild() leaves the wanted
 * size in preferred_, which showPopover() applies again before it measures against the screen. A
 * click looks its entry up in list_ and goes out through onEdit or onRemove.
 */
#include "VavevivCode/drafts/UpNextPopover.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {
namespace {

using List = core::QueuedInstructionsList;

} // namespace

// Qt::Popup makes this a top-level window despite its parent, so showPopover() places it in global
// coordinates. The rows live in content_, and the stretch below it takes spare height so that they
// stay at the top.
UpNextPopover::UpNextPopover(QWidget* parent, QWidget* anchor)
    : QFrame(parent, Qt::Popup), anchor_(anchor) {
    setObjectName(QStringLiteral("upNextPopover"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(List::kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    content_ = new QWidget(this);
    stack_ = new QVBoxLayout(content_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(12);
    outer->addWidget(content_);
    outer->addStretch(1);
}

// Needs `lines` of at least 1, since the cut happens at line index lines - 1. With 2, the first
// pass stores the first wrapped line, and the second finds one line shown and elides everything
// left into it.
QString UpNextPopover::elidedLines(const QString& text, const QFont& font, int width, int lines) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList shown;
    while (true) {
        auto line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before the line's length is read: it decides where this line ends
        // and the next one starts.
        line.setLineWidth(width);
        if (shown.size() == lines - 1) {
            // The last line allowed takes the rest of the text, elided to the width.
            const QString rest = text.mid(line.textStart()).simplified();
            shown.push_back(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        shown.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

void UpNextPopover::update(const std::vector<core::QueuedInstruction>& entries, bool enabled,
                           bool editing, bool removing, const std::set<std::string>& busy) {
    // The last argument is false until the first rebuild() has filled stack_. When the list
    // answers false, the widgets and builds_ stay as they are.
    if (!list_.update(entries, enabled, editing, removing, busy, stack_->count() > 0)) return;
    rebuild();
}

void UpNextPopover::rebuild() {
    ++builds_;
    while (auto* item = stack_->takeAt(0)) {
        // A button of the old rows may be the one being clicked: it goes later, unparented now.
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget, so the two are released separately.
        delete item;
    }
    auto* heading = new QLabel(qt(List::kHeading), content_);
    heading->setTextFormat(Qt::PlainText);
    auto font = heading->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    stack_->addWidget(heading);
    auto* guidance = JourneyStyle::label(qt(list_.guidance()), 12, false, true, content_);
    guidance->setObjectName(QStringLiteral("upNextGuidance"));
    guidance->setMaximumWidth(List::kTextWidth);
    stack_->addWidget(guidance);

    for (const auto& row : list_.rows()) {
        auto* entry = new QWidget(content_);
        auto* column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* label = new QLabel(entry);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("upNextLabel"));
        auto labelFont = label->font();
        labelFont.setPixelSize(13);
        label->setFont(labelFont);
        // The label has no word wrap: its line breaks are the newlines put in here, so the text
        // must be measured in the same font the label draws with.
        label->setText(elidedLines(qt(row.label), labelFont, List::kTextWidth, 2));
        // Rich text made from plain text: the instruction shows as written.
        label->setToolTip(Qt::convertFromPlainText(qt(row.toolTip)));
        label->setAccessibleName(qt(row.accessibility));
        column->addWidget(label);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        auto* edit = new QPushButton(QStringLiteral("Edit…"), entry);
        auto* remove = new QPushButton(qt(row.removeTitle), entry);
        edit->setObjectName(QStringLiteral("upNextEdit"));
        remove->setObjectName(QStringLiteral("upNextRemove"));
        edit->setProperty("entryID", qt(row.id));
        remove->setProperty("entryID", qt(row.id));
        edit->setAccessibleName(qt(row.editAccessibility));
        remove->setAccessibleName(qt(row.removeAccessibility));
        for (auto* button : {edit, remove}) {
            button->setEnabled(row.enabled);
            button->setAutoDefault(false);
        }
        edit->setVisible(row.editShown);
        remove->setVisible(row.removeShown);
        // The handlers outlive this loop, so they capture a copy of the id and not `row`. Looking
        // the entry up at click time means an id that has left the list, or an unset callback,
        // does nothing.
        const auto id = row.id;
        connect(edit, &QPushButton::clicked, this, [this, id] {
            if (const auto found = list_.entry(id); found && onEdit) onEdit(*found);
        });
        connect(remove, &QPushButton::clicked, this, [this, id] {
            if (const auto found = list_.entry(id); found && onRemove) onRemove(*found);
        });
        buttons->addWidget(edit);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        column->addLayout(buttons);
        stack_->addWidget(entry);
    }
    content_->adjustSize();
    // The height comes from the layout's own hint, passed through the list's preferredHeight();
    // the width stays fixed.
    preferred_ = QSize(List::kWidth, List::preferredHeight(stack_->sizeHint().height()));
    resize(preferred_);
}

void UpNextPopover::showPopover() {
    // Without an earlier update() that built the rows, this still gives the popover its heading
    // and guidance, and a valid preferred_ for the resize below.
    if (stack_->count() == 0) rebuild();
    resize(preferred_);
    if (anchor_ != nullptr) {
        // Under the button; above it when the screen ends first (the queue button sits low).
        auto corner = anchor_->mapToGlobal(QPoint(0, anchor_->height()));
        if (const auto* screen = anchor_->screen()) {
            const auto area = screen->availableGeometry();
            if (corner.y() + height() > area.bottom())
                corner.setY(anchor_->mapToGlobal(QPoint(0, 0)).y() - height());
            // Keeps the frame inside the screen's sides. With an area from 0 to 1919 and a frame
            // 300 wide, a corner at 1800 moves to 1619. The left edge wins if the frame is wider
            // than the area.
            corner.setX(std::max(area.left(), std::min(corner.x(), area.right() - width())));
        }
        move(corner);
    }
    show();
    raise();
}

} // namespace vaveviv::app
