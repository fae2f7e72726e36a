#pragma once
// One transcript row in its first form: the row's title and text as plain text.

#include <QFrame>

#include "VavevivCodeCore/TranscriptRow.hpp"

class QLabel;

namespace vaveviv::app {

class TranscriptPlaceholderCell : public QFrame {
    Q_OBJECT
public:
    explicit TranscriptPlaceholderCell(QWidget* parent = nullptr);

    void display(const core::TranscriptRow& row);
    QString shownText() const;

private:
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
};

} // namespace vaveviv::app
