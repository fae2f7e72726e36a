#pragma once
// The walkthrough's colours and type: the system tints its rows and banner use, symbol images
// in a tint, and the sizes of its fonts in logical pixels.

#include <QColor>
#include <QLabel>
#include <QFont>
#include <QPixmap>
#include <QString>

#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"

class QWidget;

namespace vaveviv::app {

struct WalkthroughStyle {
    static QColor tint(core::ActivityTint tint, const QPalette& palette);
    static QColor stageTint(core::StageTint tint, const QPalette& palette);
    static QColor secondary(const QPalette& palette);
    // The platform's general font at `pixels`, in `weight`.
    static QFont font(int pixels, QFont::Weight weight = QFont::Normal);
    // A plain-text label in the panel's font, in the secondary text colour when asked.
    static QLabel* plainLabel(const QString& text, int pixels, QFont::Weight weight,
                              bool secondary, QWidget* parent = nullptr);
    static QFont monospaced(int pixels);
    // The named symbol drawn in `color`; null for an unknown name.
    static QPixmap symbol(const QString& name, const QColor& color, int width, int height);
    // Outside text as a tooltip: never read as markup.
    static QString plainTooltip(const std::string& text);
    // A button title that shows every "&" instead of taking it as a mnemonic.
    static QString buttonTitle(const std::string& text);
};

} // namespace vaveviv::app
