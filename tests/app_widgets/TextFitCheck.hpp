/*
 * Walks the widget tree below a visible root and returns one line for each text that is cut off.
 * `unfittedTexts` drives the rest: `shownRect` gives the room left on screen, `widestLine` the
 * width a text needs, and `elidedWithTooltip` excuses a text shortened on purpose. Geometry is
 * read as it stands and nothing is laid out here, so the root has to be shown and sized before the
 * call. No state is kept between calls.
 */
#pragma once
// Reads a window as a person would: every visible one-line label and titled button shows its
// whole text in the room it has on screen (its own rectangle, cut by every parent's), or ends
// in "…" with a tooltip that holds more. What does neither is listed as "name: text (needs N,
// has M)".

#include <algorithm>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QWidget>

namespace vaveviv::testing {

// The part of `widget` its parents leave visible, in its own coordinates.
inline QRect shownRect(const QWidget* widget) {
    // Climbs from parent to parent, adding up positions so that each parent's rectangle can be
    // moved into the widget's own coordinates. A widget 50 wide at x = 80 in a parent 100 wide
    // sees that parent as -80 to 19, which leaves 20 visible.
    QRect shown = widget->rect();
    QPoint offset(0, 0);
    // The climb ends at the window, because a window is not clipped by its parent widget.
    for (const QWidget* w = widget; w->parentWidget() != nullptr && !w->isWindow();
         w = w->parentWidget()) {
        offset += w->pos();
        const QRect parentRect = w->parentWidget()->rect().translated(-offset);
        shown = shown.intersected(parentRect);
    }
    return shown;
}

inline int widestLine(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    // Lines stand below each other, so the widest one counts and not their sum.
    for (const auto& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

inline QString withoutMnemonics(QString text) {
    // A doubled ampersand is a literal one and is parked as a control character first; otherwise
    // the removal of the shortcut marks would take it too. "Save && &Close" becomes "Save &
    // Close".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

inline bool elidedWithTooltip(const QWidget* widget, const QString& text) {
    return text.endsWith(QStringLiteral("…")) && !widget->toolTip().isEmpty() &&
           widget->toolTip() != text;
}

inline std::vector<std::string> unfittedTexts(const QWidget* root) {
    std::vector<std::string> found;
    // A hidden root gives an empty list, which says nothing about whether its texts fit.
    if (!root->isVisible()) return found;
    const auto note = [&found](const QWidget* w, const QString& text, int needs, int has) {
        found.push_back((w->objectName().isEmpty() ? QString::fromUtf8(w->metaObject()->className())
                                                   : w->objectName())
                            .toStdString() +
                        ": \"" + text.toStdString() + "\" (needs " + std::to_string(needs) +
                        ", has " + std::to_string(has) + ")");
    };
    for (const auto* widget : root->findChildren<QWidget*>()) {
        // `findChildren` also reaches dialogs parented below the root; those are windows of their
        // own and are left out.
        if (!widget->isVisibleTo(root) || widget->window() != root->window()) continue;
        const QRect shown = shownRect(widget);
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            const QString text = label->text();
            if (text.isEmpty() || label->wordWrap() || Qt::mightBeRichText(text)) continue;
            // The margin is taken off on both sides. An indent below zero means that the label
            // picks its own, so it counts as 0 here: 100 wide with margin 2 and indent -1 leaves
            // 96.
            const int room = std::min(label->contentsRect().width(), shown.width()) -
                             2 * label->margin() - std::max(0, label->indent());
            const int needs = widestLine(label->fontMetrics(), text);
            if (needs > room && !elidedWithTooltip(label, text)) note(label, text, needs, room);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            const QString text = withoutMnemonics(button->text());
            if (text.isEmpty()) continue;
            // Such a button paints only its icon, so its text needs no room.
            if (const auto* tool = qobject_cast<const QToolButton*>(button);
                tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
                continue;
            int needs = widestLine(button->fontMetrics(), text);
            int room = shown.width();
            if (const auto* push = qobject_cast<const QPushButton*>(button)) {
                QStyleOptionButton option;
                option.initFrom(push);
                option.text = push->text();
                option.icon = push->icon();
                option.iconSize = push->iconSize();
                const QRect contents =
                    push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
                // The style's border is taken off the visible part too. For a button 100 wide with
                // contents of 90, of which 60 is visible, the room is min(90, 60 - 10) = 50.
                room =
                    std::min(contents.width(), shown.width() - (push->width() - contents.width()));
                // An icon and a menu arrow share the contents with the text, so both are added to
                // what is needed.
                if (!push->icon().isNull()) needs += push->iconSize().width() + 4;
                if (push->menu() != nullptr)
                    needs +=
                        push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push);
            } else {
                // A tool button or a check box: the room its own size hint asks for the text.
                needs = button->sizeHint().width();
                room = std::min(button->width(), shown.width());
            }
            if (needs > room && !elidedWithTooltip(button, text)) note(button, text, needs, room);
        }
    }
    return found;
}

} // namespace vaveviv::testing
