/*
 * Turns the model's tints, symbol names and strings into the colours, fonts, pixmaps and texts the
 * walkthrough's widgets use. Theme colours are looked up in the palette the caller passes, and the
 * other tints are fixed RGB values. The functions keep no state between calls. The text helpers
 * escape what Qt would otherwise read as markup or as a keyboard mnemonic.
 */
#include "VavevivCode/walkthrough/WalkthroughStyle.hpp"

#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QTextDocument>

#include "VavevivCode/widgets/BrandAssets.hpp"

namespace vaveviv::app {

QColor WalkthroughStyle::tint(core::ActivityTint tint, const QPalette& palette) {
    switch (tint) {
    case core::ActivityTint::orange: return {0xFF, 0x95, 0x00};
    case core::ActivityTint::purple: return {0xAF, 0x52, 0xDE};
    case core::ActivityTint::label: return palette.color(QPalette::WindowText);
    case core::ActivityTint::teal: return {0x30, 0xB0, 0xC7};
    case core::ActivityTint::secondary: return secondary(palette);
    }
    // Reached only by a value outside the named cases. Without a default label the compiler can
    // warn when a new tint is not handled.
    return secondary(palette);
}

QColor WalkthroughStyle::stageTint(core::StageTint tint, const QPalette& palette) {
    switch (tint) {
    case core::StageTint::red: return {0xFF, 0x3B, 0x30};
    case core::StageTint::orange: return {0xFF, 0x95, 0x00};
    case core::StageTint::accent: return palette.color(QPalette::Highlight);
    }
    return palette.color(QPalette::Highlight);
}

QLabel* WalkthroughStyle::plainLabel(const QString& text, int pixels, QFont::Weight weight,
                                     bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(pixels, weight));
    if (secondary) {
        auto palette = label->palette();
        palette.setColor(QPalette::WindowText, WalkthroughStyle::secondary(palette));
        label->setPalette(palette);
    }
    return label;
}

QColor WalkthroughStyle::secondary(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

QFont WalkthroughStyle::font(int pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont WalkthroughStyle::monospaced(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    return font;
}

QPixmap WalkthroughStyle::symbol(const QString& name, const QColor& color, int width, int height) {
    const auto icon = symbolImage(name);
    if (icon.isNull()) return {};
    QPixmap pixmap = icon.pixmap(width, height);
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's transparency and replaces its colour, so a half-transparent edge
    // pixel stays half transparent in the new colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// The conversion escapes markup and yields rich text, which lets Qt wrap a long tooltip. Empty
// text stays empty, so no tooltip appears.
QString WalkthroughStyle::plainTooltip(const std::string& text) {
    if (text.empty()) return {};
    return Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpaceNormal);
}

// A single ampersand in a button's text marks a shortcut letter, so "Build & test" becomes "Build
// && test" and is drawn with one.
QString WalkthroughStyle::buttonTitle(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace vaveviv::app
