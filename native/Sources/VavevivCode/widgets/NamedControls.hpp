#pragma once
// The small controls the window's panels are made of, each with the object name tests, the
// probe and the accessibility tree find it by. A label shows its text as written; a button
// keeps its own size.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "VavevivCode/widgets/BrandAssets.hpp"

namespace vaveviv::app {

inline QLabel* namedLabel(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

inline QPushButton* namedButton(const QString& title, QWidget* parent, const char* name,
                                const QString& tooltip = {}) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromUtf8(name));
    if (!tooltip.isEmpty()) button->setToolTip(tooltip);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A button drawn as a symbol; its description is its tooltip and accessible name, and its first
// letter stands in when the symbol cannot be drawn.
inline QPushButton* namedSymbolButton(const QString& symbol, const QString& description,
                                      QWidget* parent, const char* name) {
    auto* button = namedButton(QString(), parent, name, description);
    button->setIcon(symbolImage(symbol));
    button->setAccessibleName(description);
    if (button->icon().isNull()) button->setText(description.left(1));
    return button;
}

// A row without margins.
inline QHBoxLayout* controlRow(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace vaveviv::app
